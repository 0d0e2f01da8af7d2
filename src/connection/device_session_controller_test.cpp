/*
 * Tests the DeviceSessionController state machine on fakes for discovery, connector, sessions and
 * startup recovery. Gates in the fakes hold a flow at a chosen point, such as an open, a recovery
 * or a close; the test then acts on the controller, opens the gates and checks what was published.
 * A recorder collects snapshots, invalidations and projection changes, and tests clear it to look
 * at one step alone. A manual clock drives discovery, so rounds happen only on demand. Teardown
 * opens the gates and lets the flows run out, which tables of cases also rely on between their
 * runs.
 */
#include "base/errors.h"
#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "testing/test_waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectionPhase::Kind;
using ::testing::ElementsAre;

// The ids differ, so the controller can tell the devices apart, and the name is what the
// connecting phase carries. Where both are listed, deviceA comes first and is the one discovery
// picks.
const USBMTPDeviceDescriptor deviceA = usbDevice(1, QStringLiteral("Switch A"));
const USBMTPDeviceDescriptor deviceB = usbDevice(2, QStringLiteral("Switch B"));

// Waits until no device worker runs, without handling an event: what a worker finished is posted
// to the main thread and waits there.
void waitForDeviceWorkers(std::source_location where = std::source_location::current()) {
    const WaitingFor waiting("device workers", where);
    // Each call waits at most 5 ms and returns false while a worker runs, so the loop ends only
    // when the pool is idle.
    while (!deviceWorkerPool()->waitForDone(5)) {
    }
}

// One turn of the main thread after the device workers are done: it handles what is posted now,
// and what that posts waits for the next turn. Steps a flow through its awaits one at a time.
void oneTurn(std::source_location where = std::source_location::current()) {
    // Hands on its own caller's place; left to the default argument, the wait would be reported at
    // this line.
    waitForDeviceWorkers(where);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

MTPStorage storage(quint32 id, const QString& description) {
    MTPStorage made;
    made.id = id;
    made.description = description;
    return made;
}

// A controller on fake discovery, connector and startup recovery, paced by a manual clock.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    // The controller is destroyed without stop(), while flows may still be parked at a gate or on
    // the clock. The gates are opened only afterwards, so a flow let go here no longer has a
    // controller to act on.
    void TearDown() override {
        // Let every parked flow run out so that nothing of this test reaches the next one.
        controller.reset();
        for (const auto& session : connector.sessions)
            session->closeGate.open();
        connector.gate.open();
        recovery.gate.open();
        // Much longer than the 1500 ms discovery pause, so a parked round is released too.
        clock.advance(1h);
        settle();
    }

    // The options refer to the fixture's fakes, so a test can still set a failure, a hold or a
    // device list after this call. With withRecovery false the startup recovery stays empty.
    void make(bool withRecovery = true) {
        DeviceSessionController::Options options;
        options.connector = connector.connector();
        options.discovery = discovery.discovery();
        // Reads the flag each time the controller asks, so a test can switch automatic connection
        // off after make().
        options.automaticConnectionPolicy = [this] { return connectAutomatically; };
        if (withRecovery)
            options.startupRecovery = recovery.recovery();
        options.pause = clock.pause();
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        recorder = std::make_unique<ControllerRecorder>(*controller);
    }

    Kind phase() const { return controller->snapshot().phase.kind(); }

    // A fresh controller, connector and recovery for one case of a table.
    void remake() {
        // The teardown comes first because parked flows still use the old connector and recovery.
        // Discovery and the clock are kept, so the number of rounds goes on counting across cases,
        // while attempts and sessions start again from none.
        TearDown();
        connector = {};
        recovery = {};
        make();
    }
    // The connection screen's Cancel: the device stays alone until the user connects it again.
    void cancel() { controller->disconnect(false); }
    // Lets go whatever a case held back: the connector, the recovery and every close.
    void releaseAll() {
        // Reaches only the sessions that exist now. One made later by holdTheFirstClose() is not
        // held anyway, since by then the list is no longer empty.
        connector.gate.open();
        recovery.gate.open();
        for (const auto& session : connector.sessions)
            session->closeGate.open();
    }
    // The first session the connector makes waits in its close until released.
    void holdTheFirstClose() {
        // The maker runs before its session joins the list, so an empty list means that this is
        // the first one. Later sessions keep an open gate, which lets the attempt after a press
        // run through.
        connector.makeSession = [this] {
            auto session = std::make_shared<FakeSession>(deviceInfoWithSerial(QStringLiteral("SN-1")));
            if (connector.sessions.empty())
                session->closeGate.shut();
            return session;
        };
    }
    void holdTheConnector() {
        connector.holdAttempts = true;
        controller->connect(deviceA, false);
        // Returns only once the attempt is parked inside the connector, so a Cancel that follows
        // meets an open in progress.
        ASSERT_TRUE(pumpUntil([&] { return connector.gate.waiting() == 1; }));
    }
    // After a press that followed one cancelled attempt: the one new attempt it started, now ready
    // on the connector's last session, with every earlier session closed. False, with a failure,
    // when the press was dropped. The cancelled attempt reaches the connector too, however early
    // its stop came.
    bool pressEndedConnected() {
        settle();
        // Two is the cancelled attempt plus the one from the press. A lost press leaves 1 and is
        // reported as 0 started; a press that acted twice would give 3.
        if (connector.attempts.size() != 2) {
            ADD_FAILURE() << "the press started " << connector.attempts.size() - 1 << " attempts";
            return false;
        }
        if (phase() != Kind::ready) {
            ADD_FAILURE() << "phase " << int(phase()) << " after the press";
            return false;
        }
        const auto lease = controller->capturedLease();
        EXPECT_TRUE(lease && controller->session(*lease) == connector.last());
        // Exactly one close is expected: 0 would be a leaked session, 2 a close by two owners.
        // Writing i + 1 leaves out the last session, the one now in use.
        for (std::size_t i = 0; i + 1 < connector.sessions.size(); ++i)
            EXPECT_EQ(connector.sessions[i]->closeCount(), 1) << "session " << i;
        return true;
    }

    // Starts the loop and lets its first round run.
    void startDiscovery() {
        // The count is compared with its value before the start, since it is not reset between the
        // cases of a table.
        const int before = discovery.rounds;
        controller->startDiscovery();
        // Waiting for the pending pause as well makes sure that the loop is parked on the clock;
        // otherwise the next advance would have nothing to wake.
        ASSERT_TRUE(pumpUntil([&] { return discovery.rounds == before + 1 && clock.pending() == 1; }));
    }
    // The count is checked straight after the advance without pumping, so a round has to start
    // within the clock's own call. This needs the loop to be parked in its pause already.
    void nextRound() {
        const int before = discovery.rounds;
        clock.advance(DeviceSessionController::discoveryInterval);
        ASSERT_EQ(discovery.rounds, before + 1);
    }
    void waitFor(Kind kind) {
        ASSERT_TRUE(pumpUntil([&] { return phase() == kind; }))
            << "phase " << int(phase()) << " instead of " << int(kind);
    }
    // Connects by an explicit call and without discovery, so no round interferes with the test.
    // The settle() lets what follows the ready phase finish before the test acts.
    void connectReady(const USBMTPDeviceDescriptor& device = deviceA) {
        controller->connect(device, false);
        waitFor(Kind::ready);
        settle();
    }

    // Tests change its device list or failure between rounds; the next round sees the new value.
    FakeDiscovery discovery;
    FakeConnector connector;
    FakeRecovery recovery;
    ManualClock clock;
    bool connectAutomatically = true;
    // Declared after the fakes and the clock its options refer to, so it is destroyed before them.
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<ControllerRecorder> recorder;
};

