#include "testing/local_test_files.h"
#include "transfer_commands/testing/transfer_commands_over_usb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// The transfer card's cancel for a film and a file queued behind it, a second into the film: the
// console is told to stop (the class Cancel Request for the GetObject, no reset), nothing more of
// the film crosses the bus, no alert is raised, and the next command and a Share right after are
// answered on the same session, the connection ready all along.
TEST_F(TransferCommandsOverUSB, CancelTellsTheDeviceToStopInsideAChunkAndKeepsTheSession) {
    // Counted while this test runs; the controller's own stop at the end is no part of it.
    const InvalidationCount invalidations(*console->controller);
    connect();
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    ASSERT_TRUE(session);
    onDevice([](FakeMTPDevice& d) { d.deliverable = 2 << 20; });
    const QString out = downloadFilmAndNotesUntilHeld();
    ASSERT_FALSE(out.isEmpty());
    const qint64 sentAtStop = onDevice([](FakeMTPDevice& d) { return d.sentBytes; });
    const auto pausedAtStop = pausedSoFar();
    const quint32 transaction = onDevice([](FakeMTPDevice& d) { return d.transactionID; });

    console->engine->cancelTransfer();
    ASSERT_TRUE(runEnded()) << "the stop waits for the rest of the chunk";
    EXPECT_EQ(states(), (QList<State>{State::interrupted, State::cancelled}));
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Download cancelled")));
    EXPECT_FALSE(console->model->errorMessage()) << "no alert";
    EXPECT_TRUE(QDir(out).isEmpty()) << "nothing half-written stays";
    const auto cancels = controls(0x64);
    ASSERT_EQ(cancels.size(), 1u) << "the console was told to stop sending";
    EXPECT_EQ(cancels[0].data, cancelRequestNaming(transaction));
    EXPECT_TRUE(controls(0x66).empty()) << "no reset";
    // The link moves again.
    onDevice([](FakeMTPDevice& d) { d.deliverable = -1; });

    // The next command, on the same session: what crossed the bus after the stop is its own
    // answer, and the transport's own waits stay far inside two seconds.
    ASSERT_EQ(session->refreshStorages().size(), 1);
    EXPECT_LT(onDevice([](FakeMTPDevice& d) { return d.sentBytes; }) - sentAtStop, 4096);
    EXPECT_LT(pausedSoFar() - pausedAtStop, 2s);
    clock.advance(4s);
    EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty()) << "the watchdog had nothing to do";
    EXPECT_EQ(console->session(), session) << "no reconnection";
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(invalidations.count(), 0);

    // A Share right after works on it.
    fileDialogs.setRevealResult(true);
    browser.selected = {notes};
    commands->stageSelection();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states().last(), State::completed);
    EXPECT_EQ(fileDialogs.revealed().size(), 1);
    EXPECT_FALSE(console->model->errorMessage());
    EXPECT_EQ(console->session(), session);
    EXPECT_EQ(invalidations.count(), 0);
}

// The folder chosen for the film's download is removed a second into it, the console holding the
// rest of the chunk. The item once waited for the rest of the chunk (6 MiB, three seconds of the
// link); now the console is told to stop at once, as on the user's cancel (the class Cancel Request
// for the GetObject, no reset), with the link standing still, the item fails naming the folder, and
// the next command is answered on the same session.
TEST_F(TransferCommandsOverUSB, AFolderRemovedInsideAChunkStopsTheDeviceAtOnceAndKeepsTheSession) {
    const InvalidationCount invalidations(*console->controller);
    connect();
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    ASSERT_TRUE(session);
    onDevice([](FakeMTPDevice& d) { d.deliverable = 2 << 20; });
    browser.selected = {film};
    const QString out = console->dataPath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    fileDialogs.setNextAnswer(out + QStringLiteral("/film.mp4"));
    commands->downloadSelection();
    ASSERT_TRUE(pumpUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.deliverable == 0; }); }));
    const qint64 sentAtRemoval = onDevice([](FakeMTPDevice& d) { return d.sentBytes; });
    const quint32 transaction = onDevice([](FakeMTPDevice& d) { return d.transactionID; });

    ASSERT_TRUE(QDir(out).removeRecursively());
    const auto ended = [&] {
        return !console->engine->isTransferring() && !console->model->hasOperationTask();
    };
    // Up to a bound only a fault reaches; past it the link moves, to tell how much crossed.
    QDeadlineTimer bound(10s);
    while (!ended() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    EXPECT_TRUE(ended()) << "the item ends with the link standing still";
    onDevice([](FakeMTPDevice& d) { d.deliverable = -1; });
    backend->state->wake();
    ASSERT_TRUE(pumpUntil(ended));
    EXPECT_LT(onDevice([](FakeMTPDevice& d) { return d.sentBytes; }) - sentAtRemoval, 4096)
        << "bytes of the film after the removal";
    const TransferQueueItem item = console->engine->transferQueue().last();
    EXPECT_EQ(item.state, State::failed);
    EXPECT_EQ(item.error.value_or(QString()),
              QStringLiteral("The destination folder “%1” no longer exists. It was moved or deleted while "
                             "the download was running.")
                  .arg(out));
    EXPECT_FALSE(QFileInfo::exists(out)) << "the folder is not made anew";
    const auto cancels = controls(0x64);
    ASSERT_EQ(cancels.size(), 1u) << "the console was told to stop sending";
    EXPECT_EQ(cancels[0].data, cancelRequestNaming(transaction));
    EXPECT_TRUE(controls(0x66).empty()) << "no reset";

    // The next command, on the same session.
    ASSERT_EQ(session->refreshStorages().size(), 1);
    EXPECT_EQ(console->session(), session) << "no reconnection";
    EXPECT_TRUE(session->isOpen());
    EXPECT_FALSE(console->model->errorMessage()) << "no alert";
    EXPECT_EQ(invalidations.count(), 0);
}

