/*
 * Runs discovery, connection attempts and closing as coroutine flows that share one snapshot, one
 * session pointer and one epoch counter. A discovery round may call connect, which publishes a new
 * token and starts an attempt; the attempt opens a session, reads it, installs it, runs the
 * startup recovery and then publishes ready. A drop publishes the disconnected snapshot at once,
 * and the attempt or a background close ends the old session afterwards. A new attempt starts only
 * when no session, attempt or close is left, and a request made too early waits in
 * pendingConnection_.
 */
#include "connection/device_session_controller.h"

#include "base/errors.h"
#include "connection/device_connectors.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"

#include <QCoreApplication>
#include <QTimer>
#include <coroutine>
#include <utility>

namespace kestrune {

namespace {

// Lets a new flow begin on a later turn of the event loop, like any task the controller starts:
// the caller has stored its handle before the flow's first step runs.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> flow) const {
        // The timer's context is the application, not the controller, so a flow is still resumed
        // when its controller was deleted in between. The flow then finds its QPointer null.
        QTimer::singleShot(0, QCoreApplication::instance(), [flow] { flow.resume(); });
    }
    void await_resume() const noexcept {}
};

// Without a connector every attempt fails as a device that is gone would.
DeviceSessionController::Connector noConnector() {
    return [](USBMTPDeviceDescriptor, bool,
              std::stop_token) -> QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> {
        throw MTPProtocolError::disconnected();
        // Never reached, but a co_return makes the lambda a coroutine. The throw is therefore
        // delivered where the task is awaited, inside the attempt's try block, like a real
        // connector's failure.
        co_return std::shared_ptr<DeviceSessionBoundary>();
    };
}

DeviceSessionController::Discovery noDiscovery() {
    return [](std::stop_token) -> QCoro::Task<QList<USBMTPDeviceDescriptor>> { co_return {}; };
}

} // namespace

quintptr sessionIdentity(const DeviceSessionBoundary* session) {
    // The address is only compared, never turned back into a pointer. A later session may get the
    // same address after the first is freed, which is why a lease carries the token as well.
    return reinterpret_cast<quintptr>(session);
}

DeviceSessionController::DeviceSessionController(Options options, QObject* parent)
    : QObject(parent)
    , connector_(options.connector ? std::move(options.connector) : noConnector())
    , discovery_(options.discovery ? std::move(options.discovery) : noDiscovery())
    , automaticConnectionPolicy_(options.automaticConnectionPolicy
                                     ? std::move(options.automaticConnectionPolicy)
                                     : [] { return false; })
    , startupRecovery_(std::move(options.startupRecovery))
    , pause_(options.pause ? std::move(options.pause) : timerPause())
    , activity_(std::make_shared<ConnectingActivity>()) {}

DeviceSessionController::~DeviceSessionController() {
    // The flows are only asked to stop, not awaited. An attempt that still receives a session
    // after this finds its controller gone and closes that session itself.
    if (discoveryFlow_)
        discoveryFlow_->requestStop();
    if (connectionFlow_)
        connectionFlow_->requestStop();
}

void DeviceSessionController::setAutomaticConnectionPolicy(AutomaticConnectionPolicy policy) {
    automaticConnectionPolicy_ = std::move(policy);
}

void DeviceSessionController::setStartupRecovery(StartupRecovery recovery) {
    startupRecovery_ = std::move(recovery);
}

void DeviceSessionController::setConnectingActivity(std::shared_ptr<ConnectingActivity> activity) {
    // A null argument is ignored, because connect calls activity_ without a test.
    if (activity)
        activity_ = std::move(activity);
}

void DeviceSessionController::setSnapshot(Snapshot snapshot) {
    // Stored before the signal, so a slot that calls snapshot() sees the value it was just sent.
    snapshot_ = std::move(snapshot);
    emit snapshotDidChange(snapshot_);
}

// --- Leases ---

std::optional<DeviceSessionController::Lease> DeviceSessionController::capturedLease() const {
    // The phase alone is not enough: the injected presentation snapshot can be ready with neither
    // a session nor a token.
    if (snapshot_.phase.kind() != Phase::Kind::ready || !session_ || !snapshot_.token)
        return std::nullopt;
    return Lease{*snapshot_.token, sessionIdentity(session_.get())};
}

bool DeviceSessionController::isCurrent(const Lease& lease) const {
    // The phase is left out on purpose of use: the startup recovery works with its lease while the
    // phase is still recovering.
    return session_ && snapshot_.token && *snapshot_.token == lease.token &&
           sessionIdentity(session_.get()) == lease.sessionID;
}