TEST_F(ControllerTest, AFreshControllerPublishesNothingAndLeasesNothing) {
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    EXPECT_TRUE(controller->availableDevices().isEmpty());
    EXPECT_FALSE(controller->issue());
    EXPECT_FALSE(controller->lastFailedDevice());
    EXPECT_FALSE(controller->capturedLease());

    // The connecting phase is told apart by its name.
    EXPECT_EQ(ConnectionPhase::connecting(QStringLiteral("A")),
              ConnectionPhase::connecting(QStringLiteral("A")));
    EXPECT_NE(ConnectionPhase::connecting(QStringLiteral("A")),
              ConnectionPhase::connecting(QStringLiteral("B")));
}

// The first attempt is held in the connector while two more rounds run. Neither may start deviceB
// or take a new token, which shows that a running attempt blocks discovery from connecting.
TEST_F(ControllerTest, DiscoveryConnectsTheFirstDeviceAndNothingElseWhileItRuns) {
    discovery.devices = {deviceA, deviceB};
    connector.holdAttempts = true;
    startDiscovery();

    // Checked without pumping: the round publishes the connecting phase and its token before the
    // connector has been reached.
    EXPECT_EQ(controller->snapshot().phase, ConnectionPhase::connecting(QStringLiteral("Switch A")));
    EXPECT_EQ(controller->snapshot().token, ConnectionToken{1});
    ASSERT_TRUE(pumpUntil([&] { return connector.attempts.size() == 1; }));
    nextRound();
    nextRound();
    EXPECT_EQ(connector.attempts.size(), 1);
    EXPECT_EQ(controller->snapshot().token, ConnectionToken{1});
    EXPECT_EQ(connector.attempts[0].device, deviceA);
    EXPECT_FALSE(connector.attempts[0].requestingRelease);

    connector.gate.open();
    waitFor(Kind::ready);
    EXPECT_THAT(recorder->phases(), ElementsAre(Kind::discovering, Kind::connecting, Kind::initializing,
                                                Kind::recovering, Kind::ready));
    const auto lease = controller->capturedLease();
    ASSERT_TRUE(lease);
    // The lease carries the token the attempt took at its start, so the token does not change
    // between connecting and ready.
    EXPECT_EQ(lease->token, ConnectionToken{1});
    EXPECT_EQ(controller->session(*lease), connector.last());
    EXPECT_EQ(controller->snapshot().deviceInfo, deviceInfoWithSerial(QStringLiteral("SN-1")));
    EXPECT_EQ(controller->snapshot().profile, MTPDeviceProfile::dbi);
    EXPECT_FALSE(controller->isConnecting());
    // Every pause is the discovery interval, whatever the round did.
    for (auto pause : clock.requested())
        EXPECT_EQ(pause, 1500ms);
}

// While the startup recovery runs, the general capturedLease() gives nothing, but the lease handed
// to the recovery already opens the session and may update the storages.
TEST_F(ControllerTest, DuringRecoveryOnlyTheRecoveryLeaseReachesTheSession) {
    recovery.hold = true;
    const QList<MTPStorage> refreshed{storage(7, QStringLiteral("SD Card"))};
    controller->connect(deviceA, false);
    waitFor(Kind::recovering);
    ASSERT_EQ(recovery.leases.size(), 1);
    const auto lease = recovery.leases[0];

    EXPECT_FALSE(controller->capturedLease());
    EXPECT_EQ(controller->session(lease), connector.last());

    // A copy, because the controller's own snapshot changes with the update below.
    const DeviceSessionSnapshot before = controller->snapshot();
    recorder->clear();
    controller->updateStorages(refreshed, lease);
    ASSERT_EQ(recorder->snapshots.size(), 1);
    // Everything but the storages has to stay as it was, the recovering phase included.
    DeviceSessionSnapshot expected = before;
    expected.storages = refreshed;
    EXPECT_EQ(recorder->snapshots[0], expected);

    recovery.gate.open();
    waitFor(Kind::ready);
    // The list the recovery refreshed must survive the change to ready and not be replaced by the
    // one read earlier.
    EXPECT_EQ(controller->snapshot().storages, refreshed);
    EXPECT_EQ(controller->capturedLease(), lease);
}

