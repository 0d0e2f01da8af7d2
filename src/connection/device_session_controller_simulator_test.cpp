/*
 * Runs DeviceSessionController against a simulated console with real MTP sessions on the device
 * worker pool, so connecting, closing and reconnecting are tested over actual protocol work. The
 * fixture's open() is the usual connector: it counts the attempt, opens a session on a worker and
 * keeps it in a list, so a test can still inspect a session the controller has dropped. A manual
 * clock paces discovery, so a further round runs only when a test advances it. Tests act on the
 * controller, then pump the main thread until the expected phase is reached. Teardown stops the
 * controller before destroying it.
 */
#include "base/errors.h"
#include "connection/connection_test_support.h"
#include "connection/device_connectors.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/stalling_link.h"
#include "testing/test_waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace kestrune::testing {
namespace {

using Kind = ConnectionPhase::Kind;
constexpr quint32 sdCard = 1;
// Given to list() as the parent, this returns what lies at the top of the storage, such as a file
// written straight into the console folder.
constexpr quint32 storageRoot = 0xFFFFFFFF;

// One turn of the main thread after the device workers are done: it handles what is posted now,
// and what that posts waits for the next turn. Steps a flow through its awaits one at a time.
void oneTurn(std::source_location where = std::source_location::current()) {
    // The default argument is evaluated where oneTurn() is called, so the place handed on is the
    // test's line and not this one.
    const WaitingFor waiting("device workers", where);
    // waitForDone(5) returns false after 5 ms if a worker still runs, so the loop asks again until
    // the pool is idle. No event is handled meanwhile: what the workers posted is still queued for
    // the call below.
    while (!deviceWorkerPool()->waitForDone(5)) {
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The controller on the switch simulator, discovered as the one simulated console. Each attempt
// opens a fresh transport on the same console folder; the link is unpaced unless a test stalls it.
class ControllerOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips make() and the test body, but TearDown() still runs, then
        // with a null controller.
        ASSERT_TRUE(console.isValid() && downloads.isValid());
        make();
    }

    // The recorder is attached right after construction, before anything is started, so it follows
    // a test's actions from the first one on.
    void make() {
        DeviceSessionController::Options options;
        // The descriptor and the flag are ignored because there is one console; only the stop
        // token is passed on to the session being opened.
        options.connector = [this](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            return open(token);
        };
        options.discovery = simulatorDiscovery();
        options.automaticConnectionPolicy = [] { return true; };
        options.pause = clock.pause();
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        recorder = std::make_unique<ControllerRecorder>(*controller);
    }

    // The sweep at the end also calls this between its runs. stop() is awaited first so that no
    // attempt or close is under way when the controller is destroyed. The check is an EXPECT, so
    // the cleanup below runs even if it fails.
    void TearDown() override {
        if (controller) {
            EXPECT_TRUE(finish(controller->stop()));
        }
        controller.reset();
        // Ends a discovery pause still parked on the clock; an hour is far longer than one
        // interval.
        clock.advance(std::chrono::hours{1});
        settle();
    }

    // The count goes up before the first await, so an attempt that is stopped early is counted
    // too. The session is opened on a worker, and the list is changed only after the await.
    QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(std::stop_token token) {
        ++opens;
        LocalSwitchMTPTransport::Options options;
        // Read at each attempt, so a test has to set the link before it starts the connection that
        // should stall.
        if (stalledLink)
            options.pacer = stalledLink;
        else
            options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        const QString root = console.path();
        // The worker gets its own copies of the root, the options and the token, so it touches no
        // fixture member.
        auto work = runOnDevice([root, options, token]() -> std::shared_ptr<MTPDeviceSession> {
            auto transport = std::make_shared<LocalSwitchMTPTransport>(
                root, false, LocalSwitchMTPTransport::Environment{}, options);
            // With chunks of 65536 bytes, the 1 MiB file of the stall test spans sixteen of them.
            auto session =
                MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token,
                                       {.transferChunkSize = 65536, .uptime = {}, .logObserver = {}});
            return session;
        });
        // If opening throws, the exception leaves here: the attempt stays in opens but adds
        // nothing to sessions, so the two can differ.
        auto session = co_await std::move(work);
        sessions.push_back(session);
        co_return session;
    }

    void waitForReady() {
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::ready; }));
    }
    // Advances by exactly one pause of the discovery loop, which is enough for one more round.
    void nextRound() { clock.advance(DeviceSessionController::discoveryInterval); }

    QTemporaryDir console;
    QTemporaryDir downloads;
    ManualClock clock;
    // Null means an unpaced link.
    std::shared_ptr<StallingLink> stalledLink;
    // In the order they were opened. Shared ownership keeps a session alive here after the
    // controller has let it go.
    std::vector<std::shared_ptr<MTPDeviceSession>> sessions;
    // Every attempt's open, also those a stop ends before they make a session.
    int opens = 0;
    // Declared after the clock, the folders and the list its connector uses, so it is destroyed
    // before them.
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<ControllerRecorder> recorder;
};

