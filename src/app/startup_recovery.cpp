#include "app/startup_recovery.h"

#include "base/errors.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_file_service.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/storage_roles.h"
#include "session/mtp_device_session.h"

namespace kestrune {

namespace {

void requireCurrent(const StartupRecovery& recovery, const SessionLease& lease) {
    if (!recovery.controller || !recovery.controller->isCurrent(lease))
        throw CancellationError{};
}

// After a wait: the connection is still this one and the browser still there.
void requireCurrentBrowser(const StartupRecovery& recovery, const SessionLease& lease) {
    requireCurrent(recovery, lease);
    if (!recovery.browser)
        throw CancellationError{};
}

// The place kept for this device, taken whatever it is; none for another device or a root.
std::optional<BrowserLocation> takeReturnPlace(const StartupRecovery& recovery) {
    if (!recovery.returnPlace || !*recovery.returnPlace)
        return std::nullopt;
    const BrowserReturnPlace place = **recovery.returnPlace;
    recovery.returnPlace->reset();
    const DeviceSessionSnapshot& snapshot = recovery.controller->snapshot();
    if (place.pathNames.isEmpty() || place.deviceIdentity != deviceIdentity(snapshot))
        return std::nullopt;
    for (const MTPStorage& storage : snapshot.storages) {
        if (storage.displayName() != place.storageName)
            continue;
        BrowserLocation location{storage.id, {}};
        for (const QString& name : place.pathNames)
            location.path.append(RemotePathComponent{0, name});
        return location;
    }
    return std::nullopt;
}

} // namespace

std::optional<BrowserReturnPlace> browserReturnPlace(const BrowserState& state,
                                                     const DeviceSessionSnapshot& snapshot) {
    if (!state.location || state.location->path.isEmpty())
        return std::nullopt;
    for (const MTPStorage& storage : snapshot.storages) {
        if (storage.id != state.location->storageID)
            continue;
        return BrowserReturnPlace{deviceIdentity(snapshot), storage.displayName(),
                                  state.location->pathNames()};
    }
    return std::nullopt;
}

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
    requireCurrentBrowser(recovery, lease);

    // Back to the folder the browser showed before the application made the connection again,
    // or the nearest of its folders that still exists; found by names, handles being this
    // session's own.
    if (const std::optional<BrowserLocation> place = takeReturnPlace(recovery)) {
        std::optional<BrowserLocation> found;
        try {
            auto finding = recovery.fileService->loadStaleFallback(*place, *browserLease, token);
            found = (co_await std::move(finding)).location;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The root stays: it is a place of its own.
        }
        requireCurrentBrowser(recovery, lease);
        if (found && !found->path.isEmpty()) {
            try {
                auto returning = recovery.browser->returnTo(*found, *browserLease, token);
                co_await std::move(returning);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                // The browser shows what went wrong there; the connection itself is sound.
            }
            requireCurrentBrowser(recovery, lease);
        }
    }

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
