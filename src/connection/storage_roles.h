#pragma once

#include "base/app_configuration.h"
#include "connection/browser_location.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_storage.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// What the connected device's storages are for, and what the device is called, read from a
// connection snapshot: plain functions, so any feature or view asks them of the snapshot it holds.

// The SD card of a DBI device, else the first storage; nothing without storages.
std::optional<MTPStorage> preferredStorage(const DeviceSessionSnapshot& snapshot);
// The album storage (by its DBI name, whatever the profile); for the Switch media profile without
// one, the first storage.
std::optional<MTPStorage> captureStorage(const DeviceSessionSnapshot& snapshot);
// The saves storage of a DBI device.
std::optional<MTPStorage> saveStorage(const DeviceSessionSnapshot& snapshot);
// The location is the root of a storage of the snapshot that a DBI device names "Installed games":
// the library shows there unless the sidebar chose otherwise.
bool isBrowsingInstalledGames(const DeviceSessionSnapshot& snapshot,
                              const std::optional<BrowserLocation>& location);
// The device's model name, else its USB name, else "Kestrune"; the simulator's console says so.
QString deviceName(const DeviceSessionSnapshot& snapshot, AppConfiguration::Mode mode);

} // namespace kestrune