TEST_F(ControllerOnSimulator, DiscoveryConnectsTheConsoleWithItsIdentity) {
    controller->startDiscovery();
    waitForReady();
    const DeviceSessionSnapshot& snapshot = controller->snapshot();
    EXPECT_EQ(snapshot.device, simulatorDeviceDescriptor());
    EXPECT_EQ(snapshot.profile, MTPDeviceProfile::dbi);
    ASSERT_EQ(snapshot.storages.size(), 5);
    EXPECT_EQ(snapshot.storages[0].description, QStringLiteral("SD Card"));
    EXPECT_EQ(deviceIdentity(snapshot), QStringLiteral("057E:3000:DBI:KESTRUNE-SIM-0001"));
    EXPECT_TRUE(isDeviceIdentityConfirmed(snapshot));
    EXPECT_TRUE(sessions.at(0)->isOpen());
}

// A healthy session passes the check untouched; a closed one is dropped with reconnect set, and
// that flag is what lets the next discovery round connect the same console again.
TEST_F(ControllerOnSimulator, TheHealthCheckReconnectsASessionThatClosed) {
    controller->startDiscovery();
    waitForReady();
    // Copied, because the test goes on using this lease after its connection is gone.
    const auto lease = *controller->capturedLease();

    ASSERT_TRUE(finish(controller->disconnectIfUnhealthy(lease)));
    EXPECT_EQ(controller->snapshot().phase.kind(), Kind::ready);

    // The link goes away under a listing: the session closes itself.
    auto first = sessions.at(0);
    first->abort();
    bool failed = false;
    try {
        first->list(sdCard, storageRoot);
    } catch (const MTPProtocolError&) {
        failed = true;
    }
    ASSERT_TRUE(failed);
    ASSERT_FALSE(first->isOpen());

    ASSERT_TRUE(finish(controller->disconnectIfUnhealthy(lease)));
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    EXPECT_TRUE(recorder->invalidations.last().reconnect);

    // A round that runs during the close would not connect, so the close has to end before the
    // clock moves.
    ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));
    nextRound();
    waitForReady();
    ASSERT_EQ(sessions.size(), 2);
    // The first attempt took token 1, the disconnection moved the count to 2 and the new attempt
    // took 3.
    EXPECT_EQ(controller->snapshot().token, ConnectionToken{3});
    EXPECT_FALSE(controller->session(lease));
    EXPECT_EQ(controller->session(*controller->capturedLease()), sessions.at(1));
    EXPECT_FALSE(sessions.at(1)->list(sdCard, storageRoot).isEmpty());
}

TEST_F(ControllerOnSimulator, TheUserDisconnectClosesTheSessionAndOnlyTheUserConnectsAgain) {
    controller->startDiscovery();
    waitForReady();
    controller->disconnect(false);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));
    EXPECT_FALSE(sessions.at(0)->isOpen());

    // The console is still there to be discovered in this round, yet no second session may appear
    // after a disconnect by the user.
    nextRound();
    settle();
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    EXPECT_EQ(sessions.size(), 1);

    controller->connect(simulatorDeviceDescriptor(), false);
    waitForReady();
    EXPECT_EQ(sessions.size(), 2);
    EXPECT_TRUE(sessions.at(1)->isOpen());
}