// A Share cancelled on a console that stays busy after the Cancel Request, so that only a reset
// stops it: the session is lost with the reset, but the cancel is still what the user chose, so
// no alert is raised. The dead session is dropped at once rather than left for the next Share to
// fail on, and the next Share, on the fresh connection, works.
TEST_F(TransferCommandsOverUSB, AShareCancelledOnlyThroughAResetRaisesNoAlertAndTheNextShareWorks) {
    // Counted while this test runs; the controller's own stop at the end is no part of it.
    const InvalidationCount invalidations(*console->controller);
    connect();
    const std::shared_ptr<MTPDeviceSession> first = console->session();
    onDevice([](FakeMTPDevice& d) {
        d.deliverable = 2 << 20;
        d.busyAfterCancel = 1000;
    });
    fileDialogs.setRevealResult(true);
    browser.selected = {film};
    commands->stageSelection();
    ASSERT_TRUE(pumpUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.deliverable == 0; }); }));

    console->engine->cancelTransfer();
    ASSERT_TRUE(runEnded());
    EXPECT_FALSE(controls(0x66).empty()) << "only a reset stopped it";
    EXPECT_EQ(states(), QList<State>{State::interrupted});
    EXPECT_FALSE(console->model->errorMessage()) << "no alert";
    EXPECT_TRUE(fileDialogs.revealed().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return invalidations.count() == 1; })) << "the dead session is dropped";

    onDevice([](FakeMTPDevice& d) {
        d.deliverable = -1;
        d.busyAfterCancel = 1;
    });
    ASSERT_TRUE(pumpUntil([&] { return !console->controller->isClosing(); }));
    connect();
    ASSERT_NE(console->session(), first);
    browser.selected = {notes};
    commands->stageSelection();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states().last(), State::completed);
    EXPECT_EQ(fileDialogs.revealed().size(), 1);
    EXPECT_FALSE(console->model->errorMessage());
}

// A film's download cancelled on a console that ignores the Cancel Request: it answers the request
// and its status, then the drain's read waits on it, and the watchdog's first three seconds pass.
class CancelOnAConsoleThatSendsOn : public TransferCommandsOverUSB {
protected:
    void cancelAndWaitThreeSeconds() {
        connect();
        ASSERT_TRUE(console->session());
        onDevice([](FakeMTPDevice& d) {
            d.deliverable = 2 << 20;
            d.honoursCancel = false;
        });
        ASSERT_FALSE(downloadFilmAndNotesUntilHeld().isEmpty());

        console->engine->cancelTransfer();
        ASSERT_TRUE(pumpUntil([&] {
            const std::lock_guard lock(backend->state->mutex);
            return backend->state->events.endsWith(QStringLiteral("submit 0x81 65536")) &&
                   backend->state->events.contains(QStringLiteral("control 0x21 0x64"));
        })) << "the drain's read waits on the console";
        // The watchdog's wait ends in the advance; its worker still waits on the console.
        clock.advance(TransferEngine::cancelWatchdogDelay);
        EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty()) << "the console answered the stop";
        EXPECT_EQ(states(), (QList<State>{State::draining, State::waiting}));
    }
    // The link moves again.
    void letGo() {
        onDevice([](FakeMTPDevice& d) { d.deliverable = -1; });
        backend->state->wake();
    }
};

// It sends on until the drain gives up on it and resets it, well after three seconds: the stop
// is still the user's and ends as a quiet cancel, although the session went with the reset.
TEST_F(CancelOnAConsoleThatSendsOn, TheStopEndsAsTheUsersCancelAfterTheWatchdogsThreeSeconds) {
    const InvalidationCount invalidations(*console->controller);
    cancelAndWaitThreeSeconds();
    letGo();
    ASSERT_TRUE(runEnded());
    EXPECT_FALSE(controls(0x66).empty()) << "only a reset stopped it";
    EXPECT_EQ(states(), (QList<State>{State::interrupted, State::cancelled}));
    EXPECT_EQ(
        console->engine->transferQueue()[0].error,
        std::optional<QString>(QStringLiteral(
            "Cancellation occurred after the transfer started. Inspect the destination before retrying.")));
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Download cancelled")));
    clock.advance(TransferEngine::cancelWatchdogLimit);
    settle();
    EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty()) << "no watchdog warning";
    EXPECT_FALSE(console->model->errorMessage()) << "no alert";
    EXPECT_TRUE(pumpUntil([&] { return invalidations.count() == 1; })) << "the dead session is dropped";
}

// It falls silent in the middle of the stop: once a whole period passes without an answer, the
// watchdog cuts the session as for a stop nobody answers.
TEST_F(CancelOnAConsoleThatSendsOn, AConsoleThatFallsSilentInTheStopIsCutByTheWatchdog) {
    cancelAndWaitThreeSeconds();
    clock.advance(TransferEngine::cancelWatchdogDelay);
    ASSERT_EQ(console->model->reliabilityWarnings().size(), 1);
    EXPECT_EQ(console->model->reliabilityWarnings().first().title,
              QStringLiteral("Transfer stopped by recovery watchdog"));
    EXPECT_EQ(states(), (QList<State>{State::interrupted, State::cancelled}));
    EXPECT_EQ(console->engine->transferQueue()[0].error,
              std::optional<QString>(QStringLiteral("Cancellation timed out. Kestrune closed the USB "
                                                    "session; inspect the destination before retrying.")));
    // The worker's recovery ends once the console sends again.
    letGo();
    EXPECT_TRUE(pumpUntil([&] { return !console->model->hasOperationTask(); }));
}

} // namespace
} // namespace kestrune::testing