TEST_F(ControllerTest, ALeaseDiesWithItsConnectionEvenWhenTheSessionObjectComesBack) {
    // The connector hands out the same object for both connections, so the session id is equal and
    // only the token can tell the two leases apart.
    connector.reuse = std::make_shared<FakeSession>(deviceInfoWithSerial(QStringLiteral("SN-1")));
    connectReady();
    const auto first = *controller->capturedLease();

    controller->disconnect(true);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));
    connectReady();
    const auto second = *controller->capturedLease();
    EXPECT_EQ(second.sessionID, first.sessionID);
    EXPECT_NE(second.token, first.token);

    EXPECT_EQ(controller->session(first), nullptr);
    recorder->clear();
    // An update through the old lease must leave no trace, although the session object it named is
    // in use again.
    controller->updateStorages({storage(9, QString())}, first);
    EXPECT_TRUE(recorder->snapshots.isEmpty());
    EXPECT_EQ(controller->session(second), connector.reuse);
}

// One failed attempt marks the device as attempted. Rounds that still list it do nothing, a round
// without it forgets the mark, and its return then counts as a new device.
TEST_F(ControllerTest, AFailedDeviceWaitsUntilItIsPluggedInAgain) {
    discovery.devices = {deviceA};
    connector.failure =
        std::make_exception_ptr(MTPProtocolError::interfaceBusy(QStringLiteral("held by gvfs")));
    startDiscovery();
    waitFor(Kind::failed);

    // The failed snapshot keeps neither token nor device; the token is found only in the
    // invalidation and the device only in lastFailedDevice().
    EXPECT_EQ(controller->snapshot(), (DeviceSessionSnapshot{ConnectionPhase::failed(),
                                                             std::nullopt,
                                                             std::nullopt,
                                                             std::nullopt,
                                                             MTPDeviceProfile::generic,
                                                             {}}));
    ASSERT_TRUE(controller->issue());
    EXPECT_EQ(controller->issue()->title, QStringLiteral("USB Interface Is Busy"));
    EXPECT_TRUE(controller->issue()->canRequestInterfaceRelease);
    EXPECT_EQ(controller->lastFailedDevice(), deviceA);
    EXPECT_THAT(recorder->invalidations,
                ElementsAre(ControllerRecorder::Invalidation{ConnectionToken{1}, true}));

    // The device is still listed in this round, so only the mark keeps it from being tried again.
    nextRound();
    EXPECT_FALSE(controller->isConnecting());

    discovery.devices = {};
    nextRound();
    EXPECT_TRUE(controller->attemptedDeviceIDs().isEmpty());

    // Cleared before the device returns, so the second attempt can succeed.
    connector.failure = nullptr;
    discovery.devices = {deviceA};
    nextRound();
    ASSERT_TRUE(pumpUntil([&] { return connector.attempts.size() == 2; }));
    // The new attempt clears what the failure left.
    EXPECT_FALSE(controller->issue());
    EXPECT_FALSE(controller->lastFailedDevice());
    waitFor(Kind::ready);
}

// Three states are tried in turn: no issue, an issue without the offer, and one with it. The
// number of attempts goes 0, 1, 2 and then 3, the last being the only one the retry itself
// started.
TEST_F(ControllerTest, RetryingWithInterfaceReleaseNeedsAnIssueThatOffersIt) {
    controller->requestInterfaceAndRetry();
    EXPECT_FALSE(controller->isConnecting());
    EXPECT_TRUE(connector.attempts.isEmpty());

    // A failure whose issue does not offer the release.
    connector.failure = std::make_exception_ptr(MTPProtocolError::transport(QStringLiteral("stalled")));
    controller->connect(deviceA, false);
    waitFor(Kind::failed);
    ASSERT_TRUE(controller->issue());
    ASSERT_FALSE(controller->issue()->canRequestInterfaceRelease);
    controller->requestInterfaceAndRetry();
    EXPECT_EQ(connector.attempts.size(), 1);

    connector.failure =
        std::make_exception_ptr(MTPProtocolError::interfaceBusy(QStringLiteral("held by gvfs")));
    controller->connect(deviceA, false);
    waitFor(Kind::failed);
    ASSERT_TRUE(controller->issue()->canRequestInterfaceRelease);
    connector.failure = nullptr;
    controller->requestInterfaceAndRetry();
    ASSERT_TRUE(pumpUntil([&] { return connector.attempts.size() == 3; }));
    EXPECT_EQ(connector.attempts.last().device, deviceA);
    // The retry takes the failed device from the controller and sets the release flag, which the
    // plain connects above left false.
    EXPECT_TRUE(connector.attempts.last().requestingRelease);
    waitFor(Kind::ready);
}

