#pragma once

#include "browser/favorite_location.h"

#include <QList>
#include <memory>

namespace kestrune {

class SettingsStore;

// The favourites under "favoriteLocations": the UTF-8 JSON array as a data value. Main thread.
class FavoriteStore {
public:
    explicit FavoriteStore(std::shared_ptr<SettingsStore> defaults);

    const std::shared_ptr<SettingsStore>& defaults() const { return defaults_; }

    // The entries that decode, in stored order. A value that does not decode whole is first
    // copied aside under "favoriteLocations.unreadable" and logged, so the next write cannot lose
    // what the bad entries held.
    QList<FavoriteLocation> read();
    // Stores the whole list; false (and logged) when the store did not take it.
    bool write(const QList<FavoriteLocation>& favorites);

private:
    void keepUnreadable(const QByteArray& stored, const QString& reason);

    std::shared_ptr<SettingsStore> defaults_;
};

} // namespace kestrune
