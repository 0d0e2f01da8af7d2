#include "base/errors.h"
#include "connection/connection_test_support.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_protocol_error.h"
#include "testing/local_test_files.h"
#include "transfer_engine/item_loop.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_journal_store.h"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Ending = ItemLoopOutcome::Ending;

// What the fake driver's item does.
enum class Step {
    complete,
    // Completes, then the user asks the run to stop before the next item.
    completeThenStop,
    // The stop request arrives while the item runs, which then throws the cancellation error.
    cancelWhileRunning,
    // The stop request arrives while the item runs, which then fails with an ordinary error.
    stopThenFail,
    failOpen,
    // A name the device refuses: a retry would meet it again.
    refusedName,
    // A full storage: a retry after freeing space can work.
    noSpace,
    // The session closes under the item.
    failClosed,
    staleHandle,
    // The connection is lost while the item runs.
    loseConnection,
    // Not runnable: the loop passes it by.
    notRunnable,
};

// The item's work, by copy as every driver's work must be.
QCoro::Task<Verification> fakeItem(Step step, QPointer<TransferEngine> engine,
                                   std::shared_ptr<MTPDeviceSession> session,
                                   std::shared_ptr<std::stop_source> stop) {
    // Every item suspends once, as device work does.
    auto turn = runOnDevice([] {});
    co_await std::move(turn);
    switch (step) {
    case Step::complete:
    case Step::notRunnable:
        co_return Verification::localBytesVerified;
    case Step::completeThenStop:
        stop->request_stop();
        co_return Verification::localBytesVerified;
    case Step::cancelWhileRunning:
        stop->request_stop();
        throw CancellationError{};
    case Step::stopThenFail:
        stop->request_stop();
        throw MTPProtocolError::transport(QStringLiteral("The transfer broke off."));
    case Step::failOpen:
        throw MTPProtocolError::malformedData(QStringLiteral("The item was refused."));
    case Step::refusedName:
        throw MTPProtocolError::refusedName(QStringLiteral("The name is refused."));
    case Step::noSpace:
        throw MTPProtocolError::response(rawValue(MTPResponse::storeFull),
                                         rawValue(MTPOperation::sendObject));
    case Step::failClosed: {
        auto closing = runOnDevice([session] { session->close(); });
        co_await std::move(closing);
        throw MTPProtocolError::malformedData(QStringLiteral("The session closed."));
    }
    case Step::staleHandle:
        throw MTPProtocolError::response(rawValue(MTPResponse::invalidObjectHandle),
                                         rawValue(MTPOperation::getObject));
    case Step::loseConnection:
        engine->invalidateConnection();
        throw MTPProtocolError::malformedData(QStringLiteral("The connection went away."));
    }
    co_return Verification::notVerified;
}

QCoro::Task<void> runAndKeep(QPointer<TransferEngine> engine, ItemLoopRun run, ItemDriver driver,
                             std::stop_token stop, std::shared_ptr<std::optional<ItemLoopOutcome>> outcome) {
    auto looping = runQueueItems(engine, std::move(run), std::move(driver), stop);
    *outcome = co_await std::move(looping);
}

struct LoopCase {
    const char* name;
    QList<Step> steps;
    bool recoversStaleHandles = true;
    bool continuesAfterFailure = true;
    QList<State> states;
    Ending ending;
    bool failure;
    int performed;
};

void PrintTo(const LoopCase& loopCase, std::ostream* out) {
    *out << loopCase.name;
}

class ItemLoopTest : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override {
        console = std::make_unique<EngineConsole>();
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            writeFile(console->consolePath(QString::fromUtf8(name)), pattern(5));
        ASSERT_TRUE(console->connect());
    }
    void TearDown() override {
        console->stop();
        console.reset();
    }

    QList<State> states() const { return console->queueStates(); }

    std::unique_ptr<EngineConsole> console;
};

