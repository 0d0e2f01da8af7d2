/*
 * Gives connection tests a controllable world on one event loop. The pumping helpers run the loop
 * until a condition holds, a flow ends or nothing is left to do. Fakes for discovery, connecting
 * and recovery hand the controller callables that capture the fake itself, so each fake must
 * outlive the calls made through it. Gates and the manual clock park coroutines and resume them
 * inside open() or advance(), on the caller's stack. ThreadGate instead blocks real threads, and
 * FakeSession uses it to hold back close().
 */
#include "connection/connection_test_support.h"

#include "base/errors.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "connection/run_on_device.h"
#include "testing/test_waits.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

namespace kestrune::testing {

namespace {

// The tests compare the English texts: they run in English whatever the machine's language.
class EnglishInterface : public ::testing::Environment {
public:
    void SetUp() override { useEnglishInterface(); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
};

// Registration happens during static initialization, before the tests run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may.
const auto* const englishInterface = ::testing::AddGlobalTestEnvironment(new EnglishInterface);

} // namespace

void useEnglishInterface() {
    auto store = SettingsStore::inMemory();
    store->setValue(QStringLiteral("language"), QStringLiteral("en"));
    setInterfaceSettingsStore(store);
}

namespace {

bool pumpMarked(std::string_view what, const std::function<bool()>& condition, std::source_location where) {
    // Marks the wait for as long as this object lives, so it has to stay in scope around the loop.
    const WaitingFor waiting(what, where);
    // The condition is tested before any event is processed, so one that already holds returns
    // without running the loop.
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return true;
}

} // namespace

bool pumpUntil(const std::function<bool()>& condition, std::source_location where) {
    return pumpMarked("pumpUntil", condition, where);
}

bool finish(QCoro::Task<void> flow, std::source_location where) {
    auto done = std::make_shared<bool>(false);
    // The flow and the flag are passed as parameters because a coroutine copies or moves those
    // into its frame. Captures would stay in the lambda object, which is gone once this statement
    // ends.
    auto watcher = [](QCoro::Task<void> awaited, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await awaited;
        *flag = true;
    }(std::move(flow), done);
    return pumpMarked(
        "finish", [done] { return *done; }, where);
}

void settle(std::source_location where) {
    const WaitingFor waiting("settle", where);
    int quiet = 0;
    // Asks for three quiet rounds in a row, because handling one event can post another or start a
    // worker. If the third round still finds work, the count falls back to 0 and three more are
    // needed.
    while (quiet < 3) {
        // Read before the events are handled: a worker that finishes during the short wait still
        // makes this round count as busy, so its results get further rounds to arrive.
        const bool busy = deviceWorkerPool()->activeThreadCount() > 0;
        if (busy)
            deviceWorkerPool()->waitForDone(5);
        QCoreApplication::sendPostedEvents();
        const bool worked = QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents);
        quiet = (busy || worked) ? 0 : quiet + 1;
    }
}

// --- Gate ---

void Gate::open() {
    // Set before anything resumes, so a flow that awaits the gate again passes straight through.
    // Swapping the list out keeps the loop valid whatever the resumed flows do to the gate, and no
    // handle is resumed twice.
    open_ = true;
    std::vector<std::coroutine_handle<>> waiting;
    waiting.swap(waiters_);
    for (std::coroutine_handle<> flow : waiting)
        flow.resume();
}

// --- ThreadGate ---

void ThreadGate::shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

void ThreadGate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    wake_.notify_all();
}

// Taking the mutex matters although no field changes: a waiter holds it from testing `also` until
// it sleeps, so the notification cannot fall in between and get lost.
void ThreadGate::poke() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

// The count goes up even when the gate is open, but the lock is not released then, so isWaiting()
// sees only calls that really block. `also` runs with the mutex held and must not call back into
// this gate.
void ThreadGate::pass(const std::function<bool()>& also) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    wake_.wait(lock, [&] { return open_ || (also && also()); });
    --waiting_;
}

bool ThreadGate::isWaiting() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
}

// --- ManualClock ---

DeviceSessionController::Pause ManualClock::pause() {
    // The stop token is ignored: only advance() ends a pause.
    return [this](std::chrono::milliseconds duration, std::stop_token) { return sleep(this, duration); };
}

QCoro::Task<void> ManualClock::sleep(ManualClock* clock, std::chrono::milliseconds duration) {
    struct Awaiter {
        ManualClock* clock;
        std::chrono::milliseconds due;
        // A pause of zero also suspends, and waits for the next advance().
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> flow) { clock->sleepers_.push_back({due, flow}); }
        void await_resume() const noexcept {}
    };
    clock->requested_.append(duration);
    // Due times are absolute: a 50 ms pause taken at 100 ms is due at 150 ms.
    co_await Awaiter{clock, clock->now_ + duration};
}

void ManualClock::advance(std::chrono::milliseconds elapsed) {
    now_ += elapsed;
    // Due flows are collected first and resumed after the scan, because a resumed flow may pause
    // again and append to the list being scanned. Such a new pause waits for a later call, even if
    // its duration is zero. With pauses due at 100 and 300 ms, advancing from 0 to 200 resumes the
    // first and keeps the second.
    std::vector<std::coroutine_handle<>> due;
    for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        if (it->due <= now_) {
            due.push_back(it->flow);
            it = sleepers_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::coroutine_handle<> flow : due)
        flow.resume();
}

