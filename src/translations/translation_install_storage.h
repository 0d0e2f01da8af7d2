#pragma once

#include "connection/connection_state.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_storage.h"

#include <optional>

namespace kestrune {

class AppModel;

// The storage that receives translation packages and LayeredFS trees: DBI's SD card, the first in
// the device's order when it lists several. None unless connected to a DBI device outside demo
// mode. Whether the card is writable is for the writers to check.
std::optional<MTPStorage> translationInstallStorage(const ConnectionState& state, bool isDemoMode,
                                                    const DeviceSessionSnapshot& snapshot);
std::optional<MTPStorage> translationInstallStorage(const AppModel& model);

} // namespace kestrune
