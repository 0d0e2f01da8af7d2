#pragma once

#include "base/json_coding.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace kestrune {

// A saved folder of a kind of device: found again by the storage's display name and the folder
// names, never by handles, which change with every connection.
struct FavoriteLocation {
    QUuid id;
    // MTPDeviceProfile's raw value.
    QString profile;
    QString storageName;
    // From the storage root down; empty: the root itself.
    QStringList pathNames;

    // The last folder's name, or the storage's for its root.
    QString title() const;
    // What tells favourites with the same title apart: the storage and as many of the last parent
    // names as it takes, with "…" for the ones left out.
    QString subtitle(const QList<FavoriteLocation>& among) const;
    // The place read out in full.
    QString spokenAddress() const;

    friend bool operator==(const FavoriteLocation&, const FavoriteLocation&) = default;
};

// JSON form: {"id", "profile", "storageName", "pathNames"} in that order; all required when read,
// others ignored.
nlohmann::ordered_json favoriteLocationJson(const FavoriteLocation& favorite);
// Throws JSONDecodingError with the entry's coding path.
FavoriteLocation readFavoriteLocation(const Json& value, const QString& codingPath);

} // namespace kestrune