TEST_F(ControllerTest, OnlyADisconnectionWithReconnectLetsDiscoveryConnectTheDeviceAgain) {
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "by the user");
        // Starts each case on a new controller; the old sessions and attempts are cleared only
        // after the teardown has let their flows run out.
        TearDown();
        connector.sessions.clear();
        connector.attempts.clear();
        make();
        discovery.devices = {deviceA};
        startDiscovery();
        waitFor(Kind::ready);
        const auto session = connector.last();
        // Copied before the disconnect, which removes it from the snapshot.
        const ConnectionToken token = *controller->snapshot().token;

        controller->disconnect(reconnect);
        EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
        EXPECT_EQ(recorder->invalidations.last(), (ControllerRecorder::Invalidation{token, reconnect}));
        // Only a transport failure aborts: the user's disconnect closes the session in turn.
        EXPECT_EQ(session->abortCount(), reconnect ? 1 : 0);
        ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));
        EXPECT_EQ(session->closeCount(), 1);

        nextRound();
        // The same round gives opposite results: with reconnect the device may be tried again at
        // once, without it the device stays marked although it is still listed.
        EXPECT_EQ(controller->isConnecting(), reconnect);
    }
}

// One round finds deviceA gone and drops its session, but may not yet connect deviceB, because the
// old session is still closing. The replacement is connected by the first round after the close.
TEST_F(ControllerTest, AVanishedDeviceIsDroppedAndItsReplacementWaitsForTheClose) {
    discovery.devices = {deviceA};
    startDiscovery();
    waitFor(Kind::ready);
    const auto session = connector.last();
    // The close queues behind work the abort does not end at once.
    session->keepCloseHeldAfterAbort();
    session->closeGate.shut();

    discovery.devices = {deviceB};
    nextRound();
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    EXPECT_TRUE(recorder->invalidations.last().reconnect);
    EXPECT_EQ(session->abortCount(), 1);
    EXPECT_TRUE(controller->isClosing());
    EXPECT_FALSE(controller->isConnecting());
    // Marking deviceB here would make later rounds pass over it, and it would never be connected.
    EXPECT_FALSE(controller->attemptedDeviceIDs().contains(deviceB.id));

    // A second round during the same close must hold back as well.
    nextRound();
    EXPECT_FALSE(controller->isConnecting());

    session->closeGate.open();
    ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));
    nextRound();
    ASSERT_TRUE(pumpUntil([&] { return connector.attempts.size() == 2; }));
    EXPECT_EQ(connector.attempts[1].device, deviceB);
    waitFor(Kind::ready);
}

// The attempt is parked either in the connector, before a session exists, or in the recovery, when
// it already owns one. In both cases the disconnect only publishes, and the attempt closes the
// session itself once it is let go.
TEST_F(ControllerTest, ADisconnectionDuringAnAttemptLeavesTheAttemptToCloseItsSession) {
    struct Case {
        const char* name;
        // True parks the attempt in the connector, false in the startup recovery.
        bool holdConnector;
        bool reconnect;
    };
    for (const Case& c : {Case{"while connecting", true, true}, Case{"while recovering", false, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        connector = {};
        recovery = {};
        make();
        connector.holdAttempts = c.holdConnector;
        recovery.hold = !c.holdConnector;
        controller->connect(deviceA, false);
        if (c.holdConnector)
            ASSERT_TRUE(pumpUntil([&] { return connector.gate.waiting() == 1; }));
        else
            waitFor(Kind::recovering);

        controller->disconnect(c.reconnect);
        EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
        EXPECT_EQ(recorder->invalidations.last().token, ConnectionToken{1});
        // The snapshot already says disconnected while the attempt still runs, so isConnecting()
        // and the phase have to be read separately.
        EXPECT_TRUE(controller->isConnecting());
        // Cleared after the disconnect has been recorded, so what is found below could only come
        // from the stale attempt.
        recorder->clear();

        connector.gate.open();
        recovery.gate.open();
        ASSERT_TRUE(pumpUntil([&] { return !controller->isConnecting(); }));
        settle();
        ASSERT_EQ(connector.sessions.size(), 1);
        EXPECT_EQ(connector.last()->closeCount(), 1);
        // Nothing of the stale attempt is published: no phase, no failure, no issue.
        EXPECT_TRUE(recorder->snapshots.isEmpty());
        EXPECT_EQ(recorder->projections, 0);
        EXPECT_FALSE(controller->issue());
        EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    }
}

TEST_F(ControllerTest, AFailedRecoveryFailsAtOnceAndBlocksConnectUntilItsSessionClosed) {
    recovery.failure = std::make_exception_ptr(MTPProtocolError::transport(QStringLiteral("pipe stalled")));
    connector.makeSession = [] {
        // The shut gate keeps the close from ending, so the time between the published failure and
        // the end of the close can be observed.
        auto session = std::make_shared<FakeSession>();
        session->closeGate.shut();
        return session;
    };
    controller->connect(deviceA, false);
    waitFor(Kind::failed);
    ASSERT_TRUE(controller->issue());
    EXPECT_EQ(controller->issue()->title, QStringLiteral("Could Not Connect"));
    EXPECT_EQ(controller->issue()->message,
              MTPProtocolError::transport(QStringLiteral("pipe stalled")).errorDescription());
    EXPECT_EQ(controller->lastFailedDevice(), deviceA);
    // The recovery's lease is dead as soon as the failure is published, even though its session is
    // not closed yet.
    EXPECT_FALSE(controller->session(recovery.leases[0]));

    ASSERT_TRUE(pumpUntil([&] { return connector.last()->closing(); }));
    // Both are reset before the Retry, so that its attempt recovers normally and gets the
    // connector's default session.
    recovery.failure = nullptr;
    connector.makeSession = nullptr;
    // A Retry meanwhile waits for that close: nothing starts and nothing is published before it.
    recorder->clear();
    controller->connect(deviceA, false);
    EXPECT_EQ(connector.attempts.size(), 1);
    EXPECT_EQ(phase(), Kind::failed);
    EXPECT_TRUE(recorder->snapshots.isEmpty());

    connector.last()->closeGate.open();
    waitFor(Kind::ready);
    EXPECT_EQ(connector.attempts.size(), 2);
}

// A cancellation thrown by the connector is not a failure: it ends in the disconnected snapshot,
// with no issue and no failed device, but the token is still invalidated once.
TEST_F(ControllerTest, ACancelledConnectorEndsDisconnectedWithoutAnIssue) {
    connector.failure = std::make_exception_ptr(CancellationError{});
    controller->connect(deviceA, false);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isConnecting(); }));
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    EXPECT_FALSE(controller->issue());
    EXPECT_FALSE(controller->lastFailedDevice());
    EXPECT_THAT(recorder->invalidations,
                ElementsAre(ControllerRecorder::Invalidation{ConnectionToken{1}, true}));
}