TEST_P(ItemLoopTest, EndsEachItemAndTheRunInTheOneOrder) {
    const LoopCase& loopCase = GetParam();
    TransferEngine& engine = *console->engine;
    QList<TransferQueueRequest> requests;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        requests.append(downloadRequest(*console, console->object(QString::fromUtf8(name)),
                                        console->dataPath(QString::fromUtf8(name))));
    const QList<QUuid> ids = engine.prepareTransferQueue(requests, TransferQueueItem::Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 3);
    const std::optional<quint64> generation = engine.beginTransfer(AppModel::OperationKind::exportFiles);
    ASSERT_TRUE(generation);

    auto stop = std::make_shared<std::stop_source>();
    auto performed = std::make_shared<int>(0);
    const QList<Step> steps = loopCase.steps;
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    QPointer<TransferEngine> owner(&engine);
    ItemDriver driver;
    driver.perform = [steps, owner, session, stop, performed](qsizetype index, QUuid) {
        ++*performed;
        return fakeItem(steps.at(index), owner, session, stop);
    };
    driver.isRunnable = [steps](qsizetype index, QUuid) { return steps.at(index) != Step::notRunnable; };
    driver.recoversStaleHandles = loopCase.recoversStaleHandles;
    driver.continuesAfterFailure = loopCase.continuesAfterFailure;

    auto outcome = std::make_shared<std::optional<ItemLoopOutcome>>();
    runAndKeep(owner, {ids, *generation, console->lease(), session}, std::move(driver), stop->get_token(),
               outcome);
    ASSERT_TRUE(pumpUntil([&] { return outcome->has_value(); }));

    EXPECT_EQ((*outcome)->ending, loopCase.ending);
    EXPECT_EQ((*outcome)->failure != nullptr, loopCase.failure);
    EXPECT_EQ((*outcome)->staleHandle,
              loopCase.ending == Ending::stopped && steps.contains(Step::staleHandle));
    EXPECT_EQ(*performed, loopCase.performed);
    EXPECT_EQ(states(), loopCase.states);
    // A failed item was not verified; an interrupted one has an unknown outcome.
    for (const TransferQueueItem& item : engine.transferQueue()) {
        if (item.state == State::failed) {
            EXPECT_EQ(item.verification, Verification::notVerified) << item.name.toStdString();
        } else if (item.state == State::interrupted) {
            EXPECT_EQ(item.verification, Verification::unknownOutcome) << item.name.toStdString();
        }
    }
    // Retry is offered through the kept request: not for a failure that must come back.
    for (qsizetype index = 0; index < ids.size(); ++index) {
        const TransferJournalRecord* record = engine.transferJournalStore().findRecord(ids.at(index));
        ASSERT_NE(record, nullptr) << index;
        if (steps.at(index) == Step::refusedName) {
            EXPECT_FALSE(engine.transferRequests().contains(ids.at(index))) << index;
            EXPECT_TRUE(record->recoveryDismissedAt.has_value()) << index;
        } else if (steps.at(index) == Step::failOpen || steps.at(index) == Step::noSpace) {
            EXPECT_TRUE(engine.transferRequests().contains(ids.at(index))) << index;
            EXPECT_FALSE(record->recoveryDismissedAt.has_value()) << index;
        }
    }
}

using enum Step;
using enum State;

