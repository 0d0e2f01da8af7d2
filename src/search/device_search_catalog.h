#pragma once

#include "base/json_coding.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"
#include "session/device_search_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// Everything one live search indexed, stored so that later searches of the same session answer
// without the device while nothing has changed there.
struct DeviceSearchCatalog {
    // Longest age, in seconds, of a catalogue that still answers.
    static constexpr double maximumAge = 300.0;

    // The profile's and the scope's raw values.
    QString profile;
    QString scope;
    // When the live search's hits were published.
    QDateTime updatedAt;
    QList<DeviceSearchCatalogEntry> entries;
    // Always written; a file without them reads, and never answers.
    std::optional<QString> sessionID;
    std::optional<quint64> mutationRevision;
    std::optional<QStringList> storageIdentities;

    // Whether the catalogue answers for this session, generation, profile, scope and storages now:
    // only while it is at least 0 and less than maximumAge seconds old.
    bool matches(MTPDeviceProfile currentProfile, DeviceSearchScope requestedScope,
                 const QList<MTPStorage>& storages, const std::optional<QString>& currentSessionID,
                 std::optional<quint64> generation, const QDateTime& now) const;
    // The entries whose names hold the query and whose storage is still there (by name, ignoring
    // case, and capacity), in catalogue order, as hits without handles.
    QList<DeviceSearchResult> results(const QString& query, const QList<MTPStorage>& storages) const;

    // "<id>:<display name lower-cased>:<capacity>".
    static QString identity(const MTPStorage& storage);
    // Sorted, so the order of the storages does not count.
    static QStringList identities(const QList<MTPStorage>& storages);

    // Dates are seconds since 2001-01-01 UTC as a floating-point number; absent optionals are left
    // out. decode throws JSONDecodingError for anything that is not a whole, valid catalogue.
    QByteArray encoded() const;
    static DeviceSearchCatalog decode(const QByteArray& bytes);

    friend bool operator==(const DeviceSearchCatalog&, const DeviceSearchCatalog&) = default;
};

} // namespace kestrune