std::shared_ptr<DeviceSessionBoundary> DeviceSessionController::session(const Lease& lease) const {
    return isCurrent(lease) ? session_ : nullptr;
}

std::shared_ptr<MTPDeviceSession> DeviceSessionController::mtpSession(const Lease& lease) const {
    return std::dynamic_pointer_cast<MTPDeviceSession>(session(lease));
}

void DeviceSessionController::updateStorages(const QList<MTPStorage>& storages, const Lease& lease) {
    // A storage list that was read before a disconnection arrives with an old lease and is dropped
    // here, so it cannot overwrite the picture of the next connection.
    if (!isCurrent(lease))
        return;
    Snapshot replaced = snapshot_;
    replaced.storages = storages;
    setSnapshot(std::move(replaced));
}

// --- Discovery ---

void DeviceSessionController::startDiscovery() {
    if (discoveryFlow_)
        return;
    // This snapshot has no token, so publishing it over a session or a running attempt would make
    // their token stale.
    if (!session_ && !connectionFlow_)
        setSnapshot(
            {Phase::discovering(), std::nullopt, std::nullopt, std::nullopt, MTPDeviceProfile::generic, {}});
    auto flow = std::make_shared<OwnedTask>();
    discoveryFlow_ = flow;
    flow->run(discoveryLoop(this, discovery_, pause_, flow->token()));
}

QCoro::Task<void> DeviceSessionController::discoveryLoop(QPointer<DeviceSessionController> self,
                                                         Discovery discovery, Pause pause,
                                                         std::stop_token stop) {
    co_await NextTurn{};
    while (self && !stop.stop_requested()) {
        std::optional<QList<USBMTPDeviceDescriptor>> devices;
        std::exception_ptr failure;
        try {
            auto round = discovery(stop);
            devices = co_await std::move(round);
        } catch (...) {
            // C++ allows no co_await inside a catch handler, so the failure is kept and handled
            // after the block. The same pattern serves the attempt below.
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            if (isCancellation(failure))
                break;
            self->discoveryFailed(failure);
        } else {
            if (stop.stop_requested())
                break;
            self->discoveryRound(*devices);
        }
        try {
            auto wait = pause(discoveryInterval, stop);
            co_await std::move(wait);
        } catch (...) {
            // The loop test sees a cancellation.
        }
    }
    // After stop, startDiscovery may already have stored a new flow. That one has no stop request,
    // so the old loop leaves it alone.
    if (self && self->discoveryFlow_ && self->discoveryFlow_->stopRequested())
        self->discoveryFlow_.reset();
}

void DeviceSessionController::discoveryFailed(const std::exception_ptr& error) {
    // A failed enumeration says nothing about a session that still works.
    if (session_)
        return;
    ConnectionIssue made = ConnectionIssue::from(error);
    // The same failure every round must not make the views redraw every round.
    if (issue_ && issue_->presentsSameAs(made))
        return;
    issue_ = std::move(made);
    emit projectionDidChange();
}

void DeviceSessionController::discoveryRound(const QList<USBMTPDeviceDescriptor>& devices) {
    // An unchanged list is not published again: the views observe it and would rebuild.
    if (devices != availableDevices_) {
        availableDevices_ = devices;
        emit projectionDidChange();
    }

    QSet<quint64> present;
    for (const USBMTPDeviceDescriptor& device : devices)
        present.insert(device.id);
    // A device missing from one successful round loses its mark: with 7 and 9 marked and only 9
    // listed, 9 stays marked and 7 may be tried when it returns. A failed enumeration never gets
    // here and clears nothing.
    attemptedDeviceIDs_.intersect(present);

    // The snapshot names the device during an attempt too, so unplugging it ends the attempt as
    // well as an installed session.
    if (snapshot_.device && !devices.contains(*snapshot_.device))
        disconnect(true);

    // While a dropped session closes, connect would only wait: discovery tries again next round,
    // with the devices of that round, and never replaces a request of the user's that waits.
    if (session_ || connectionFlow_ || closeFlow_ || devices.isEmpty() || !automaticConnectionPolicy_ ||
        !automaticConnectionPolicy_())
        return;
    // At most one device is tried per round. connect marks its id, so with devices 3 and 5 a
    // failed attempt on 3 leaves 5 for a later round instead of repeating 3 forever.
    for (const USBMTPDeviceDescriptor& device : devices) {
        if (!attemptedDeviceIDs_.contains(device.id)) {
            connect(device, false);
            return;
        }
    }
}