// The controller builds none of its collaborators: given none, discovery finds nothing, nothing
// connects on its own, and an attempt fails as with a device that is gone.
TEST(ControllerWithoutCollaborators, FindsNothingConnectsNothingAndFailsAnAttempt) {
    ManualClock clock;
    DeviceSessionController::Options options;
    // Only the pause is given; discovery, connector, policy and recovery stay empty.
    options.pause = clock.pause();
    DeviceSessionController controller(std::move(options));
    controller.startDiscovery();
    ASSERT_TRUE(pumpUntil([&] { return clock.pending() == 1; })) << "one round ran and waits for the next";
    EXPECT_TRUE(controller.availableDevices().isEmpty());
    EXPECT_EQ(controller.snapshot().phase.kind(), Kind::discovering);

    controller.connect(deviceA, false);
    ASSERT_TRUE(pumpUntil([&] { return !controller.isConnecting(); }));
    EXPECT_EQ(controller.snapshot().phase.kind(), Kind::failed);
    EXPECT_EQ(controller.lastFailedDevice(), deviceA);
    ASSERT_TRUE(finish(controller.stop()));
    // Releases what is still parked on the local clock before the clock goes out of scope.
    clock.advance(1h);
}

TEST_F(ControllerTest, StopAbortsASessionStuckInATransferAndReturnsOnceItIsClosed) {
    discovery.devices = {deviceA};
    startDiscovery();
    waitFor(Kind::ready);
    const auto session = connector.last();
    // Its close would wait behind a transfer that only an abort ends.
    session->closeGate.shut();

    // The test never opens the close gate itself, so stop() can return only because its abort lets
    // the close through.
    ASSERT_TRUE(finish(controller->stop()));
    EXPECT_EQ(session->abortCount(), 1);
    EXPECT_EQ(session->closeCount(), 1);
    EXPECT_FALSE(controller->isClosing());
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    EXPECT_FALSE(recorder->invalidations.last().reconnect);
    // A stop counts like a disconnect by the user: the device stays marked as attempted.
    EXPECT_TRUE(controller->attemptedDeviceIDs().contains(deviceA.id));

    // Discovery is over.
    EXPECT_FALSE(controller->isDiscovering());
    // An hour holds 2400 pauses of 1500 ms, so a loop that was still alive would show up in the
    // count.
    const int rounds = discovery.rounds;
    clock.advance(1h);
    EXPECT_EQ(discovery.rounds, rounds);
}

TEST_F(ControllerTest, StopWaitsForTheCancelledAttempt) {
    connector.holdAttempts = true;
    controller->connect(deviceA, false);
    ASSERT_TRUE(pumpUntil([&] { return connector.gate.waiting() == 1; }));

    bool stopped = false;
    // The values are passed as parameters because they are copied into the coroutine frame;
    // captures would be gone with the temporary lambda while stop() is still being awaited.
    auto stopping = [](DeviceSessionController* controller, bool* stopped) -> QCoro::Task<void> {
        co_await controller->stop();
        *stopped = true;
    }(controller.get(), &stopped);
    settle();
    // Everything else has settled, so only the held connector keeps stop() from returning,
    // although the snapshot is already disconnected.
    EXPECT_FALSE(stopped);
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());

    connector.gate.open();
    ASSERT_TRUE(pumpUntil([&] { return stopped; }));
    // The connector delivered a session after the stop; the cancelled attempt has to close it, and
    // only once.
    EXPECT_EQ(connector.last()->closeCount(), 1);
    EXPECT_FALSE(controller->isConnecting());
}

TEST_F(ControllerTest, StopDuringRecoveryReturnsOnceTheAttemptClosedItsSession) {
    recovery.hold = true;
    // The close stays held even after the abort, so the test can tell the moment of the abort from
    // the end of the close.
    connector.makeSession = [] {
        auto session = std::make_shared<FakeSession>();
        session->closeGate.shut();
        session->keepCloseHeldAfterAbort();
        return session;
    };
    controller->connect(deviceA, false);
    waitFor(Kind::recovering);

    bool stopped = false;
    auto stopping = [](DeviceSessionController* controller, bool* stopped) -> QCoro::Task<void> {
        co_await controller->stop();
        *stopped = true;
    }(controller.get(), &stopped);
    // The attempt owns its session; at stop its transport is aborted all the same.
    EXPECT_EQ(connector.last()->abortCount(), 1);
    recovery.gate.open();
    ASSERT_TRUE(pumpUntil([&] { return connector.last()->closing(); }));
    // The recovery is over and the close has begun, but stop() must wait until the close has
    // returned.
    EXPECT_FALSE(stopped);

    connector.last()->closeGate.open();
    ASSERT_TRUE(pumpUntil([&] { return stopped; }));
    EXPECT_EQ(connector.last()->closeCount(), 1);
    EXPECT_FALSE(controller->isConnecting());
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
}

