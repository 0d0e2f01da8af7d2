#pragma once

#include "connection/browser_file_service.h"
#include "connection/device_session_controller.h"
#include "mtp/mtp_storage.h"

#include <QList>
#include <QPointer>
#include <optional>

namespace kestrune {

class DeviceSessionBoundary;

// Lease-checked device access for the browser and the features: loads saved locations, maps a
// storage renumbered by a reconnect onto the device's current storages, finds folders again by
// name when their handles cannot be trusted. It keeps no state: every answer comes from the
// controller's live state at the moment of the call.
//
// Main thread. The only waits are device calls on a device worker; after each one the load checks
// that its lease is still current and its token has not asked to stop, and drops the result with
// CancellationError otherwise.
class DeviceFileService final : public BrowserFileService {
public:
    explicit DeviceFileService(DeviceSessionController& sessions);

    std::optional<BrowserLease> currentLease() override;
    // The startup recovery's lease, during the phase `recovering`: only the currency test applies.
    std::optional<BrowserLease> captureStartupLease(const SessionLease& lease) const;
    QCoro::Task<BrowserListing> load(BrowserLocation location, bool refreshStorages, BrowserLease lease,
                                     std::stop_token token = {}) override;
    QCoro::Task<BrowserListing> loadStaleFallback(BrowserLocation location, BrowserLease lease,
                                                  std::stop_token token = {}) override;
    bool isCurrent(const BrowserLease& lease) const override;
    QCoro::Task<void> disconnectIfUnhealthy(BrowserLease lease) override;

    // Maps a saved storage identifier onto the storages the device reports now. Without a refresh
    // the identifier stands. A storage known before is found again only by its display name
    // (ignoring case) and capacity (0 on either side matches any), and only when exactly one
    // matches; an unknown identifier stands when the refresh still has it. Otherwise throws
    // MTPProtocolError::unsupported "The previous storage is no longer available.".
    static quint32 resolvedStorageID(quint32 storageID, const QList<MTPStorage>& previous,
                                     const std::optional<QList<MTPStorage>>& refreshed);

private:
    static QCoro::Task<BrowserListing> loadFlow(QPointer<DeviceSessionController> sessions,
                                                BrowserLocation location, bool refreshStorages,
                                                bool allowsNearestAncestor, BrowserLease lease,
                                                std::stop_token token);
    static QCoro::Task<BrowserLocation> resolve(QPointer<DeviceSessionController> sessions,
                                                BrowserLocation location,
                                                std::shared_ptr<DeviceSessionBoundary> session,
                                                SessionLease lease, bool allowsNearestAncestor,
                                                std::stop_token token);

    QPointer<DeviceSessionController> sessions_;
};

} // namespace kestrune
