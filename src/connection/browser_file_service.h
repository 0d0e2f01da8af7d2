#pragma once

#include "connection/browser_lease.h"
#include "connection/browser_listing.h"
#include "connection/browser_location.h"

#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

// The file browser's only way to the device. Every result belongs to the connection of the lease
// it was made under; the browser asks isCurrent before it publishes anything. Main thread.
class BrowserFileService {
public:
    virtual ~BrowserFileService() = default;

    // A new lease on the current connection while it is ready; nothing otherwise.
    virtual std::optional<BrowserLease> currentLease() = 0;
    // Lists a saved location on the leased connection, trusting saved handles where they are all
    // known. Throws MTPProtocolError (disconnected for a lease that is already stale, unsupported
    // for a storage or folder that is gone, or the device's error), or CancellationError when
    // the lease went stale or the token asked to stop while the load waited.
    virtual QCoro::Task<BrowserListing> load(BrowserLocation location, bool refreshStorages,
                                             BrowserLease lease, std::stop_token token = {}) = 0;
    // After a stale-handle failure: refreshes the storages and lists the deepest folder of the
    // saved path that still exists (the storage root at worst).
    virtual QCoro::Task<BrowserListing> loadStaleFallback(BrowserLocation location, BrowserLease lease,
                                                          std::stop_token token = {}) = 0;
    // Whether the lease still designates the controller's current session and connection.
    virtual bool isCurrent(const BrowserLease& lease) const = 0;
    // After a failed load: drops the leased session when it is no longer open.
    virtual QCoro::Task<void> disconnectIfUnhealthy(BrowserLease lease) = 0;

protected:
    BrowserFileService() = default;
    BrowserFileService(const BrowserFileService&) = default;
    BrowserFileService& operator=(const BrowserFileService&) = default;
};

} // namespace kestrune