INSTANTIATE_TEST_SUITE_P(
    Endings, ItemLoopTest,
    ::testing::Values(
        LoopCase{"everyItemCompletes",
                 {complete, complete, complete},
                 true,
                 true,
                 {completed, completed, completed},
                 Ending::finished,
                 false,
                 3},
        LoopCase{"aStopBeforeAnItemCancelsItAndTheRest",
                 {completeThenStop, complete, complete},
                 true,
                 true,
                 {completed, cancelled, cancelled},
                 Ending::cancelled,
                 false,
                 1},
        LoopCase{"aCancellationWhileAnItemRunsCancelsItAndTheRest",
                 {complete, cancelWhileRunning, complete},
                 true,
                 true,
                 {completed, cancelled, cancelled},
                 Ending::cancelled,
                 false,
                 2},
        // Only the cancellation error makes a cancelled item; the stop request then ends the run
        // before the next one.
        LoopCase{"anOrdinaryFailureAfterAStopIsAFailure",
                 {complete, stopThenFail, complete},
                 true,
                 true,
                 {completed, failed, cancelled},
                 Ending::cancelled,
                 false,
                 2},
        LoopCase{"aFailureWithTheSessionOpenFailsTheItemAndGoesOn",
                 {failOpen, complete, complete},
                 true,
                 true,
                 {failed, completed, completed},
                 Ending::finished,
                 true,
                 3},
        LoopCase{"onlyAFailureThatMustRepeatLosesItsRequest",
                 {refusedName, failOpen, noSpace},
                 true,
                 true,
                 {failed, failed, failed},
                 Ending::finished,
                 true,
                 3},
        LoopCase{"aDriverThatDoesNotGoOnStopsAtTheFailure",
                 {failOpen, complete, complete},
                 true,
                 false,
                 {failed, waiting, waiting},
                 Ending::stopped,
                 true,
                 1},
        LoopCase{"aClosedSessionInterruptsTheItemAndStops",
                 {complete, failClosed, complete},
                 true,
                 true,
                 {completed, interrupted, waiting},
                 Ending::stopped,
                 true,
                 2},
        // The recovery interrupts every other active item.
        LoopCase{"aStaleHandleInterruptsAndRecovers",
                 {complete, staleHandle, complete},
                 true,
                 true,
                 {completed, interrupted, interrupted},
                 Ending::stopped,
                 true,
                 2},
        LoopCase{"aStaleHandleIsAnOrdinaryFailureWhenNotRecovered",
                 {staleHandle, complete, complete},
                 false,
                 true,
                 {failed, completed, completed},
                 Ending::finished,
                 true,
                 3},
        // The connection loss interrupted the items with its own reason; the loop touches nothing more.
        LoopCase{"aSupersededRunEndsWithoutTouchingTheItem",
                 {complete, loseConnection, complete},
                 true,
                 true,
                 {completed, interrupted, interrupted},
                 Ending::superseded,
                 false,
                 2},
        LoopCase{"anItemThatIsNotRunnableIsPassedBy",
                 {complete, notRunnable, complete},
                 true,
                 true,
                 {completed, waiting, completed},
                 Ending::finished,
                 false,
                 2}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

QCoro::Task<Verification> failWith(MTPProtocolError error) {
    auto turn = runOnDevice([] {});
    co_await std::move(turn);
    throw error;
}

// Whether a refused item keeps what Retry needs: its request now, and its journal record's recovery
// for the next start. Only a refusal that comes back whatever the user does gives them up; each
// refusal's own advice says which way it goes.
TEST_F(ItemLoopTest, ARefusedItemKeepsItsRetryUnlessTheRefusalMustComeBack) {
    const quint16 describe = rawValue(MTPOperation::sendObjectInfo);
    const quint16 send = rawValue(MTPOperation::sendObject);
    const auto answer = [](MTPResponse response, quint16 operation) {
        return MTPProtocolError::response(rawValue(response), operation);
    };
    struct Case {
        const char* label;
        MTPProtocolError error;
        bool keepsRetry;
    };
    const Case cases[] = {
        {"a full storage, at the object's description", answer(MTPResponse::storeFull, describe), true},
        {"a full storage, at the object's bytes", answer(MTPResponse::storeFull, send), true},
        // "Choose another storage": the same destination takes nothing, whatever the user does.
        {"a read-only storage", answer(MTPResponse::storeReadOnly, describe), false},
        {"a name the device refuses", answer(MTPResponse::invalidParameter, describe), false},
        {"a name refused before it was sent", MTPProtocolError::refusedName(QStringLiteral("Bad name.")),
         false},
        {"a device that gave no reason", answer(MTPResponse::generalError, send), true},
        {"a busy device", answer(MTPResponse::deviceBusy, send), true},
    };
    TransferEngine& engine = *console->engine;
    for (const Case& refusal : cases) {
        SCOPED_TRACE(refusal.label);
        const QList<QUuid> ids =
            engine.prepareTransferQueue({downloadRequest(*console, console->object(QStringLiteral("a.txt")),
                                                         console->dataPath(QStringLiteral("a.txt")))},
                                        TransferQueueItem::Purpose::fileTransfer);
        ASSERT_EQ(ids.size(), 1);
        const std::optional<quint64> generation = engine.beginTransfer(AppModel::OperationKind::exportFiles);
        ASSERT_TRUE(generation);
        ItemDriver driver;
        driver.perform = [error = refusal.error](qsizetype, QUuid) { return failWith(error); };
        auto outcome = std::make_shared<std::optional<ItemLoopOutcome>>();
        std::stop_source stop;
        runAndKeep(&engine, {ids, *generation, console->lease(), console->session()}, std::move(driver),
                   stop.get_token(), outcome);
        ASSERT_TRUE(pumpUntil([&] { return outcome->has_value(); }));
        EXPECT_EQ(engine.queueItem(ids.first())->state, State::failed);
        EXPECT_EQ(engine.transferRequests().contains(ids.first()), refusal.keepsRetry);

        // The next start reads the journal as this run left it.
        console->journal->flush();
        TransferJournalStore reloaded(StoreLocation(console->journal->filePath()));
        const QList<TransferQueueItem> restored = reloaded.recoverLatestQueue();
        EXPECT_EQ(std::any_of(restored.cbegin(), restored.cend(),
                              [&](const TransferQueueItem& item) {
                                  return item.id == ids.first() && item.state == State::failed;
                              }),
                  refusal.keepsRetry);

        engine.finishTransfer(std::nullopt, nullptr, std::nullopt);
        console->model->finishOperation(*console->model->operationToken(), std::nullopt);
        engine.dismissTransferQueue();
    }
}

// Items whose work waits for a confirmation stay transferring while the next ones run; each ends
// with what its confirmation reports, and the run ends only after the last report.
TEST_F(ItemLoopTest, ConfirmedItemsEndWithTheirConfirmationAndTheRunWaitsForThem) {
    for (const bool stopsAtTheLast : {false, true}) {
        SCOPED_TRACE(stopsAtTheLast ? "a stop while the last item runs" : "every item runs");
        TransferEngine& engine = *console->engine;
        QList<TransferQueueRequest> requests;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            requests.append(downloadRequest(*console, console->object(QString::fromUtf8(name)),
                                            console->dataPath(QString::fromUtf8(name))));
        const QList<QUuid> ids =
            engine.prepareTransferQueue(requests, TransferQueueItem::Purpose::fileTransfer);
        ASSERT_EQ(ids.size(), 3);
        const std::optional<quint64> generation = engine.beginTransfer(AppModel::OperationKind::exportFiles);
        ASSERT_TRUE(generation);

        auto stop = std::make_shared<std::stop_source>();
        auto performed = std::make_shared<int>(0);
        const std::shared_ptr<MTPDeviceSession> session = console->session();
        QPointer<TransferEngine> owner(&engine);
        const QList<Step> steps{complete, complete, stopsAtTheLast ? cancelWhileRunning : complete};
        ItemDriver driver;
        driver.perform = [steps, owner, session, stop, performed](qsizetype index, QUuid) {
            ++*performed;
            return fakeItem(steps.at(index), owner, session, stop);
        };
        // The test holds every report.
        auto reports = std::make_shared<QHash<QUuid, std::function<void(std::exception_ptr)>>>();
        driver.confirmation = [reports](qsizetype, QUuid id) -> std::optional<ItemDriver::Confirmation> {
            return [reports, id](std::function<void(std::exception_ptr)> done) { reports->insert(id, done); };
        };

        auto outcome = std::make_shared<std::optional<ItemLoopOutcome>>();
        runAndKeep(owner, {ids, *generation, console->lease(), session}, std::move(driver), stop->get_token(),
                   outcome);
        const int confirmed = stopsAtTheLast ? 2 : 3;
        ASSERT_TRUE(pumpUntil([&] { return reports->size() == confirmed && *performed == 3; }));
        // Nothing counts before its report, and the run waits: it cannot end without them.
        EXPECT_FALSE(outcome->has_value());
        EXPECT_EQ(states().first(2), (QList<State>{transferring, transferring}));

        reports->value(ids[1])(std::make_exception_ptr(
            MTPProtocolError::malformedData(QStringLiteral("The receipt could not be written."))));
        EXPECT_FALSE(outcome->has_value());
        reports->value(ids[0])(nullptr);
        if (!stopsAtTheLast)
            reports->value(ids[2])(nullptr);
        ASSERT_TRUE(pumpUntil([&] { return outcome->has_value(); }));
        if (stopsAtTheLast) {
            EXPECT_EQ((*outcome)->ending, Ending::cancelled);
            EXPECT_EQ(states(), (QList<State>{completed, failed, cancelled}));
        } else {
            EXPECT_EQ((*outcome)->ending, Ending::finished);
            EXPECT_NE((*outcome)->failure, nullptr);
            EXPECT_EQ(states(), (QList<State>{completed, failed, completed}));
        }
        EXPECT_EQ(engine.transferQueue()[0].verification, Verification::localBytesVerified);
        EXPECT_EQ(engine.transferQueue()[1].verification, Verification::notVerified);
        engine.finishTransfer(std::nullopt, nullptr, std::nullopt);
        console->model->finishOperation(*console->model->operationToken(), std::nullopt);
        engine.dismissTransferQueue();
    }
}

} // namespace
} // namespace kestrune::testing
