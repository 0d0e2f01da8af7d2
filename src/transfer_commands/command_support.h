#pragma once

#include "connection/device_session_snapshot.h"
#include "mtp/mtp_storage.h"
#include "transfer_commands/transfer_browser.h"

#include <optional>

// What the user's commands share when they look at what the browser shows.
namespace kestrune::commands {

// The storage of the snapshot the browser shows; nothing without a location or a listed storage.
std::optional<MTPStorage> browsedStorage(const TransferBrowser& browser,
                                         const DeviceSessionSnapshot& snapshot);

} // namespace kestrune::commands
