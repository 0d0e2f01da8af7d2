/*
 * Looks up what a command works on and refreshes the view after device folders changed. The
 * lookups return an empty optional when a link in the chain is missing. The refresh is a coroutine
 * that may be overtaken by a disconnect at each await, so it tests its lease again before it
 * touches the engine or the session.
 */
#include "transfer_commands/command_support.h"

#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/transfer_engine.h"

namespace kestrune::commands {

std::optional<ConnectedSession> connectedSession(const DeviceSessionController& controller) {
    const std::optional<SessionLease> lease = controller.capturedLease();
    if (!lease)
        return std::nullopt;
    auto session = controller.mtpSession(*lease);
    if (!session)
        return std::nullopt;
    return ConnectedSession{*lease, std::move(session)};
}

TransferRequestBinding connectionBinding(const DeviceSessionSnapshot& snapshot) {
    TransferRequestBinding binding;
    binding.deviceIdentity = deviceIdentity(snapshot);
    // Generation 0 stands for a snapshot without a token.
    binding.connectionGeneration = snapshot.token ? snapshot.token->rawValue : 0;
    return binding;
}

std::optional<MTPStorage> browsedStorage(const TransferBrowser& browser,
                                         const DeviceSessionSnapshot& snapshot) {
    const std::optional<BrowserLocation> location = browser.location();
    if (!location)
        return std::nullopt;
    // The browser's location may name a storage that this snapshot does not list; the loop then
    // falls through to nothing.
    for (const MTPStorage& storage : snapshot.storages)
        if (storage.id == location->storageID)
            return storage;
    return std::nullopt;
}

// The engine pointer turns null if the engine is destroyed, but `browser` is a plain pointer: it
// must stay valid until the folder reload has ended. It may be null, which skips that reload.
QCoro::Task<void> reloadChangedFolders(QPointer<TransferEngine> engine, TransferBrowser* browser,
                                       SessionLease lease, std::shared_ptr<MTPDeviceSession> session,
                                       QList<QPair<quint32, quint32>> folders) {
    // The order matters: the engine and session are tested for null before they are used.
    const auto current = [&] {
        return engine && session && session->isOpen() && engine->model().sessionController().isCurrent(lease);
    };
    if (!current() || folders.isEmpty())
        co_return;
    const std::optional<BrowserLocation> location = browser ? browser->location() : std::nullopt;
    // Pairs are storage id first, then parent handle: a browser in folder 7 of storage 1 reloads
    // only if `folders` holds {1, 7}.
    if (location && folders.contains(qMakePair(location->storageID, engine->model().currentParentID()))) {
        try {
            co_await browser->reloadCurrentFolder();
        } catch (...) {
            // Another navigation replaced it, or the device failed: the next listing tells.
        }
    }
    if (!current())
        co_return;
    QList<MTPStorage> storages;
    try {
        auto refreshing = runOnDevice([session] { return session->refreshStorages(); });
        storages = co_await std::move(refreshing);
    } catch (...) {
        co_return;
    }
    // The lease may have ended while the storages were being read, and their answer would then
    // describe an earlier connection.
    if (current())
        engine->model().sessionController().updateStorages(storages, lease);
}

} // namespace kestrune::commands