// --- FakeSession ---

FakeSession::FakeSession(std::optional<MTPDeviceInfo> deviceInfo, MTPDeviceProfile profile,
                         QList<MTPStorage> storages)
    : deviceInfo_(std::move(deviceInfo))
    , profile_(profile)
    , storages_(std::move(storages)) {}

void FakeSession::close() noexcept {
    // Only the closing thread blocks here. The session still reports itself open while held,
    // unless abort() or breakDown() has cleared that.
    closeGate.pass([this] { return abortEndsClose_ && aborted_; });
    open_ = false;
    ++closes_;
}

void FakeSession::breakDown() {
    open_ = false;
}

void FakeSession::keepCloseHeldAfterAbort() {
    abortEndsClose_ = false;
}

void FakeSession::abort() noexcept {
    // Must be set before the poke, since the held close() rechecks this flag when it wakes.
    aborted_ = true;
    open_ = false;
    ++aborts_;
    closeGate.poke();
}

QList<MTPStorage> FakeSession::refreshStorages(std::stop_token token) {
    checkCancellation(token);
    return storages_;
}

QList<MTPObject> FakeSession::list(quint32, quint32, std::stop_token token) {
    checkCancellation(token);
    return {};
}

// --- FakeDiscovery ---

DeviceSessionController::Discovery FakeDiscovery::discovery() {
    return [this](std::stop_token token) { return round(std::move(token)); };
}

QCoro::Task<QList<USBMTPDeviceDescriptor>> FakeDiscovery::round(std::stop_token) {
    // Counted before the failure is thrown, so failed rounds are included.
    ++rounds;
    if (failure)
        std::rethrow_exception(failure);
    // A copy: GCC 12 moves a member named in co_return.
    QList<USBMTPDeviceDescriptor> found = devices;
    co_return found;
}

// --- FakeConnector ---

DeviceSessionController::Connector FakeConnector::connector() {
    return [this](USBMTPDeviceDescriptor device, bool requestingRelease, std::stop_token token) {
        return open(std::move(device), requestingRelease, std::move(token));
    };
}

QCoro::Task<std::shared_ptr<DeviceSessionBoundary>>
FakeConnector::open(USBMTPDeviceDescriptor device, bool requestingRelease, std::stop_token) {
    // Recorded before the gate, so a test can see an attempt that is still held. The failure is
    // read after it, so a test may set the outcome while the attempt waits.
    attempts.append({device, requestingRelease});
    if (holdAttempts)
        co_await gate;
    if (failure)
        std::rethrow_exception(failure);
    // A session to reuse wins over makeSession, which wins over a default session with serial
    // SN-1. A reused session is listed again on each attempt.
    std::shared_ptr<FakeSession> session = reuse;
    if (!session)
        session = makeSession ? makeSession()
                              : std::make_shared<FakeSession>(deviceInfoWithSerial(QStringLiteral("SN-1")));
    sessions.push_back(session);
    co_return session;
}

// --- FakeRecovery ---

DeviceSessionController::StartupRecovery FakeRecovery::recovery() {
    return [this](DeviceSessionController::Lease lease, std::stop_token token) {
        return run(lease, std::move(token));
    };
}

QCoro::Task<void> FakeRecovery::run(DeviceSessionController::Lease lease, std::stop_token token) {
    leases.append(lease);
    if (during)
        during(lease);
    if (hold)
        co_await gate;
    // Checked after the gate, so a stop requested while the recovery was held is noticed before
    // the configured failure.
    checkCancellation(token);
    if (failure)
        std::rethrow_exception(failure);
}

// --- helpers ---

USBMTPDeviceDescriptor usbDevice(quint64 id, const QString& productName, quint16 vendorID,
                                 quint16 productID) {
    return {id, vendorID, productID, productName, QStringLiteral("Nintendo")};
}

MTPDeviceInfo deviceInfoWithSerial(const QString& serialNumber) {
    MTPDeviceInfo info;
    info.manufacturer = QStringLiteral("Nintendo");
    info.model = QStringLiteral("Switch");
    info.serialNumber = serialNumber;
    return info;
}

// These connections have no context object and write into the recorder, so it must stay alive for
// as long as the controller can emit.
ControllerRecorder::ControllerRecorder(DeviceSessionController& controller) {
    QObject::connect(&controller, &DeviceSessionController::snapshotDidChange,
                     [this](const DeviceSessionSnapshot& snapshot) { snapshots.append(snapshot); });
    QObject::connect(&controller, &DeviceSessionController::projectionDidChange, [this] { ++projections; });
    QObject::connect(&controller, &DeviceSessionController::invalidated,
                     [this](ConnectionToken token, bool reconnect) {
                         invalidations.append({token, reconnect});
                     });
}

QList<ConnectionPhase::Kind> ControllerRecorder::phases() const {
    QList<ConnectionPhase::Kind> kinds;
    for (const DeviceSessionSnapshot& snapshot : snapshots)
        kinds.append(snapshot.phase.kind());
    return kinds;
}

void ControllerRecorder::clear() {
    snapshots.clear();
    projections = 0;
    invalidations.clear();
}

InvalidationCount::InvalidationCount(DeviceSessionController& controller) {
    // The context member ends this connection when the counter is destroyed, so the controller may
    // safely emit afterwards.
    QObject::connect(&controller, &DeviceSessionController::invalidated, &context_, [this] { ++count_; });
}

} // namespace kestrune::testing