// With nothing to drop, no token is invalidated and no snapshot goes out, so the phase stays at
// discovering although the loop has ended. isDiscovering() is what tells whether it runs.
TEST_F(ControllerTest, StopWithoutSessionOrAttemptOnlyEndsDiscovery) {
    startDiscovery();
    recorder->clear();
    ASSERT_TRUE(finish(controller->stop()));
    EXPECT_TRUE(recorder->snapshots.isEmpty());
    EXPECT_TRUE(recorder->invalidations.isEmpty());
    EXPECT_EQ(phase(), Kind::discovering);
    EXPECT_FALSE(controller->isDiscovering());
}

TEST_F(ControllerTest, DiscoveryPublishesOnlyWhatChanged) {
    // Switched off before the first round, so the rounds below change only the device list and the
    // issue.
    connectAutomatically = false;
    discovery.devices = {deviceA};
    startDiscovery();
    EXPECT_EQ(controller->availableDevices(), QList{deviceA});
    // From here the count goes 1, 1 for the same list, 2 for a second device, 3 for a failure, 3
    // while that failure stays, and 4 when another failure replaces it.
    EXPECT_EQ(recorder->projections, 1);

    nextRound();
    EXPECT_EQ(recorder->projections, 1);

    discovery.devices = {deviceA, deviceB};
    nextRound();
    EXPECT_EQ(recorder->projections, 2);

    // A failing enumeration is an issue while no session exists, published once while it stays.
    discovery.failure = std::make_exception_ptr(MTPProtocolError::transport(QStringLiteral("no USB access")));
    nextRound();
    ASSERT_TRUE(controller->issue());
    // Copied to be compared with the issue after the next round.
    const ConnectionIssue first = *controller->issue();
    EXPECT_EQ(first.title, QStringLiteral("Could Not Connect"));
    EXPECT_EQ(recorder->projections, 3);
    nextRound();
    EXPECT_EQ(controller->issue(), first);
    EXPECT_EQ(recorder->projections, 3);
    // The device list stays as the last successful round left it.
    EXPECT_EQ(controller->availableDevices(), (QList{deviceA, deviceB}));

    discovery.failure = std::make_exception_ptr(MTPProtocolError::disconnected());
    nextRound();
    EXPECT_EQ(controller->issue()->title, QStringLiteral("Device Disconnected"));
    EXPECT_EQ(recorder->projections, 4);
    // Automatic connection is off: nothing was attempted.
    EXPECT_TRUE(connector.attempts.isEmpty());
}

// The same failure that raises an issue without a session must stay silent here, since the
// connection itself still works.
TEST_F(ControllerTest, ADiscoveryFailureLeavesAWorkingSessionAlone) {
    discovery.devices = {deviceA};
    startDiscovery();
    waitFor(Kind::ready);
    recorder->clear();

    discovery.failure = std::make_exception_ptr(MTPProtocolError::transport(QStringLiteral("no USB access")));
    nextRound();
    EXPECT_FALSE(controller->issue());
    EXPECT_EQ(recorder->projections, 0);
    EXPECT_EQ(phase(), Kind::ready);
}

TEST_F(ControllerTest, ConnectDuringACloseChangesNothing) {
    connectReady();
    // The abort that comes with disconnect(true) would otherwise end the held close, and there
    // would be no close left to press into.
    connector.last()->keepCloseHeldAfterAbort();
    connector.last()->closeGate.shut();
    controller->disconnect(true);
    ASSERT_TRUE(controller->isClosing());
    const QSet<quint64> attempted = controller->attemptedDeviceIDs();
    recorder->clear();

    // The press may only be remembered: until the close ends it marks no device, publishes nothing
    // and starts no attempt.
    controller->connect(deviceB, false);
    EXPECT_EQ(controller->attemptedDeviceIDs(), attempted);
    EXPECT_TRUE(recorder->snapshots.isEmpty());
    EXPECT_EQ(recorder->projections, 0);
    EXPECT_EQ(connector.attempts.size(), 1);
}

// A disconnect without session or attempt must not use up a token, or leases and invalidations
// would count connections that never were.
TEST_F(ControllerTest, DisconnectWithNothingToDropChangesNothing) {
    controller->disconnect(true);
    controller->disconnect(false);
    EXPECT_TRUE(recorder->invalidations.isEmpty());
    EXPECT_TRUE(recorder->snapshots.isEmpty());
    EXPECT_TRUE(controller->attemptedDeviceIDs().isEmpty());
    // The epoch did not move either.
    controller->connect(deviceA, false);
    EXPECT_EQ(controller->snapshot().token, ConnectionToken{1});
}

// An injected snapshot is ready but has no token, so it gives no lease. Injecting no device takes
// it back to disconnected, and a real connection makes the call do nothing.
TEST_F(ControllerTest, APresentationSnapshotIsReadyWithoutASession) {
    const QList<MTPStorage> storages{storage(1, QStringLiteral("SD Card"))};
    controller->injectPresentationSnapshot(deviceA, deviceInfoWithSerial(QString()), MTPDeviceProfile::dbi,
                                           storages);
    EXPECT_EQ(controller->snapshot(),
              (DeviceSessionSnapshot{ConnectionPhase::ready(), std::nullopt, deviceA,
                                     deviceInfoWithSerial(QString()), MTPDeviceProfile::dbi, storages}));
    EXPECT_FALSE(controller->capturedLease());

    controller->injectPresentationSnapshot(std::nullopt, std::nullopt, MTPDeviceProfile::generic, {});
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());

    // A real connection is never covered by a presentation.
    connectReady();
    controller->injectPresentationSnapshot(deviceB, std::nullopt, MTPDeviceProfile::generic, {});
    EXPECT_EQ(controller->snapshot().device, deviceA);
    EXPECT_EQ(phase(), Kind::ready);
}

