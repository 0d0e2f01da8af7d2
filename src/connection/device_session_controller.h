#pragma once

#include "connection/connecting_activity.h"
#include "connection/connection_issue.h"
#include "connection/device_session_snapshot.h"
#include "connection/owned_task.h"
#include "mtp/usb/usb_mtp_device_descriptor.h"
#include "session/device_session_boundary.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class MTPDeviceSession;

// Owns the one live device session and publishes the connection picture the rest of the
// application reads: discovery, connection attempts under tokens, leases, disconnection, closing.
//
// A main-thread object without locks. Its flows are coroutines on the main thread that hand the
// blocking work to the collaborators and check, after every await, that their token is still the
// current one; a session produced by an attempt that lost that race is closed, never installed.
class DeviceSessionController : public QObject {
    Q_OBJECT

public:
    using Phase = ConnectionPhase;
    using Snapshot = DeviceSessionSnapshot;
    using Lease = SessionLease;

    // Opens a session on a device; the flag asks to take the interface over from a kernel driver.
    // Thread-safe; stops early (CancellationError) when the token asks.
    using Connector = std::function<QCoro::Task<std::shared_ptr<DeviceSessionBoundary>>(
        USBMTPDeviceDescriptor device, bool requestingRelease, std::stop_token token)>;
    // One enumeration of the connected devices.
    using Discovery = std::function<QCoro::Task<QList<USBMTPDeviceDescriptor>>(std::stop_token token)>;
    // Whether discovery may connect on its own. Main thread.
    using AutomaticConnectionPolicy = std::function<bool()>;
    // The application's first work on a new session, while the phase is `recovering`.
    using StartupRecovery = std::function<QCoro::Task<void>(Lease lease, std::stop_token token)>;
    // Waits the given time, or less once the token asks to stop.
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds duration, std::stop_token token)>;

    // The pause after every discovery round, successful or not.
    static constexpr std::chrono::milliseconds discoveryInterval{1500};

    // The controller builds none of its collaborators: the composition root chooses them (USB or
    // the simulator, and the settings store the policy reads).
    struct Options {
        // Empty: no device is ever found, and an attempt fails as with a device that is gone.
        Connector connector;
        Discovery discovery;
        // Empty: discovery never connects on its own.
        AutomaticConnectionPolicy automaticConnectionPolicy;
        StartupRecovery startupRecovery;
        // Empty: a timer on the main thread's event loop.
        Pause pause;
    };

    explicit DeviceSessionController(Options options = {}, QObject* parent = nullptr);
    // Cancels the discovery loop and the attempt; they end at their next check.
    ~DeviceSessionController() override;

    // --- Published state ---
    const Snapshot& snapshot() const { return snapshot_; }
    // The devices of the last successful discovery round, in discovery order.
    const QList<USBMTPDeviceDescriptor>& availableDevices() const { return availableDevices_; }
    const std::optional<ConnectionIssue>& issue() const { return issue_; }
    // The device of the attempt that failed last: a retry with interface release uses it.
    const std::optional<USBMTPDeviceDescriptor>& lastFailedDevice() const { return lastFailedDevice_; }
    // What the running attempt waits on, as its connector tells; never null.
    const std::shared_ptr<ConnectingActivity>& connectingActivity() const { return activity_; }
    // Devices discovery does not connect on its own until they are unplugged.
    const QSet<quint64>& attemptedDeviceIDs() const { return attemptedDeviceIDs_; }

    // Replaceable by the composition root after construction.
    void setAutomaticConnectionPolicy(AutomaticConnectionPolicy policy);
    void setStartupRecovery(StartupRecovery recovery);
    // Where the connector tells what an attempt waits on; before any view reads it. Until then the
    // controller's own, which nothing reports to.
    void setConnectingActivity(std::shared_ptr<ConnectingActivity> activity);

    // --- Leases ---
    // A lease on the installed session, only while the phase is `ready`.
    std::optional<Lease> capturedLease() const;
    // The session while the lease is current (same session, same token), in any phase.
    std::shared_ptr<DeviceSessionBoundary> session(const Lease& lease) const;
    // The same session as the MTP session front the transfers and previews work with; null when
    // the lease is not current or the installed session is another kind of boundary (a test fake).
    std::shared_ptr<MTPDeviceSession> mtpSession(const Lease& lease) const;
    bool isCurrent(const Lease& lease) const;
    // Replaces the published storages when the lease is current.
    void updateStorages(const QList<MTPStorage>& storages, const Lease& lease);

    // --- Connection ---
    // Starts the discovery loop unless it runs.
    void startDiscovery();
    bool isDiscovering() const { return discoveryFlow_ != nullptr; }
    // Starts one attempt, unless a session or a current attempt exists. While a dropped attempt or
    // the close of a dropped session is still ending, the request waits for that end and then
    // starts; a later request takes its place, and a disconnection or stop drops it.
    void connect(const USBMTPDeviceDescriptor& device, bool requestingRelease);
    // Connects the device that failed last again, asking the system to release its interface,
    // when the issue offers that; nothing otherwise.
    void requestInterfaceAndRetry();
    // Drops the session under a new epoch and closes it in the background. With reconnect the
    // device may be connected again by the next discovery round, and its transport is aborted at
    // once; without, discovery leaves it alone until it is unplugged.
    void disconnect(bool reconnect);
    // Disconnects with reconnection when the leased session says it is no longer open.
    QCoro::Task<void> disconnectIfUnhealthy(Lease lease, std::stop_token token = {});
    // Ends discovery and disconnects without reconnection, aborting the transport of the dropped
    // session so that its close does not queue behind a transfer; returns once the attempt and
    // that close have ended.
    QCoro::Task<void> stop();
    // Returns once the running attempt and the close of a dropped session, if any, have ended.
    QCoro::Task<void> settled();
    // A picture without a session (demo mode): `ready` with a device, else `disconnected`.
    void injectPresentationSnapshot(const std::optional<USBMTPDeviceDescriptor>& device,
                                    const std::optional<MTPDeviceInfo>& deviceInfo, MTPDeviceProfile profile,
                                    const QList<MTPStorage>& storages);

    // Whether an attempt or the close of a dropped session is running.
    bool isConnecting() const { return connectionFlow_ != nullptr; }
    bool isClosing() const { return closeFlow_ != nullptr; }

