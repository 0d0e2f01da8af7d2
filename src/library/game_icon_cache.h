#pragma once

#include "ui/image_cache.h"

#include <QString>

namespace kestrune {

// Decoded game icons by title-id key. Main thread.
class GameIconCache : public ImageCache<QString> {
public:
    using ImageCache::ImageCache;
};

} // namespace kestrune
