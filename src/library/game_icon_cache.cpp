/*
 * Keeps decoded images within a count limit and a cost limit, dropping the least recently used
 * first. uses_ lists the keys newest first and each entry holds its place there, so a hit or a
 * removal needs no search of the list.
 */
#include "library/game_icon_cache.h"

#include <algorithm>

namespace kestrune {

GameIconCache::GameIconCache(qsizetype countLimit, qint64 costLimit)
    : countLimit_(countLimit)
    , costLimit_(costLimit) {}

std::optional<LoadedAppImage> GameIconCache::image(const QString& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end())
        return std::nullopt;
    uses_.splice(uses_.begin(), uses_, found->use);
    return found->image;
}

void GameIconCache::insert(const QString& key, LoadedAppImage image) {
    remove(key);
    const qint64 cost = std::max<qint64>(image.cost, 0);
    if (cost > costLimit_ || countLimit_ <= 0)
        return;
    while (!uses_.empty() && (entries_.size() >= countLimit_ || totalCost_ + cost > costLimit_))
        remove(uses_.back());
    uses_.push_front(key);
    image.cost = cost;
    entries_.insert(key, Entry{std::move(image), uses_.begin()});
    totalCost_ += cost;
}

void GameIconCache::clear() {
    entries_.clear();
    uses_.clear();
    totalCost_ = 0;
}

void GameIconCache::remove(const QString& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end())
        return;
    // key may be the list's own element, as when insert drops uses_.back(), so nothing reads it
    // once that element is erased.
    totalCost_ -= found->image.cost;
    uses_.erase(found->use);
    entries_.erase(found);
}

} // namespace kestrune
