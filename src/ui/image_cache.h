#pragma once

#include "ui/loaded_app_image.h"

#include <QHash>
#include <algorithm>
#include <list>
#include <optional>

namespace kestrune {

// Decoded pictures by key, bounded by count and by the bytes of their bitmaps at once; the entry
// used longest ago goes first. Main thread.
template <typename Key> class ImageCache {
public:
    ImageCache(qsizetype countLimit, qint64 costLimit)
        : countLimit_(countLimit)
        , costLimit_(costLimit) {}

    // Marks the entry as used.
    std::optional<LoadedAppImage> image(const Key& key) {
        const auto found = entries_.find(key);
        if (found == entries_.end())
            return std::nullopt;
        uses_.splice(uses_.begin(), uses_, found->use);
        return found->image;
    }
    bool contains(const Key& key) const { return entries_.contains(key); }
    // Replaces an entry of the key; a picture dearer than the whole budget is not kept.
    void insert(const Key& key, LoadedAppImage image) {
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
    void clear() {
        entries_.clear();
        uses_.clear();
        totalCost_ = 0;
    }

    qsizetype count() const { return entries_.size(); }
    qint64 totalCost() const { return totalCost_; }
    qsizetype countLimit() const { return countLimit_; }
    qint64 costLimit() const { return costLimit_; }

private:
    struct Entry {
        LoadedAppImage image;
        typename std::list<Key>::iterator use;
    };

    void remove(Key key) {
        const auto found = entries_.find(key);
        if (found == entries_.end())
            return;
        totalCost_ -= found->image.cost;
        uses_.erase(found->use);
        entries_.erase(found);
    }

    const qsizetype countLimit_;
    const qint64 costLimit_;
    QHash<Key, Entry> entries_;
    // Most recently used first.
    std::list<Key> uses_;
    qint64 totalCost_ = 0;
};

} // namespace kestrune
