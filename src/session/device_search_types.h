#pragma once

#include "base/raw_value_enum.h"
#include "mtp/mtp_object.h"
#include "mtp/remote_path_component.h"

#include <QList>
#include <QString>
#include <QStringList>

// The values the device search shares from the session up to its sheet.
namespace kestrune {

// What a search looks at: folder names only, or every name.
enum class DeviceSearchScope { folders, all };

template <> struct RawTexts<DeviceSearchScope> {
    static constexpr std::array cases{
        RawText<DeviceSearchScope>{DeviceSearchScope::folders, "folders"},
        RawText<DeviceSearchScope>{DeviceSearchScope::all, "all"},
    };
};

// "Folders" or "All" in the interface language.
QString deviceSearchScopeLabel(DeviceSearchScope scope);

// One hit: the object and the folders from the storage root down to its parent.
struct DeviceSearchResult {
    quint32 storageID = 0;
    // The storage's display name when the hit was made.
    QString storageName;
    // Root first; empty for an object at the root. Handles are 0 in hits from the catalogue.
    QList<RemotePathComponent> path;
    MTPObject object;
    // Made from the stored catalogue rather than the device.
    bool isCached = false;

    // "<storage> / <folder> / ...": the storage name alone at the root.
    QString location() const;
    // "<storage id>:<handle>:<location>:<name>", unique within one list of hits.
    QString id() const;

    friend bool operator==(const DeviceSearchResult&, const DeviceSearchResult&) = default;
};

// One object a live search indexed, kept without handles so that it can be found again by names.
struct DeviceSearchCatalogEntry {
    QString storageName;
    quint64 storageCapacity = 0;
    QStringList pathNames;
    QString name;
    bool isFolder = false;
    quint64 size = 0;

    friend bool operator==(const DeviceSearchCatalogEntry&, const DeviceSearchCatalogEntry&) = default;
};

// What one live search found and indexed.
struct DeviceSearchScan {
    // Sorted by name in the file manager's order; found order among equal names.
    QList<DeviceSearchResult> results;
    // Storage after storage, in the order indexed.
    QList<DeviceSearchCatalogEntry> catalogEntries;
};

// Whether a name holds the query: case ignored, diacritics and width significant; an empty query
// matches nothing.
bool deviceSearchNameMatches(const QString& name, const QString& query);

} // namespace kestrune
