#pragma once

#include "ui/loaded_app_image.h"

#include <QHash>
#include <QString>
#include <list>
#include <optional>

namespace kestrune {

// Decoded game icons by title-id key, bounded by count and by the bytes of their bitmaps at once;
// the icon used longest ago goes first. Main thread.
class GameIconCache {
public:
    GameIconCache(qsizetype countLimit, qint64 costLimit);

    // Marks the icon as used.
    std::optional<LoadedAppImage> image(const QString& key);
    // Replaces an icon of the key; one dearer than the whole budget is not kept.
    void insert(const QString& key, LoadedAppImage image);
    void clear();

    bool contains(const QString& key) const { return entries_.contains(key); }
    qsizetype count() const { return entries_.size(); }
    qint64 totalCost() const { return totalCost_; }

private:
    struct Entry {
        LoadedAppImage image;
        std::list<QString>::iterator use;
    };
    void remove(const QString& key);

    const qsizetype countLimit_;
    const qint64 costLimit_;
    QHash<QString, Entry> entries_;
    // Most recently used first.
    std::list<QString> uses_;
    qint64 totalCost_ = 0;
};

} // namespace kestrune
