#pragma once

#include "mtp/mtp_sentinels.h"
#include "mtp/remote_path_component.h"

#include <QList>
#include <QStringList>
#include <QtGlobal>

namespace kestrune {

// A folder of the device as the browser saved it: the storage and the folders from its root down,
// each with the handle and the name seen then. The names let the folder be found again when the
// handles went stale or the storage was renumbered after a reconnect.
struct BrowserLocation {
    // The parent value GetObjectHandles takes for the root of a storage.
    static constexpr quint32 storageRootParent = mtp::rootParent;

    quint32 storageID = 0;
    // Root side first; empty: the storage root.
    QList<RemotePathComponent> path;

    bool isStorageRoot() const { return path.isEmpty(); }
    // The handle to list for this folder: the last component's, or the storage-root value.
    quint32 parentID() const { return path.isEmpty() ? storageRootParent : path.last().id; }
    // The folder names from the root down.
    QStringList pathNames() const {
        QStringList names;
        names.reserve(path.size());
        for (const RemotePathComponent& component : path)
            names.append(component.name);
        return names;
    }

    friend bool operator==(const BrowserLocation&, const BrowserLocation&) = default;
};

} // namespace kestrune