signals:
    // After every assignment of the snapshot, with the new value.
    void snapshotDidChange(const kestrune::DeviceSessionSnapshot& snapshot);
    // The device list, the issue or the last failed device changed.
    void projectionDidChange();
    // The connection named by the token is gone (disconnection or failed attempt), emitted before
    // the session is dropped; reconnect tells whether discovery may connect the device again.
    void invalidated(kestrune::ConnectionToken token, bool reconnect);

private:
    void setSnapshot(Snapshot snapshot);
    void dropConnection(bool reconnect, bool abortSession);
    void finalizeFailedConnection(ConnectionToken token, std::shared_ptr<DeviceSessionBoundary> boundary,
                                  std::exception_ptr error);
    void beginClose(std::shared_ptr<DeviceSessionBoundary> boundary, ConnectionToken token);
    void clearConnectionFlow(ConnectionToken token);
    void startPendingConnection();
    void discoveryRound(const QList<USBMTPDeviceDescriptor>& devices);
    void discoveryFailed(const std::exception_ptr& error);
    bool attemptIsCurrent(ConnectionToken token, const std::stop_token& stop) const;

    static QCoro::Task<void> discoveryLoop(QPointer<DeviceSessionController> self, Discovery discovery,
                                           Pause pause, std::stop_token stop);
    static QCoro::Task<void> connectionAttempt(QPointer<DeviceSessionController> self, Connector connector,
                                               USBMTPDeviceDescriptor device, bool requestingRelease,
                                               ConnectionToken token, std::stop_token stop);
    static QCoro::Task<void> close(QPointer<DeviceSessionController> self,
                                   std::shared_ptr<DeviceSessionBoundary> boundary, ConnectionToken token);
    static QCoro::Task<void> closeInBackground(QPointer<DeviceSessionController> self,
                                               std::shared_ptr<DeviceSessionBoundary> boundary,
                                               ConnectionToken token);

    Snapshot snapshot_;
    QList<USBMTPDeviceDescriptor> availableDevices_;
    std::optional<ConnectionIssue> issue_;
    std::optional<USBMTPDeviceDescriptor> lastFailedDevice_;
    QSet<quint64> attemptedDeviceIDs_;

    Connector connector_;
    Discovery discovery_;
    AutomaticConnectionPolicy automaticConnectionPolicy_;
    StartupRecovery startupRecovery_;
    Pause pause_;
    std::shared_ptr<ConnectingActivity> activity_;

    std::shared_ptr<DeviceSessionBoundary> session_;
    quint64 epoch_ = 0;
    std::shared_ptr<OwnedTask> discoveryFlow_;
    std::shared_ptr<OwnedTask> connectionFlow_;
    std::optional<ConnectionToken> connectionTaskToken_;
    std::shared_ptr<OwnedTask> closeFlow_;
    std::optional<ConnectionToken> closeTaskToken_;

    struct PendingConnection {
        USBMTPDeviceDescriptor device;
        bool requestingRelease = false;
    };
    std::optional<PendingConnection> pendingConnection_;
};

// The identity a lease gives a session object.
quintptr sessionIdentity(const DeviceSessionBoundary* session);

} // namespace kestrune
