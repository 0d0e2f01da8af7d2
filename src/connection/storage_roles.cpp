/*
 * Picks storages by role, and a name to display, out of a connection snapshot without changing it.
 * The pickers share one lookup that classifies by the DBI rules whatever profile the snapshot has,
 * so each caller decides for itself whether the profile matters.
 */
#include "connection/storage_roles.h"

#include "base/localization.h"
#include "mtp/dbi_storage_role.h"

#include <algorithm>

namespace kestrune {

namespace {

// When several storages have the role, the first in the snapshot's order wins.
std::optional<MTPStorage> storageWithRole(const QList<MTPStorage>& storages, DBIStorageRole role) {
    const auto found = std::find_if(storages.cbegin(), storages.cend(), [role](const MTPStorage& storage) {
        return DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == role;
    });
    return found != storages.cend() ? std::optional<MTPStorage>(*found) : std::nullopt;
}

} // namespace

std::optional<MTPStorage> preferredStorage(const DeviceSessionSnapshot& snapshot) {
    if (snapshot.storages.isEmpty())
        return std::nullopt;
    // A DBI device without an SD card falls through to the first storage below.
    if (snapshot.profile == MTPDeviceProfile::dbi)
        if (std::optional<MTPStorage> sdCard = storageWithRole(snapshot.storages, DBIStorageRole::sdCard))
            return sdCard;
    return snapshot.storages.first();
}

std::optional<MTPStorage> captureStorage(const DeviceSessionSnapshot& snapshot) {
    // Asked before any look at the profile: a generic device with a storage "5: Album" gets that
    // storage.
    if (std::optional<MTPStorage> album = storageWithRole(snapshot.storages, DBIStorageRole::album))
        return album;
    if (snapshot.profile == MTPDeviceProfile::switchMedia && !snapshot.storages.isEmpty())
        return snapshot.storages.first();
    return std::nullopt;
}

std::optional<MTPStorage> saveStorage(const DeviceSessionSnapshot& snapshot) {
    if (snapshot.profile != MTPDeviceProfile::dbi)
        return std::nullopt;
    return storageWithRole(snapshot.storages, DBIStorageRole::saves);
}

bool isBrowsingInstalledGames(const DeviceSessionSnapshot& snapshot,
                              const std::optional<BrowserLocation>& location) {
    if (snapshot.profile != MTPDeviceProfile::dbi || !location || !location->isStorageRoot())
        return false;
    // The id and the role must match on the same storage, so a location whose id is no longer in
    // the snapshot gives false.
    return std::any_of(snapshot.storages.cbegin(), snapshot.storages.cend(), [&](const MTPStorage& storage) {
        return storage.id == location->storageID &&
               DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::installedGames;
    });
}

QString deviceName(const DeviceSessionSnapshot& snapshot, AppConfiguration::Mode mode) {
    // Trimmed first, so a model of blanks counts as none and the USB name is tried next.
    const QString model = snapshot.deviceInfo ? snapshot.deviceInfo->model.trimmed() : QString();
    if (mode == AppConfiguration::Mode::switchSimulator && model == QStringLiteral("Nintendo Switch"))
        return localized("Nintendo Switch (Simulator)");
    if (!model.isEmpty())
        return model;
    if (snapshot.device)
        return snapshot.device->displayName();
    return QStringLiteral("Kestrune");
}

} // namespace kestrune