// --- Connection attempts ---

void DeviceSessionController::connect(const USBMTPDeviceDescriptor& device, bool requestingRelease) {
    if (session_)
        return;
    if (connectionFlow_ || closeFlow_) {
        // A running attempt of the current token already answers the request. Anything else still
        // running was dropped and only has to end: a Connect pressed meanwhile (a second after
        // Cancel, or Retry while a failed attempt closes its session) would otherwise be lost, so it
        // waits for that end. The last request is the one the user means.
        const bool currentAttempt =
            connectionFlow_ && snapshot_.token && connectionTaskToken_ == snapshot_.token;
        if (!currentAttempt)
            pendingConnection_ = PendingConnection{device, requestingRelease};
        return;
    }
    pendingConnection_.reset();
    // Each attempt takes a fresh number: from epoch 4 the token is 5. A drop raises the epoch
    // again, so a token is not handed out twice.
    const ConnectionToken token{++epoch_};

    issue_.reset();
    lastFailedDevice_.reset();
    emit projectionDidChange();

    attemptedDeviceIDs_.insert(device.id);
    // Whatever an attempt stopped before it could say it was over.
    activity_->report(std::nullopt);
    setSnapshot({Phase::connecting(device.displayName()),
                 token,
                 device,
                 std::nullopt,
                 MTPDeviceProfile::generic,
                 {}});

    auto flow = std::make_shared<OwnedTask>();
    connectionFlow_ = flow;
    connectionTaskToken_ = token;
    flow->run(connectionAttempt(this, connector_, device, requestingRelease, token, flow->token()));
}

void DeviceSessionController::requestInterfaceAndRetry() {
    if (!lastFailedDevice_ || !issue_ || !issue_->canRequestInterfaceRelease)
        return;
    connect(*lastFailedDevice_, true);
}

bool DeviceSessionController::attemptIsCurrent(ConnectionToken token, const std::stop_token& stop) const {
    // Valid only until the attempt installs its session, since an installed session makes it
    // false. The last check of the attempt therefore compares session_ with its own boundary
    // instead.
    return snapshot_.token && *snapshot_.token == token && !session_ && !stop.stop_requested();
}