// The check acts only when three things hold: the lease is current, the session is closed and the
// caller's token is not stopped. Each is tested with the others arranged so that it alone decides.
TEST_F(ControllerTest, TheHealthCheckDisconnectsOnlyAClosedSessionOfACurrentLease) {
    connectReady();
    const auto lease = *controller->capturedLease();
    ASSERT_TRUE(finish(controller->disconnectIfUnhealthy(lease)));
    EXPECT_EQ(phase(), Kind::ready);

    connector.last()->breakDown();
    std::stop_source cancelled;
    cancelled.request_stop();
    // The session is broken by now, so only the stopped token keeps it connected.
    ASSERT_TRUE(finish(controller->disconnectIfUnhealthy(lease, cancelled.get_token())));
    EXPECT_EQ(phase(), Kind::ready);

    ASSERT_TRUE(finish(controller->disconnectIfUnhealthy(lease)));
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    EXPECT_TRUE(recorder->invalidations.last().reconnect);
    EXPECT_FALSE(controller->attemptedDeviceIDs().contains(deviceA.id));

    // A lease of a dropped connection checks nothing.
    ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));
    connectReady();
    connector.last()->breakDown();
    // The current session is broken too, yet the old lease must not bring it down; that takes a
    // check with its own lease.
    ASSERT_TRUE(finish(controller->disconnectIfUnhealthy(lease)));
    EXPECT_EQ(phase(), Kind::ready);
}

// A Connect pressed while a dropped attempt, or a dropped session's close, is still ending starts
// one new attempt as soon as that end is over; the press is never lost.
TEST_F(ControllerTest, AConnectPressedWhileADroppedAttemptEndsStartsOnceItHasEnded) {
    struct Case {
        const char* moment;
        // Brings the controller to the moment with exactly one attempt made and its end still
        // pending, or in the last case just over.
        std::function<void()> reach;
        // The held connector answers the cancelled attempt with the stop instead of a session.
        bool connectorStops = false;
    };
    const Case cases[] = {
        {"the worker is still opening",
         [&] {
             holdTheConnector();
             cancel();
         }},
        {"the worker is still opening and ends in the stop",
         [&] {
             holdTheConnector();
             cancel();
         },
         true},
        {"the session the cancelled attempt got is closing",
         [&] {
             holdTheFirstClose();
             holdTheConnector();
             cancel();
             connector.gate.open();
             ASSERT_TRUE(pumpUntil([&] { return connector.last() && connector.last()->closing(); }));
         }},
        {"that close has returned on its worker, the attempt not yet resumed",
         [&] {
             holdTheFirstClose();
             holdTheConnector();
             cancel();
             connector.gate.open();
             ASSERT_TRUE(pumpUntil([&] { return connector.last() && connector.last()->closing(); }));
             connector.last()->closeGate.open();
             // Lets the close return on its worker without handling an event. The result waits in
             // the queue, so isConnecting() is still true and the press falls between the two.
             waitForDeviceWorkers();
             ASSERT_EQ(connector.last()->closeCount(), 1);
             ASSERT_TRUE(controller->isConnecting());
         }},
        {"cancelled as the session's reads begin",
         [&] {
             // A turn can run the reads and their answer too: the Cancel comes with the phase.
             QObject hook;
             // The hook is the connection's context object, so the connection ends with this
             // function. Otherwise it would also cancel the attempt that the press starts later.
             QObject::connect(controller.get(), &DeviceSessionController::snapshotDidChange, &hook,
                              [&](const DeviceSessionSnapshot& snapshot) {
                                  if (snapshot.phase.kind() == Kind::initializing)
                                      cancel();
                              });
             controller->connect(deviceA, false);
             // connect() has already left the disconnected phase, so the loop runs until the
             // Cancel from the signal brings it back; ten turns are the limit.
             for (int turn = 0; phase() != Kind::disconnected; ++turn) {
                 ASSERT_LT(turn, 10);
                 oneTurn();
             }
         }},
        {"the startup recovery runs",
         [&] {
             recovery.hold = true;
             controller->connect(deviceA, false);
             waitFor(Kind::recovering);
             cancel();
         }},
        {"the stopped recovery's session is closing",
         [&] {
             holdTheFirstClose();
             recovery.hold = true;
             controller->connect(deviceA, false);
             waitFor(Kind::recovering);
             cancel();
             recovery.gate.open();
             ASSERT_TRUE(pumpUntil([&] { return connector.last()->closing(); }));
         }},
        {"a ready session the user disconnected is closing",
         [&] {
             holdTheFirstClose();
             connectReady();
             controller->disconnect(false);
             ASSERT_TRUE(controller->isClosing());
         }},
        {"a failed recovery's session is closing (Retry)",
         [&] {
             // No Cancel here: the attempt failed on its own, and the press is the user's Retry
             // while its session closes.
             holdTheFirstClose();
             recovery.failure =
                 std::make_exception_ptr(MTPProtocolError::transport(QStringLiteral("stalled")));
             controller->connect(deviceA, false);
             waitFor(Kind::failed);
             ASSERT_TRUE(pumpUntil([&] { return connector.last()->closing(); }));
             recovery.failure = nullptr;
         }},
        {"the cancelled attempt has ended",
         [&] {
             holdTheConnector();
             cancel();
             connector.gate.open();
             // Nothing is left to wait for, so this case shows the press acting at once.
             ASSERT_TRUE(pumpUntil([&] { return !controller->isConnecting(); }));
         }},
    };
    int dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        remake();
        c.reach();
        // An ASSERT inside reach() returns only from that function, so the failure has to be
        // looked for here before going on.
        if (HasFatalFailure())
            return;
        // Whatever the moment, one attempt has been made, the base on which pressEndedConnected()
        // expects two.
        ASSERT_EQ(connector.attempts.size(), 1);
        recorder->clear();

        controller->connect(deviceA, false);
        if (c.connectorStops)
            connector.failure = std::make_exception_ptr(CancellationError{});
        // The held connector answers at once, the attempt it starts only on a later turn.
        connector.gate.open();
        // The held attempt has been given its answer by now; left in place, the failure would also
        // meet the new attempt.
        connector.failure = nullptr;
        // Opens the remaining gates only after the press, so the press really was made while the
        // end was pending.
        releaseAll();
        if (!pressEndedConnected()) {
            ++dropped;
            continue;
        }
        // The press acts once, and nothing of the dropped attempt comes after it.
        EXPECT_THAT(recorder->phases(),
                    ElementsAre(Kind::connecting, Kind::initializing, Kind::recovering, Kind::ready));
        EXPECT_TRUE(recorder->invalidations.isEmpty());
    }
    EXPECT_EQ(dropped, 0) << "of " << std::size(cases) << " presses";
}

