/*
 * Turns a saved location into a fresh listing from the device. Both entry points, load() and
 * loadStaleFallback(), feed loadFlow(), which looks up the session behind the lease, refreshes the
 * storages if asked, maps the storage identifier, resolves the path and lists the final folder.
 * The order matters, because the path walk and the listing need the mapped identifier. The flow is
 * static and holds its own copy of the QPointer, so a suspended load does not depend on the
 * service object staying alive.
 */
#include "connection/device_file_service.h"

#include "base/errors.h"
#include "base/localization.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "session/device_session_boundary.h"

namespace kestrune {

namespace {

// The QPointer turns null when the controller is destroyed, so a lease that outlives its
// controller counts as not current.
bool leaseIsCurrent(const QPointer<DeviceSessionController>& sessions, const SessionLease& lease) {
    return sessions && sessions->isCurrent(lease);
}

// After every wait: a result for a connection that is gone, or for a navigation that was
// abandoned, must not reach the browser.
void checkpoint(const QPointer<DeviceSessionController>& sessions, const SessionLease& lease,
                const std::stop_token& token) {
    if (!leaseIsCurrent(sessions, lease))
        throw CancellationError{};
    checkCancellation(token);
}

bool sameNameIgnoringCase(const QString& left, const QString& right) {
    return QString::compare(left, right, Qt::CaseInsensitive) == 0;
}

// The lambda holds the session and the token by value, so both stay valid on the worker even if
// the caller's frame is gone by then.
QCoro::Task<QList<MTPObject>> listOnDevice(std::shared_ptr<DeviceSessionBoundary> session, quint32 storageID,
                                           quint32 parentID, std::stop_token token) {
    auto listing = runOnDevice(
        [session, storageID, parentID, token] { return session->list(storageID, parentID, token); });
    co_return co_await std::move(listing);
}

} // namespace

DeviceFileService::DeviceFileService(DeviceSessionController& sessions)
    : sessions_(&sessions) {}

std::optional<BrowserLease> DeviceFileService::currentLease() {
    if (!sessions_)
        return std::nullopt;
    const std::optional<SessionLease> lease = sessions_->capturedLease();
    if (!lease)
        return std::nullopt;
    // The new UUID makes two leases of one connection compare unequal, although their session
    // leases are equal.
    return BrowserLease{QUuid::createUuid(), *lease};
}

std::optional<BrowserLease> DeviceFileService::captureStartupLease(const SessionLease& lease) const {
    if (!leaseIsCurrent(sessions_, lease))
        return std::nullopt;
    return BrowserLease{QUuid::createUuid(), lease};
}

bool DeviceFileService::isCurrent(const BrowserLease& lease) const {
    return lease.sessionLease && leaseIsCurrent(sessions_, *lease.sessionLease);
}

QCoro::Task<void> DeviceFileService::disconnectIfUnhealthy(BrowserLease lease) {
    if (!lease.sessionLease || !sessions_)
        co_return;
    // The session lease goes along with the request, so the controller can tell which connection
    // is meant.
    auto asking = sessions_->disconnectIfUnhealthy(*lease.sessionLease);
    co_await std::move(asking);
}

QCoro::Task<BrowserListing> DeviceFileService::load(BrowserLocation location, bool refreshStorages,
                                                    BrowserLease lease, std::stop_token token) {
    return loadFlow(sessions_, std::move(location), refreshStorages, false, std::move(lease),
                    std::move(token));
}

QCoro::Task<BrowserListing> DeviceFileService::loadStaleFallback(BrowserLocation location, BrowserLease lease,
                                                                 std::stop_token token) {
    return loadFlow(sessions_, std::move(location), true, true, std::move(lease), std::move(token));
}

QCoro::Task<BrowserListing> DeviceFileService::loadFlow(QPointer<DeviceSessionController> sessions,
                                                        BrowserLocation location, bool refreshStorages,
                                                        bool allowsNearestAncestor, BrowserLease lease,
                                                        std::stop_token token) {
    // A destroyed controller, a lease without a session lease and a lease of an earlier connection
    // all end in the same disconnected error, before the device is asked for anything.
    std::shared_ptr<DeviceSessionBoundary> session =
        sessions && lease.sessionLease ? sessions->session(*lease.sessionLease) : nullptr;
    if (!session)
        throw MTPProtocolError::disconnected();
    const SessionLease sessionLease = *lease.sessionLease;
    // Copied before the first wait, so the mapping compares the refresh with the storages known
    // when the load began.
    const QList<MTPStorage> previous = sessions->snapshot().storages;

    std::optional<QList<MTPStorage>> refreshed;
    if (refreshStorages) {
        auto refreshing = runOnDevice([session, token] { return session->refreshStorages(token); });
        refreshed = co_await std::move(refreshing);
    }
    // Runs without a refresh too, so a load whose token was already stopped ends here.
    checkpoint(sessions, sessionLease, token);

    const quint32 storageID = resolvedStorageID(location.storageID, previous, refreshed);
    auto resolving = resolve(sessions, BrowserLocation{storageID, location.path}, session, sessionLease,
                             allowsNearestAncestor, token);
    BrowserLocation resolved = co_await std::move(resolving);
    checkpoint(sessions, sessionLease, token);

    auto listing = listOnDevice(session, resolved.storageID, resolved.parentID(), token);
    QList<MTPObject> objects = co_await std::move(listing);
    checkpoint(sessions, sessionLease, token);

    // The refreshed storages stay empty when no refresh was asked for, which lets the caller tell
    // "not refreshed" from "no storages".
    co_return BrowserListing{std::move(resolved), std::move(refreshed), std::move(objects)};
}

quint32 DeviceFileService::resolvedStorageID(quint32 storageID, const QList<MTPStorage>& previous,
                                             const std::optional<QList<MTPStorage>>& refreshed) {
    if (!refreshed)
        return storageID;
    const auto unavailable = [] {
        return MTPProtocolError::unsupported(QT_TRID_NOOP("The previous storage is no longer available."));
    };
    const auto known = std::find_if(previous.begin(), previous.end(),
                                    [&](const MTPStorage& storage) { return storage.id == storageID; });
    // With no earlier name or capacity to compare, the identifier itself is the only evidence.
    // Saved 3 with storage 1 known before maps to 3 if the refresh lists a 3, and throws
    // otherwise.
    if (known == previous.end()) {
        for (const MTPStorage& storage : *refreshed)
            if (storage.id == storageID)
                return storageID;
        throw unavailable();
    }
    // Identifiers may be handed out afresh by a new session: the one saved proves nothing, even
    // when a refreshed storage still carries it.
    const QString name = known->displayName();
    // Saved 1, known as "SD Card" with capacity 1000, maps to 5 when the refresh holds "sd card"
    // with 1000 under 5. The same name with capacity 2000 is passed over.
    std::optional<quint32> match;
    for (const MTPStorage& candidate : *refreshed) {
        const bool capacityMatches =
            known->capacity == 0 || candidate.capacity == 0 || known->capacity == candidate.capacity;
        if (!capacityMatches || !sameNameIgnoringCase(candidate.displayName(), name))
            continue;
        // A second candidate makes the choice a guess, so the mapping fails instead of taking the
        // first.
        if (match)
            throw unavailable();
        match = candidate.id;
    }
    if (!match)
        throw unavailable();
    return *match;
}

// Returns a location whose last handle can be listed. An empty path and, in a strict load, a path
// of nonzero handles come back unchanged without a device call; otherwise the folders are looked
// up level by level.
QCoro::Task<BrowserLocation> DeviceFileService::resolve(QPointer<DeviceSessionController> sessions,
                                                        BrowserLocation location,
                                                        std::shared_ptr<DeviceSessionBoundary> session,
                                                        SessionLease lease, bool allowsNearestAncestor,
                                                        std::stop_token token) {
    if (location.path.isEmpty())
        co_return location;
    const bool handlesKnown =
        std::all_of(location.path.begin(), location.path.end(),
                    [](const RemotePathComponent& component) { return component.id != 0; });
    // A fallback walks even nonzero handles, because returning them unchecked would not reveal
    // which folder has gone.
    if (handlesKnown && !allowsNearestAncestor)
        co_return location;

    // One zero handle (a path kept by names only) makes the whole path suspect: walk it by names.
    BrowserLocation resolved{location.storageID, {}};
    // Each handle found becomes the parent of the next listing: for Saves/Zelda the root gives 10
    // for Saves, and listing 10 gives 20 for Zelda.
    quint32 parent = BrowserLocation::storageRootParent;
    for (const RemotePathComponent& saved : location.path) {
        checkpoint(sessions, lease, token);
        auto listing = listOnDevice(session, location.storageID, parent, token);
        const QList<MTPObject> children = co_await std::move(listing);
        checkpoint(sessions, lease, token);

        // Points into `children`, so it is valid only within this pass of the loop; the handle and
        // name are copied out below.
        const MTPObject* match = nullptr;
        int matches = 0;
        for (const MTPObject& child : children) {
            if (child.isFolder() && sameNameIgnoringCase(child.name, saved.name)) {
                match = &child;
                ++matches;
            }
        }
        // Zero matches means the folder is gone, and two or more cannot be told apart by name.
        // Both stop the walk.
        if (matches != 1) {
            // Holds the folders matched so far. If the first one failed, the path is empty and the
            // caller lists the storage root.
            if (allowsNearestAncestor)
                co_return resolved;
            throw MTPProtocolError::unsupported(QT_TRID_NOOP("The saved folder is no longer available."));
        }
        // Takes the device's handle and spelling, so a saved {0, "zelda"} becomes {20, "Zelda"}.
        resolved.path.append(RemotePathComponent{match->id, match->name});
        parent = match->id;
    }
    co_return resolved;
}

} // namespace kestrune
