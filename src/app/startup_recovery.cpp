#include "app/startup_recovery.h"

#include "base/errors.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/storage_roles.h"
#include "session/mtp_device_session.h"

namespace kestrune {

namespace {

void requireCurrent(const StartupRecovery& recovery, const SessionLease& lease) {
    if (!recovery.controller || !recovery.controller->isCurrent(lease))
        throw CancellationError{};
}

} // namespace

QCoro::Task<void> StartupRecovery::run(StartupRecovery recovery, SessionLease lease, std::stop_token token) {
    if (!recovery.model || !recovery.controller || !recovery.browser)
        throw CancellationError{};
    requireCurrent(recovery, lease);

    if (recovery.operation) {
        auto operating = recovery.operation(*recovery.model, *recovery.controller, lease);
        co_await std::move(operating);
        requireCurrent(recovery, lease);
        co_return;
    }

    const std::optional<BrowserLease> browserLease =
        recovery.fileService ? recovery.fileService->captureStartupLease(lease) : std::nullopt;
    if (!browserLease)
        co_return;
    const std::optional<MTPStorage> storage = preferredStorage(recovery.controller->snapshot());
    if (!storage)
        co_return;
    recovery.model->setConnectionStage(ConnectionDiagnosticStage::rootListing);

    auto listing = recovery.browser->initialRecovery(storage->id, *browserLease, token);
    co_await std::move(listing);
    requireCurrent(recovery, lease);
    if (!recovery.browser)
        throw CancellationError{};

    // A listing that left the browser without storages must not empty the controller's list.
    const QList<MTPStorage> storages = recovery.browser->storages().isEmpty()
                                           ? recovery.controller->snapshot().storages
                                           : recovery.browser->storages();
    recovery.controller->updateStorages(storages, lease);
    requireCurrent(recovery, lease);
    if (recovery.loadGameLibrary) {
        auto loading = recovery.loadGameLibrary(lease, token);
        co_await std::move(loading);
        requireCurrent(recovery, lease);
    }

    // A session superseded meanwhile, or one of another kind, has no journalled requests to
    // rebuild here; neither is a failure of this recovery.
    if (!recovery.controller || !recovery.controller->mtpSession(lease))
        co_return;
    if (recovery.restoreJournalRequests) {
        auto restoring = recovery.restoreJournalRequests(lease);
        co_await std::move(restoring);
    }
    requireCurrent(recovery, lease);
}

} // namespace kestrune