QCoro::Task<void> DeviceSessionController::connectionAttempt(QPointer<DeviceSessionController> self,
                                                             Connector connector,
                                                             USBMTPDeviceDescriptor device,
                                                             bool requestingRelease, ConnectionToken token,
                                                             std::stop_token stop) {
    co_await NextTurn{};
    if (!self)
        co_return;

    std::shared_ptr<DeviceSessionBoundary> boundary;
    std::exception_ptr failure;
    try {
        auto opening = connector(device, requestingRelease, stop);
        boundary = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    // A connector that returns null without throwing counts as a disconnected device, so the code
    // below can rely on a boundary.
    if (!failure && !boundary)
        failure = std::make_exception_ptr(MTPProtocolError::disconnected());
    if (failure) {
        // No session exists yet, so the null boundary lets finalizeFailedConnection clear the flow
        // itself. A cancellation is passed as a null error and ends in disconnected, with no issue
        // shown.
        if (self)
            self->finalizeFailedConnection(token, nullptr, isCancellation(failure) ? nullptr : failure);
        co_return;
    }
    if (!self || !self->attemptIsCurrent(token, stop)) {
        // The new session belongs to nobody else now. Awaiting its close keeps connectionFlow_ set
        // meanwhile, so a waiting request starts only after the device is released.
        co_await close(self, boundary, token);
        co_return;
    }
    self->setSnapshot({Phase::initializing(), token, device, std::nullopt, MTPDeviceProfile::generic, {}});

    // The three reads come from what the session read when it opened: no check between them.
    struct Opened {
        std::optional<MTPDeviceInfo> deviceInfo;
        MTPDeviceProfile profile;
        QList<MTPStorage> storages;
    };
    std::optional<Opened> opened;
    try {
        auto reading = runOnDevice([boundary] {
            return Opened{boundary->deviceInfo(), boundary->profile(), boundary->storages()};
        });
        opened = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->attemptIsCurrent(token, stop)) {
        co_await close(self, boundary, token);
        co_return;
    }
    if (failure) {
        // The failure is published first and the session closed after it, so the views need not
        // wait for the close.
        self->finalizeFailedConnection(token, boundary, failure);
        co_await close(self, boundary, token);
        co_return;
    }

    // Installed before the snapshot is published, so that a lease with this token already resolves
    // in the slots and in the startup recovery.
    self->session_ = boundary;
    self->setSnapshot(
        {Phase::recovering(), token, device, opened->deviceInfo, opened->profile, opened->storages});

    // The local copy lives across the await, so setStartupRecovery can replace the member while
    // this recovery is still running.
    if (StartupRecovery recovery = self->startupRecovery_) {
        failure = nullptr;
        try {
            auto recovering = recovery(Lease{token, sessionIdentity(boundary.get())}, stop);
            co_await std::move(recovering);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // After a drop during the recovery the token no longer matches and this call changes
            // nothing, but the session still has to be closed below.
            if (self)
                self->finalizeFailedConnection(token, boundary, isCancellation(failure) ? nullptr : failure);
            co_await close(self, boundary, token);
            co_return;
        }
    }

    if (!self || self->session_ != boundary || !self->snapshot_.token || *self->snapshot_.token != token ||
        stop.stop_requested()) {
        co_await close(self, boundary, token);
        co_return;
    }
    // Starts from the current snapshot and not from the values read at opening, so storages
    // replaced through updateStorages during the recovery are kept.
    Snapshot ready = self->snapshot_;
    ready.phase = Phase::ready();
    ready.token = token;
    self->setSnapshot(std::move(ready));
    self->clearConnectionFlow(token);
}

void DeviceSessionController::finalizeFailedConnection(ConnectionToken token,
                                                       std::shared_ptr<DeviceSessionBoundary> boundary,
                                                       std::exception_ptr error) {
    // A different or missing token means a drop has already published its own picture, which this
    // late failure must not overwrite.
    if (snapshot_.token && *snapshot_.token == token) {
        emit invalidated(token, true);
        session_.reset();
        if (error) {
            // Taken before the failed snapshot is published, because that one carries no device.
            // The issue is also set first, so a slot that sees failed can already read the reason.
            lastFailedDevice_ = snapshot_.device;
            issue_ = ConnectionIssue::from(error);
            emit projectionDidChange();
            setSnapshot(
                {Phase::failed(), std::nullopt, std::nullopt, std::nullopt, MTPDeviceProfile::generic, {}});
        } else {
            setSnapshot(Snapshot::disconnected());
        }
    }
    // A session is closed by the attempt itself, which stays set until then: connect waits for
    // it, and so does stop.
    if (!boundary)
        clearConnectionFlow(token);
}

void DeviceSessionController::clearConnectionFlow(ConnectionToken token) {
    // An attempt that ends late must not clear the flow of another one, so only the token's owner
    // gets through.
    if (connectionTaskToken_ != token)
        return;
    connectionFlow_.reset();
    connectionTaskToken_.reset();
    startPendingConnection();
}

void DeviceSessionController::startPendingConnection() {
    // The end of an attempt and the end of a background close both arrive here. The request stays
    // stored while anything else still runs, and the last one to end starts it.
    if (!pendingConnection_ || session_ || connectionFlow_ || closeFlow_)
        return;
    // Moved out into a copy first: connect resets pendingConnection_ and goes on reading the
    // device it was given.
    const PendingConnection next = *std::exchange(pendingConnection_, std::nullopt);
    connect(next.device, next.requestingRelease);
}

QCoro::Task<void> DeviceSessionController::close(QPointer<DeviceSessionController> self,
                                                 std::shared_ptr<DeviceSessionBoundary> boundary,
                                                 ConnectionToken token) {
    // The lambda's own reference keeps the session alive until the close has run, even when the
    // controller has gone.
    auto closing = runOnDevice([boundary] { boundary->close(); });
    co_await std::move(closing);
    if (!self)
        co_return;
    if (self->session_ == boundary)
        self->session_.reset();
    // Clearing comes after the close has returned, since it may start the waiting request at once.
    self->clearConnectionFlow(token);
}

QCoro::Task<void> DeviceSessionController::closeInBackground(QPointer<DeviceSessionController> self,
                                                             std::shared_ptr<DeviceSessionBoundary> boundary,
                                                             ConnectionToken token) {
    co_await NextTurn{};
    auto closing = runOnDevice([boundary] { boundary->close(); });
    co_await std::move(closing);
    // A close task replaced by a later one leaves the fields to that one.
    if (self && self->closeTaskToken_ == token) {
        self->closeFlow_.reset();
        self->closeTaskToken_.reset();
        self->startPendingConnection();
    }
}

void DeviceSessionController::beginClose(std::shared_ptr<DeviceSessionBoundary> boundary,
                                         ConnectionToken token) {
    auto flow = std::make_shared<OwnedTask>();
    closeFlow_ = flow;
    closeTaskToken_ = token;
    flow->run(closeInBackground(this, std::move(boundary), token));
}

// --- Disconnection ---

void DeviceSessionController::disconnect(bool reconnect) {
    // A reconnection also aborts the transport, while a plain disconnect lets the close take its
    // turn. Only stop combines an abort with no reconnection.
    dropConnection(reconnect, reconnect);
}

void DeviceSessionController::dropConnection(bool reconnect, bool abortSession) {
    // A disconnection or a stop comes after the request that waited: that request is over.
    pendingConnection_.reset();
    std::shared_ptr<DeviceSessionBoundary> old = session_;
    std::optional<ConnectionToken> token = snapshot_.token;
    if (!token) {
        if (!connectionFlow_)
            return;
        // A failed attempt that is still closing its session has no token in the snapshot, but the
        // epoch has not moved: epoch 5 rebuilds token 5, which matches connectionTaskToken_. After
        // a drop the epoch is 6, so a second call does not match token 5, finds no session and
        // returns.
        token = ConnectionToken{epoch_};
    }
    if (snapshot_.device) {
        if (reconnect)
            attemptedDeviceIDs_.remove(snapshot_.device->id);
        else
            attemptedDeviceIDs_.insert(snapshot_.device->id);
    }
    // Sent while session_ and the token are still in place, so a listener can resolve its lease
    // one last time.
    emit invalidated(*token, reconnect);
    ++epoch_;
    session_.reset();
    if (connectionFlow_)
        connectionFlow_->requestStop();
    setSnapshot(Snapshot::disconnected());

    // A match means the attempt is still running, perhaps in its recovery with the session
    // installed. Starting a background close here as well would close that session twice.
    if (connectionTaskToken_ == token) {
        // The attempt owns its session and closes it at its next check. At stop it must not wait
        // for the attempt's work on that session either.
        if (old && abortSession && !reconnect)
            old->abort();
        return;
    }
    if (!old)
        return;
    if (abortSession)
        old->abort();
    beginClose(std::move(old), *token);
}

QCoro::Task<void> DeviceSessionController::disconnectIfUnhealthy(Lease lease, std::stop_token token) {
    std::shared_ptr<DeviceSessionBoundary> leased = session(lease);
    if (!leased)
        co_return;
    QPointer<DeviceSessionController> self(this);
    auto asking = runOnDevice([leased] { return leased->isOpen(); });
    const bool open = co_await std::move(asking);
    // Everything is checked again after the await. If the session was replaced while it was being
    // asked, disconnecting now would drop the new one.
    if (open || !self || token.stop_requested() || !self->isCurrent(lease))
        co_return;
    self->disconnect(true);
}

QCoro::Task<void> DeviceSessionController::stop() {
    if (discoveryFlow_) {
        discoveryFlow_->requestStop();
        // Released at once, so isDiscovering turns false and startDiscovery may begin a new loop
        // before the old one has noticed the stop.
        discoveryFlow_.reset();
    }
    // Quitting or sleeping must not wait up to a minute behind a read, or five behind a stalled
    // write, for the close to get its turn: the transport is aborted and the close runs at once.
    dropConnection(false, true);
    auto settling = settled();
    co_await std::move(settling);
}

QCoro::Task<void> DeviceSessionController::settled() {
    QPointer<DeviceSessionController> self(this);
    // The local pointer keeps the task alive while it is awaited, because the attempt clears
    // connectionFlow_ when it ends.
    if (std::shared_ptr<OwnedTask> attempt = connectionFlow_)
        co_await *attempt;
    if (!self)
        co_return;
    // Read only after the attempt has ended, so a close that began in the meantime is awaited too.
    if (std::shared_ptr<OwnedTask> closing = closeFlow_)
        co_await *closing;
}

void DeviceSessionController::injectPresentationSnapshot(const std::optional<USBMTPDeviceDescriptor>& device,
                                                         const std::optional<MTPDeviceInfo>& deviceInfo,
                                                         MTPDeviceProfile profile,
                                                         const QList<MTPStorage>& storages) {
    // A real session or attempt wins over the presentation. The snapshot below has no token, so no
    // lease can be taken on it.
    if (session_ || connectionFlow_)
        return;
    setSnapshot({device ? Phase::ready() : Phase::disconnected(), std::nullopt, device, deviceInfo, profile,
                 storages});
}

} // namespace kestrune