// Cancel at every turn of an attempt, then Connect at every turn of the cancelled attempt's end:
// each press ends in one new attempt that connects.
TEST_F(ControllerTest, AConnectPressedAtAnyTurnAfterACancelConnects) {
    // Makes a stuck flow fail the test instead of looping forever.
    constexpr int turnLimit = 20;
    int presses = 0;
    int dropped = 0;
    bool cancelledReady = false;
    // Each value cancels one turn later; the last one tried is the first at which the attempt was
    // already ready.
    for (int cancelTurn = 0; !cancelledReady; ++cancelTurn) {
        ASSERT_LT(cancelTurn, turnLimit) << "the attempt never became ready";
        bool ended = false;
        // For each Cancel the press comes 0, 1, 2 and more turns later, up to the first press made
        // when neither an attempt nor a close was running.
        for (int pressTurn = 0; !ended; ++pressTurn) {
            ASSERT_LT(pressTurn, turnLimit) << "the cancelled attempt never ended";
            SCOPED_TRACE(::testing::Message()
                         << "cancel at turn " << cancelTurn << ", connect " << pressTurn << " turns later");
            // Each pair of turns needs its own controller and connector, since the check counts
            // attempts from none.
            remake();
            controller->connect(deviceA, false);
            for (int turn = 0; turn < cancelTurn; ++turn)
                oneTurn();
            cancelledReady = phase() == Kind::ready;
            cancel();
            for (int turn = 0; turn < pressTurn; ++turn)
                oneTurn();
            // Read before the press, because the press itself makes the controller connect again.
            ended = !controller->isConnecting() && !controller->isClosing();

            ++presses;
            controller->connect(deviceA, false);
            if (!pressEndedConnected())
                ++dropped;
        }
    }
    EXPECT_EQ(dropped, 0) << "of " << presses << " presses";
}

// What comes after a press that waits for a close: a later press takes its place, a Cancel or a
// stop ends it, and discovery does not put a device of its own choice in its place.
TEST_F(ControllerTest, AWaitingConnectGivesWayOnlyToTheUsersLaterWord) {
    // What happens between the waiting press and the end of the close.
    enum class After { pressAgain, cancel, stop, discoveryRound };
    struct Case {
        const char* name;
        After after;
        // The attempt that comes of it, if any.
        std::optional<FakeConnector::Attempt> attempt;
    };
    // The first case must end on deviceB and the last on deviceA with the release flag; a Cancel
    // or a stop must leave no attempt.
    const Case cases[] = {
        {"a later press", After::pressAgain, FakeConnector::Attempt{deviceB, false}},
        {"a Cancel", After::cancel, std::nullopt},
        {"a stop", After::stop, std::nullopt},
        {"a discovery round", After::discoveryRound, FakeConnector::Attempt{deviceA, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        discovery.devices = {deviceA, deviceB};
        startDiscovery();
        waitFor(Kind::ready);
        // Shut only once the session is ready, so the disconnect below leaves a close that is
        // still running.
        connector.last()->closeGate.shut();
        controller->disconnect(false);
        ASSERT_TRUE(controller->isClosing());

        // Take over the interface and retry, while the close still runs.
        controller->connect(deviceA, true);
        // Holds the running stop(), so it can be awaited after the gates are open.
        std::optional<QCoro::Task<void>> stopping;
        switch (c.after) {
        case After::pressAgain:
            controller->connect(deviceB, false);
            break;
        case After::cancel:
            cancel();
            break;
        case After::stop:
            stopping = controller->stop();
            break;
        case After::discoveryRound:
            // The round lists both devices, and deviceA is already marked. A choice by discovery
            // would therefore show as deviceB, or as an attempt without the release flag.
            nextRound();
            break;
        }
        releaseAll();
        if (stopping) {
            ASSERT_TRUE(finish(std::move(*stopping)));
        }
        settle();

        if (!c.attempt) {
            // The one attempt is the connection made before the disconnect, so the waiting press
            // came to nothing.
            EXPECT_EQ(connector.attempts.size(), 1);
            EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
            continue;
        }
        ASSERT_EQ(connector.attempts.size(), 2);
        EXPECT_EQ(connector.attempts[1].device, c.attempt->device);
        // The flag has to come from the press that won: true for the one that waited, false for
        // the later one that replaced it.
        EXPECT_EQ(connector.attempts[1].requestingRelease, c.attempt->requestingRelease);
        EXPECT_EQ(phase(), Kind::ready);
    }
}

} // namespace
} // namespace kestrune::testing
