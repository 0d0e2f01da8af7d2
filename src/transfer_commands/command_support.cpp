#include "transfer_commands/command_support.h"

namespace kestrune::commands {

std::optional<MTPStorage> browsedStorage(const TransferBrowser& browser,
                                         const DeviceSessionSnapshot& snapshot) {
    const std::optional<BrowserLocation> location = browser.location();
    if (!location)
        return std::nullopt;
    for (const MTPStorage& storage : snapshot.storages)
        if (storage.id == location->storageID)
            return storage;
    return std::nullopt;
}

} // namespace kestrune::commands
