#include "transfer_engine/command_support.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"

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

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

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
    auto asking = runOnDevice([session] { return session->isOpen(); });
    co_return co_await std::move(asking);
}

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
