#pragma once

#include "ui/loaded_app_image.h"

#include <QHash>
#include <list>
#include <optional>

namespace kestrune {

// Decoded thumbnails by object handle, bounded by count and by the bytes of their bitmaps; the
// entry used longest ago goes first. Main thread.
class ThumbnailCache {
public:
    static constexpr qsizetype defaultCountLimit = 256;
    static constexpr qint64 defaultCostLimit = 64LL * 1024 * 1024;

    explicit ThumbnailCache(qsizetype countLimit = defaultCountLimit, qint64 costLimit = defaultCostLimit);

    // Marks the entry as used.
    std::optional<LoadedAppImage> image(quint32 handle);
    bool contains(quint32 handle) const { return entries_.contains(handle); }
    // Replaces an entry of the handle; an image dearer than the whole budget is not kept.
    void insert(quint32 handle, LoadedAppImage image);
    void clear();

    qsizetype count() const { return entries_.size(); }
    qint64 totalCost() const { return totalCost_; }
    qsizetype countLimit() const { return countLimit_; }
    qint64 costLimit() const { return costLimit_; }

private:
    struct Entry {
        LoadedAppImage image;
        std::list<quint32>::iterator use;
    };

    void remove(quint32 handle);

    const qsizetype countLimit_;
    const qint64 costLimit_;
    QHash<quint32, Entry> entries_;
    // Most recently used first.
    std::list<quint32> uses_;
    qint64 totalCost_ = 0;
};

} // namespace kestrune
