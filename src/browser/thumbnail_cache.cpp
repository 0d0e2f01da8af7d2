#include "browser/thumbnail_cache.h"

namespace kestrune {

ThumbnailCache::ThumbnailCache(qsizetype countLimit, qint64 costLimit)
    : countLimit_(countLimit)
    , costLimit_(costLimit) {}

std::optional<LoadedAppImage> ThumbnailCache::image(quint32 handle) {
    const auto found = entries_.find(handle);
    if (found == entries_.end())
        return std::nullopt;
    uses_.splice(uses_.begin(), uses_, found->use);
    return found->image;
}

void ThumbnailCache::insert(quint32 handle, LoadedAppImage image) {
    remove(handle);
    const qint64 cost = std::max<qint64>(image.cost, 0);
    if (cost > costLimit_ || countLimit_ <= 0)
        return;
    while (!uses_.empty() && (entries_.size() >= countLimit_ || totalCost_ + cost > costLimit_))
        remove(uses_.back());
    uses_.push_front(handle);
    image.cost = cost;
    entries_.insert(handle, Entry{std::move(image), uses_.begin()});
    totalCost_ += cost;
}

void ThumbnailCache::clear() {
    entries_.clear();
    uses_.clear();
    totalCost_ = 0;
}

void ThumbnailCache::remove(quint32 handle) {
    const auto found = entries_.find(handle);
    if (found == entries_.end())
        return;
    totalCost_ -= found->image.cost;
    uses_.erase(found->use);
    entries_.erase(found);
}

} // namespace kestrune
