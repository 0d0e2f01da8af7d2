/*
 * Sorts a caught failure and asks a device session about its state. The error helpers rethrow the
 * stored exception to recover its type, so each needs a non-null pointer. The disconnect path
 * awaits the open check first, then acts on the engine's current state.
 */
#include "transfer_engine/command_support.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "transfer_engine/transfer_engine.h"

#include <stdexcept>

namespace kestrune::commands {

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& typed) {
        return describeError(typed);
    } catch (...) {
        return localized("An unknown error occurred.");
    }
}

// Only an MTPProtocolError can count as stale; another std::exception lands in the catch-all and
// gives false.
bool isStale(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& typed) {
        return typed.isStalePathOrHandle();
    } catch (...) {
        return false;
    }
}

void logError(const std::exception_ptr& error, const QString& context) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& typed) {
        KestruneLog::error(typed, context);
    } catch (...) {
        KestruneLog::error(std::runtime_error("unknown error"), context);
    }
}

QCoro::Task<bool> sessionIsOpen(std::shared_ptr<MTPDeviceSession> session) {
    // The lambda holds its own reference, so the session lives as long as the queued question
    // does.
    auto asking = runOnDevice([session] { return session->isOpen(); });
    co_return co_await std::move(asking);
}

QCoro::Task<void> disconnectIfClosed(QPointer<TransferEngine> engine, SessionLease lease,
                                     std::shared_ptr<MTPDeviceSession> session) {
    if (!engine)
        co_return;
    const bool open = co_await sessionIsOpen(std::move(session));
    // The engine can be destroyed during the await, which turns the QPointer null, so it is tested
    // again before use. The lease check keeps a newer session from being dropped for an old one.
    if (!open && engine && engine->model().sessionController().isCurrent(lease))
        engine->model().sessionController().disconnect(true);
}

std::optional<MTPStorage> browsedStorage(const TransferBrowser& browser,
                                         const DeviceSessionSnapshot& snapshot) {
    const std::optional<BrowserLocation> location = browser.location();
    if (!location)
        return std::nullopt;
    // With storages 1 and 2 listed and a location on 3, the loop runs out and the result is empty.
    for (const MTPStorage& storage : snapshot.storages)
        if (storage.id == location->storageID)
            return storage;
    return std::nullopt;
}

} // namespace kestrune::commands
