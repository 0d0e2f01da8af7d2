#pragma once

#include "connection/device_session_controller.h"
#include "session/device_session_boundary.h"

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>
#include <source_location>
#include <vector>

namespace kestrune::testing {

// An interface language store of English only, as every test of this folder starts with.
void useEnglishInterface();

// Runs the event loop until the condition holds, however long a busy machine takes: true then. It
// has no time limit of its own; test_main's watchdog ends a test whose condition never comes and
// names the caller's line. Nothing here waits on a clock: the loop only waits for events, such as
// a worker call coming back.
bool pumpUntil(const std::function<bool()>& condition,
               std::source_location where = std::source_location::current());
// Runs a flow to its end on the event loop; true then (as pumpUntil, no time limit of its own).
bool finish(QCoro::Task<void> flow, std::source_location where = std::source_location::current());

// A door on the main thread: flows that await it stay suspended until it opens.
class Gate {
public:
    void open();
    bool isOpen() const { return open_; }
    int waiting() const { return int(waiters_.size()); }

    auto operator co_await() {
        struct Awaiter {
            Gate& gate;
            bool await_ready() const noexcept { return gate.open_; }
            void await_suspend(std::coroutine_handle<> flow) { gate.waiters_.push_back(flow); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

// A door for worker threads: a blocking call waits in it while it is shut. It starts open.
class ThreadGate {
public:
    void shut();
    void open();
    // Blocks while shut, unless `also` holds (checked again whenever the gate is poked).
    void pass(const std::function<bool()>& also = {});
    void poke();
    bool isWaiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = true;
    int waiting_ = 0;
};

// The controller's pause on a clock that moves only when told to.
class ManualClock {
public:
    DeviceSessionController::Pause pause();
    // Moves the clock and resumes the pauses that are due, in the order they were taken.
    void advance(std::chrono::milliseconds elapsed);
    int pending() const { return int(sleepers_.size()); }
    // The durations asked for, in order.
    const QList<std::chrono::milliseconds>& requested() const { return requested_; }

private:
    struct Sleeper {
        std::chrono::milliseconds due;
        std::coroutine_handle<> flow;
    };
    static QCoro::Task<void> sleep(ManualClock* clock, std::chrono::milliseconds duration);

    std::chrono::milliseconds now_{0};
    std::vector<Sleeper> sleepers_;
    QList<std::chrono::milliseconds> requested_;
};

// A session behind the boundary, without a device. Thread-safe. Its close() can be held back like
// a close queued behind a transfer: then only abort() or opening `closeGate` lets it finish.
class FakeSession final : public DeviceSessionBoundary {
public:
    explicit FakeSession(std::optional<MTPDeviceInfo> deviceInfo = std::nullopt,
                         MTPDeviceProfile profile = MTPDeviceProfile::dbi, QList<MTPStorage> storages = {});

    std::optional<MTPDeviceInfo> deviceInfo() const override { return deviceInfo_; }
    MTPDeviceProfile profile() const override { return profile_; }
    QList<MTPStorage> storages() const override { return storages_; }
    bool isOpen() const override { return open_; }
    void close() noexcept override;
    QList<MTPStorage> refreshStorages(std::stop_token token) override;
    QList<MTPObject> list(quint32 storageID, quint32 parentID, std::stop_token token) override;
    void abort() noexcept override;

    // Marks the session closed, as a failed transaction does.
    void breakDown();
    // From now on an abort does not let a held close finish: only opening the gate does.
    void keepCloseHeldAfterAbort();
    // Closes that have returned.
    int closeCount() const { return closes_; }
    int abortCount() const { return aborts_; }
    bool closing() const { return closeGate.isWaiting(); }

    // Closing waits in it (as behind a busy transaction lock) until opened or aborted.
    ThreadGate closeGate;

private:
    const std::optional<MTPDeviceInfo> deviceInfo_;
    const MTPDeviceProfile profile_;
    const QList<MTPStorage> storages_;
    std::atomic<bool> open_{true};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> abortEndsClose_{true};
    std::atomic<int> closes_{0};
    std::atomic<int> aborts_{0};
};

// USB discovery as the controller sees it: the devices plugged in now, or a failure.
class FakeDiscovery {
public:
    DeviceSessionController::Discovery discovery();

    QList<USBMTPDeviceDescriptor> devices;
    std::exception_ptr failure;
    int rounds = 0;

private:
    QCoro::Task<QList<USBMTPDeviceDescriptor>> round(std::stop_token token);
};

// Opens fake sessions. Attempts can be held at a gate, fail with an error, or hand out one
// session object again.
class FakeConnector {
public:
    DeviceSessionController::Connector connector();

    struct Attempt {
        USBMTPDeviceDescriptor device;
        bool requestingRelease = false;
    };
    QList<Attempt> attempts;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    // Held attempts wait here before they answer.
    bool holdAttempts = false;
    Gate gate;
    // The next attempts fail with it (a CancellationError is a cancelled attempt).
    std::exception_ptr failure;
    // Hands out this session instead of a new one.
    std::shared_ptr<FakeSession> reuse;
    std::function<std::shared_ptr<FakeSession>()> makeSession;

    std::shared_ptr<FakeSession> last() const { return sessions.empty() ? nullptr : sessions.back(); }

private:
    QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(USBMTPDeviceDescriptor device,
                                                             bool requestingRelease, std::stop_token token);
};

// The application's first work on a new session, held at a gate or failing on demand.
class FakeRecovery {
public:
    DeviceSessionController::StartupRecovery recovery();

    QList<DeviceSessionController::Lease> leases;
    bool hold = false;
    Gate gate;
    std::exception_ptr failure;
    // Runs at the start of each recovery, with its lease.
    std::function<void(const DeviceSessionController::Lease&)> during;

private:
    QCoro::Task<void> run(DeviceSessionController::Lease lease, std::stop_token token);
};

USBMTPDeviceDescriptor usbDevice(quint64 id, const QString& productName, quint16 vendorID = 0x057E,
                                 quint16 productID = 0x3000);
MTPDeviceInfo deviceInfoWithSerial(const QString& serialNumber);

// Lets the event loop run until no device worker is busy and no event is left, however long that
// takes; for flows that are not parked at a gate.
void settle(std::source_location where = std::source_location::current());

// How often the controller drops a session while this lives: made at a test's start and gone
// before its end, it leaves out the controller's own stop.
class InvalidationCount {
public:
    explicit InvalidationCount(DeviceSessionController& controller);
    int count() const { return count_; }

private:
    QObject context_;
    int count_ = 0;
};

// Records what the controller emitted, in order.
class ControllerRecorder {
public:
    explicit ControllerRecorder(DeviceSessionController& controller);

    QList<DeviceSessionSnapshot> snapshots;
    QList<ConnectionPhase::Kind> phases() const;
    int projections = 0;
    struct Invalidation {
        ConnectionToken token;
        bool reconnect = false;
        friend bool operator==(const Invalidation&, const Invalidation&) = default;
    };
    QList<Invalidation> invalidations;
    void clear();
};

} // namespace kestrune::testing