TEST_F(ControllerOnSimulator, StoppingDoesNotWaitBehindAStalledTransfer) {
    QFile file(console.filePath(QStringLiteral("game.nsp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1 << 20, 'g'));
    file.close();
    // Set before discovery starts, since open() chooses the pacer when the attempt runs.
    stalledLink = std::make_shared<StallingLink>();
    controller->startDiscovery();
    waitForReady();
    auto session = sessions.at(0);
    MTPObject game;
    for (const MTPObject& object : session->list(sdCard, storageRoot))
        if (object.name == QStringLiteral("game.nsp"))
            game = object;
    // Catches a listing without the file, where the loop leaves game as it was made.
    ASSERT_EQ(game.name, QStringLiteral("game.nsp"));

    // The download holds the session's transaction lock while the link stalls.
    bool downloadFailed = false;
    const QString destination = downloads.filePath(QStringLiteral("game.nsp"));
    // The coroutine takes parameters instead of captures: parameters are copied into its frame,
    // while captures would die with the temporary lambda at the end of this statement, long before
    // the download ends.
    auto download = [](std::shared_ptr<MTPDeviceSession> session, MTPObject object, QString destination,
                       bool* failed) -> QCoro::Task<void> {
        try {
            auto work = runOnDevice([session, object, destination] {
                session->downloadFile(DownloadRequest{object, destination, false, std::nullopt}, {});
            });
            co_await std::move(work);
        } catch (const std::exception&) {
            *failed = true;
        }
    }(session, game, destination, &downloadFailed);
    // Stopping any earlier could miss the transfer, and the test would then prove nothing about
    // waiting behind it.
    ASSERT_TRUE(pumpUntil([&] { return stalledLink->stalled(); }));

    // Nothing in this test releases the link, so stop() can return only if it ends the transfer
    // itself.
    ASSERT_TRUE(finish(controller->stop()));
    EXPECT_FALSE(session->isOpen());
    EXPECT_EQ(controller->snapshot(), DeviceSessionSnapshot::disconnected());
    // Awaited before the test returns, because the coroutine writes to the local flag through a
    // pointer.
    ASSERT_TRUE(finish(std::move(download)));
    EXPECT_TRUE(downloadFailed);
    EXPECT_FALSE(QFile::exists(destination));
}

TEST_F(ControllerOnSimulator, TheSimulatorConnectorOpensTheConsoleAtItsRoot) {
    // Replaces the fixture's controller with one on simulatorConnector(), which does not go
    // through open(). The sessions list stays empty here, so the checks read the snapshot.
    controller.reset();
    DeviceSessionController::Options options;
    options.connector = simulatorConnector(console.path(), false);
    options.discovery = simulatorDiscovery();
    options.automaticConnectionPolicy = [] { return true; };
    options.pause = clock.pause();
    controller = std::make_unique<DeviceSessionController>(std::move(options));
    controller->startDiscovery();
    waitForReady();
    EXPECT_EQ(controller->snapshot().profile, MTPDeviceProfile::dbi);

    // A root that is not a usable folder fails the attempt with the simulator's own text.
    ASSERT_TRUE(finish(controller->stop()));
    controller = std::make_unique<DeviceSessionController>(DeviceSessionController::Options{
        .connector = simulatorConnector(console.filePath(QStringLiteral("missing")), false),
        .discovery = simulatorDiscovery(),
        .automaticConnectionPolicy = [] { return true; },
        .startupRecovery = {},
        .pause = clock.pause(),
    });
    // Discovery was not started on this controller, so the attempt has to be asked for.
    controller->connect(simulatorDeviceDescriptor(), false);
    ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::failed; }));
    ASSERT_TRUE(controller->issue());
    EXPECT_EQ(controller->issue()->title, QStringLiteral("Could Not Connect"));
    EXPECT_FALSE(controller->issue()->message.isEmpty());
    EXPECT_EQ(controller->lastFailedDevice(), simulatorDeviceDescriptor());
}

// The connection screen's Cancel at every turn of an attempt on the simulated console, then its
// Connect at every turn of the cancelled attempt's end: each press opens the console once more and
// connects, and every session before it is closed.
TEST_F(ControllerOnSimulator, AConnectPressedAtAnyTurnAfterACancelConnects) {
    // Bounds both loops, so a flow that never gets on fails the test instead of hanging it.
    constexpr int turnLimit = 20;
    int presses = 0;
    int dropped = 0;
    bool cancelledReady = false;
    // The outer loop moves the Cancel one turn later each time and ends after the first value at
    // which the attempt was already ready when cancelled.
    for (int cancelTurn = 0; !cancelledReady; ++cancelTurn) {
        ASSERT_LT(cancelTurn, turnLimit) << "the attempt never became ready";
        bool ended = false;
        // The inner loop moves the press one turn later and ends after a press that came when
        // nothing of the cancelled attempt was left. With both at 0, connect, Cancel and press
        // follow each other without a single turn between them.
        for (int pressTurn = 0; !ended; ++pressTurn) {
            ASSERT_LT(pressTurn, turnLimit) << "the cancelled attempt never ended";
            SCOPED_TRACE(::testing::Message()
                         << "cancel at turn " << cancelTurn << ", connect " << pressTurn << " turns later");
            TearDown();
            sessions.clear();
            opens = 0;
            make();
            controller->connect(simulatorDeviceDescriptor(), false);
            for (int turn = 0; turn < cancelTurn; ++turn)
                oneTurn();
            // Read before the disconnect, which resets the phase.
            cancelledReady = controller->snapshot().phase.kind() == Kind::ready;
            controller->disconnect(false);
            for (int turn = 0; turn < pressTurn; ++turn)
                oneTurn();
            ended = !controller->isConnecting() && !controller->isClosing();

            ++presses;
            controller->connect(simulatorDeviceDescriptor(), false);
            settle();
            // The cancelled attempt opens the console once too, however early its stop came.
            if (opens != 2 || controller->snapshot().phase.kind() != Kind::ready || sessions.empty()) {
                ++dropped;
                ADD_FAILURE() << "after the press: " << opens << " opens, phase "
                              << int(controller->snapshot().phase.kind());
                // The checks below need a last session and a ready phase, so a dropped press goes
                // straight to the next turn.
                continue;
            }
            const auto lease = controller->capturedLease();
            EXPECT_TRUE(lease && controller->session(*lease) == sessions.back());
            EXPECT_TRUE(sessions.back()->isOpen());
            // Comparing i + 1 avoids the unsigned wrap of size() - 1. With two sessions only index
            // 0 is checked; with one, nothing is.
            for (std::size_t i = 0; i + 1 < sessions.size(); ++i)
                EXPECT_FALSE(sessions[i]->isOpen()) << "session " << i;
        }
    }
    EXPECT_EQ(dropped, 0) << "of " << presses << " presses";
}

} // namespace
} // namespace kestrune::testing
