#pragma once

#include "ui/image_cache.h"

namespace kestrune {

// Decoded thumbnails by object handle. Main thread.
class ThumbnailCache : public ImageCache<quint32> {
public:
    static constexpr qsizetype defaultCountLimit = 256;
    static constexpr qint64 defaultCostLimit = 64LL * 1024 * 1024;

    explicit ThumbnailCache(qsizetype countLimit = defaultCountLimit, qint64 costLimit = defaultCostLimit)
        : ImageCache(countLimit, costLimit) {}
};

} // namespace kestrune
