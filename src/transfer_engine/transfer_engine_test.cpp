/*
 * Drives a transfer engine through its queue, journal, history and connection, with a simulated
 * console at the other end. A test builds the console from options, connects, and then either
 * starts a real run or prepares a queue and marks its items by hand. Results are read back from
 * the queue, from the model's notices and warnings, and from the journal file on disk. Time stands
 * still unless a test moves it, which makes the watchdog and the journal's write interval exact.
 * Files go on the simulated console before it connects, and hooks for journal writes or the link
 * are set before the step that uses them.
 */
#include "base/errors.h"
#include "base/file_system.h"
#include "connection/connection_test_support.h"
#include "testing/local_test_files.h"
#include "testing/planted_files.h"
#include "testing/stalling_link.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_journal_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Outcome = TransferHistoryEntry::Outcome;

// Nothing is built by the fixture itself: a test calls open() first, and the other helpers
// dereference the console it makes. Two separate times are at work: `clock` ends the engine's
// pauses, and `now` is the date the engine reads. Moving one leaves the other where it was.
class TransferEngineTest : public ::testing::Test {
protected:
    // Overwrites the pause and the clock in the caller's options, so values set there for these
    // two are lost; the other options pass through. The assertion inside ends only this helper,
    // not the test that called it.
    void open(EngineConsole::Options options = {}) {
        options.engine.pause = clock.pause();
        // The lambda reads `now` afresh at each call, so a test moves the engine's time by
        // assigning the field, even after the engine was built.
        options.engine.clock = [this] { return now; };
        console = std::make_unique<EngineConsole>(std::move(options));
        ASSERT_TRUE(console->console.isValid() && console->data.isValid());
    }
    // The assertion returns from this helper only, so a failed connection is reported while the
    // test body goes on. Helpers that must stop on it call console->connect() themselves and check
    // the result.
    void connect() { ASSERT_TRUE(console->connect()); }
    // The console is stopped before it is destroyed. Only then does the clock jump an hour, which
    // ends the pauses still waiting on it, and settle() runs what that wakes. The null check
    // covers tests that loop over cases and have already reset their console.
    void TearDown() override {
        if (console)
            console->stop();
        console.reset();
        clock.advance(std::chrono::hours{1});
        settle();
    }

    TransferEngine& engine() { return *console->engine; }
    // Reads the file and not the store's memory, so a check sees what a restart would find. The
    // flush comes first because journal writes happen later than the mark that caused them;
    // without it the file could still hold the previous state.
    QList<TransferJournalRecord> journalFile() const {
        console->journal->flush();
        return TransferJournalFormat::decode(
            fileContents(console->dataPath(QStringLiteral("transfer-journal.json"))));
    }
    // Returns null when the file has no record of the id. The pointer leads into `records`, which
    // the next call replaces, so it must not be kept across a second call: copy the field that is
    // needed, or finish with one record before asking for another.
    const TransferJournalRecord* journalled(const QUuid& id) const {
        records = journalFile();
        for (const TransferJournalRecord& record : records)
            if (record.id == id)
                return &record;
        return nullptr;
    }
    QList<State> states() const { return console->queueStates(); }
    // Opens with this progress interval (the engine's own without one), puts a 10-byte file on the
    // console and starts its download as a run starts an item: queued, begun, transferring. A null
    // id when it could not.
    QUuid transferringDownload(const QString& name, std::optional<std::chrono::milliseconds> interval,
                               TransferQueueItem::Purpose purpose = TransferQueueItem::Purpose::fileTransfer,
                               AppModel::OperationKind kind = AppModel::OperationKind::exportFiles) {
        EngineConsole::Options options;
        options.engine.progressDeliveryInterval = interval;
        open(std::move(options));
        writeFile(console->consolePath(name), pattern(10));
        // A function that returns a value cannot use the ASSERT macros, so failures are added by
        // hand and a null id is returned. Callers assert on the id before they go on.
        if (!console->connect()) {
            ADD_FAILURE() << "the simulator did not connect";
            return {};
        }
        const QList<QUuid> ids = engine().prepareTransferQueue(downloads({name}), purpose);
        // A refused batch gives an empty list, so the size is checked before first() is used.
        // beginTransfer() gives an empty optional when it does not start.
        if (ids.size() != 1 || !engine().beginTransfer(kind)) {
            ADD_FAILURE() << "the download did not start";
            return {};
        }
        // No run is driving this item. The mark puts it where a run would have it, so the test can
        // feed progress reports in by hand.
        engine().markQueueItem(ids.first(), State::transferring);
        return ids.first();
    }
    // A download of each console file into the downloads folder.
    QList<TransferQueueRequest> downloads(const QStringList& names) {
        QList<TransferQueueRequest> requests;
        for (const QString& name : names)
            requests.append(downloadRequest(*console, console->object(name),
                                            console->dataPath(QStringLiteral("in/") + name)));
        QDir().mkpath(console->dataPath(QStringLiteral("in")));
        return requests;
    }
    // Downloads of a 1 MiB a.bin and a small b.bin started, the first held on the link in the
    // middle of its data: the device is sending when the test cancels.
    bool startTwoDownloadsHeldOn(HeldLink& link) {
        writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(1 << 20));
        writeFile(console->consolePath(QStringLiteral("b.bin")), pattern(10));
        if (!console->connect())
            return false;
        const QList<TransferQueueRequest> requests =
            downloads({QStringLiteral("a.bin"), QStringLiteral("b.bin")});
        // The hold comes after connecting and after the requests are built, so what gets stuck is
        // traffic of the run itself. The first file has 1,048,576 bytes, the second only 10.
        link.hold();
        // startRun() gives an optional, and its presence is what counts here, not the number
        // inside. If it is empty the link is not waited for, since nothing would ever be stuck on
        // it.
        return startRun(engine(), requests, AppModel::OperationKind::exportFiles, console->lease(),
                        console->session()) &&
               pumpUntil([&] { return link.stuck(); });
    }
    // Both conditions are needed because they can come true at different moments: after a watchdog
    // stop the items have already ended while the driver's task is still finishing its failed
    // device call.
    bool runEnded() {
        return pumpUntil([&] { return !engine().isTransferring() && !console->model->hasOperationTask(); });
    }

    // Declared before the console, so it outlives it: the engine's pauses refer to this clock.
    ManualClock clock;
    // A fixed starting date, so that intervals counted from it are the same on every run.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    std::unique_ptr<EngineConsole> console;
    // The storage behind the pointers that journalled() hands out; mutable because that method is
    // const.
    mutable QList<TransferJournalRecord> records;
};

// Runs two downloads and one upload together from start to end, then compares the three places
// that tell of them: the files, the history and the journal.
TEST_F(TransferEngineTest, ARunOverTheSimulatorJournalsEveryStepAndRecordsOneHistoryEntryEach) {
    open();
    writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(300000));
    writeFile(console->consolePath(QStringLiteral("b.bin")), pattern(7));
    writeFile(console->dataPath(QStringLiteral("up/c.bin")), pattern(200000));
    connect();

    QList<TransferQueueRequest> requests = downloads({QStringLiteral("a.bin"), QStringLiteral("b.bin")});
    requests.append(uploadRequest(*console, console->dataPath(QStringLiteral("up/c.bin"))));
    const std::optional<quint64> generation = startRun(
        engine(), requests, AppModel::OperationKind::exportFiles, console->lease(), console->session());
    // The first run of a new engine has generation 1. Later runs, and a lost connection, move the
    // number on, which is how late reports of an old run are recognised.
    ASSERT_EQ(generation, std::optional<quint64>(1));
    EXPECT_TRUE(engine().isTransferring());
    EXPECT_TRUE(engine().isTransferQueuePresented());
    ASSERT_TRUE(runEnded());

    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed, State::completed}));
    EXPECT_EQ(fileContents(console->dataPath(QStringLiteral("in/a.bin"))), pattern(300000));
    EXPECT_EQ(fileContents(console->consolePath(QStringLiteral("c.bin"))), pattern(200000));
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional<QString>(QStringLiteral("Transfers completed.")));
    // A run in which everything completed leaves the summary folded; one with failed items unfolds
    // it, as the dismissal test shows.
    EXPECT_FALSE(engine().isTransferSummaryExpanded());

    const QList<TransferHistoryEntry>& history = console->history->entries();
    ASSERT_EQ(history.size(), 3);
    // History is newest first, so the last item of the queue, c.bin, is at index 0 and a.bin is at
    // index 2.
    EXPECT_EQ(history[0].name, QStringLiteral("c.bin"));
    // An upload is confirmed by finding it in the device's listing, a download by its local bytes.
    // The journal checks below expect the same split.
    EXPECT_EQ(history[0].verification, TransferHistoryEntry::Verification::remoteListingVerified);
    EXPECT_EQ(history[2].completedBytes, 300000u);
    EXPECT_FALSE(history[2].detail);

    const QList<TransferJournalRecord> journal = journalFile();
    ASSERT_EQ(journal.size(), 3);
    for (const TransferJournalRecord& record : journal) {
        EXPECT_EQ(record.state, QStringLiteral("completed"));
        EXPECT_EQ(record.deviceIdentity, QStringLiteral("057E:3000:DBI:KESTRUNE-SIM-0001"));
        // One start is one batch, whatever the direction of its items, so downloads and the upload
        // share the id.
        EXPECT_EQ(record.batchID, journal.first().batchID);
        EXPECT_EQ(record.request.storageName, QStringLiteral("SD Card"));
    }
    const QList<TransferQueueItem>& queue = engine().transferQueue();
    // Each call to journalled() replaces the records behind the previous pointer, so every pointer
    // is used up within its own line.
    EXPECT_EQ(journalled(queue[0].id)->completed, 300000u);
    EXPECT_EQ(journalled(queue[1].id)->verification, QStringLiteral("localBytesVerified"));
    EXPECT_EQ(journalled(queue[2].id)->verification, QStringLiteral("remoteListingVerified"));
}

// Sets a queue directly, without journal or connection, because the counts depend on item states
// alone.
TEST_F(TransferEngineTest, QueueCountsCountSkippedItemsAsCompleted) {
    open();
    QList<TransferQueueItem> items;
    for (State state : {State::failed, State::interrupted, State::interrupted, State::completed,
                        State::skipped, State::waiting, State::cancelled}) {
        TransferQueueItem item;
        item.id = QUuid::createUuid();
        item.state = state;
        items.append(item);
    }
    // Starts with a value so that finding it empty afterwards proves the signal was sent. No item
    // in this queue is transferring, so there is no rate to report.
    std::optional<QString> rate = QStringLiteral("unset");
    QObject::connect(&engine(), &TransferEngine::launcherProgressChanged,
                     [&](std::optional<QString> newRate, std::optional<QString>) { rate = newRate; });
    engine().setTransferQueue(items);
    EXPECT_EQ(console->queue->items(), items);
    EXPECT_FALSE(rate);
    EXPECT_EQ(engine().failedTransferCount(), 1);
    EXPECT_EQ(engine().interruptedTransferCount(), 2);
    // One completed and one skipped make 2. The waiting and the cancelled item appear in none of
    // the three counts.
    EXPECT_EQ(engine().completedTransferCount(), 2);
}

// The window title's rate and time left: the time only once the item being transferred has an
// estimate of its own, as its row and the transfer panel say.
TEST_F(TransferEngineTest, TheTimeLeftWaitsForTheRunningItemsOwnEstimate) {
    open();
    // This item has 4,000,000 - 1,000,000 = 3,000,000 bytes left at 1,000,000 bytes a second, but
    // no estimate yet. A rate alone is not enough to show a time.
    TransferQueueItem running;
    running.id = QUuid::createUuid();
    running.state = State::transferring;
    running.total = 4'000'000;
    running.completed = 1'000'000;
    running.bytesPerSecond = 1'000'000;
    TransferQueueItem next;
    next.id = QUuid::createUuid();
    next.total = 3'000'000;
    std::optional<QString> rate;
    std::optional<QString> estimate;
    QObject::connect(&engine(), &TransferEngine::launcherProgressChanged,
                     [&](std::optional<QString> newRate, std::optional<QString> newEstimate) {
                         rate = newRate;
                         estimate = newEstimate;
                     });
    engine().setTransferQueue({running, next});
    EXPECT_TRUE(rate);
    EXPECT_FALSE(estimate) << "the running item is still estimating";
    // The 3 seconds only open the way for a time to be shown; they are not the time shown. That
    // covers the whole queue: 3,000,000 bytes left here and 3,000,000 in the next item, 6,000,000
    // at 1,000,000 a second, hence 6.0.
    running.estimatedSecondsRemaining = 3;
    engine().setTransferQueue({running, next});
    EXPECT_TRUE(rate);
    EXPECT_EQ(estimate, TransferEstimateText::duration(6.0)) << "the whole queue's bytes left at its rate";
}

// Walks one item through a table of marks and checks the history and the journal file after each.
// The steps build on each other, so their order matters: a new history entry depends on what the
// item was before.
TEST_F(TransferEngineTest, MarksWriteTheJournalAndOneHistoryEntryPerDistinctOutcome) {
    open();
    writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(10));
    connect();
    const QList<QUuid> ids = engine().prepareTransferQueue(downloads({QStringLiteral("a.bin")}),
                                                           TransferQueueItem::Purpose::saveBackup);
    ASSERT_EQ(ids.size(), 1);
    const QUuid id = ids.first();
    ASSERT_TRUE(journalled(id));
    EXPECT_EQ(journalled(id)->state, QStringLiteral("waiting"));
    EXPECT_EQ(journalled(id)->purpose, QStringLiteral("saveBackup"));

    // One mark and what must hold after it. The two optional fields behave differently when empty:
    // an empty error clears the one recorded before, while an empty verification leaves the
    // recorded one as it is.
    struct Step {
        State state;
        std::optional<QString> error;
        std::optional<Verification> verification;
        // The number of history entries in total after the step, not the number the step adds.
        qsizetype historyAfter;
        QString journalledVerification;
    };
    // Entries are added by the second, fifth, sixth and seventh rows, 4 in all. Repeating a final
    // state adds none, even when the error has gone, as in the last row. Completing again after a
    // return to waiting does add one, because the item left its final state in between.
    const Step steps[] = {
        {State::transferring, std::nullopt, std::nullopt, 0, QStringLiteral("pending")},
        {State::completed, std::nullopt, Verification::localBytesVerified, 1,
         QStringLiteral("localBytesVerified")},
        {State::completed, std::nullopt, std::nullopt, 1, QStringLiteral("localBytesVerified")},
        {State::waiting, std::nullopt, Verification::pending, 1, QStringLiteral("pending")},
        {State::completed, std::nullopt, Verification::localBytesVerified, 2,
         QStringLiteral("localBytesVerified")},
        {State::failed, QStringLiteral("boom"), Verification::notVerified, 3, QStringLiteral("notVerified")},
        {State::interrupted, QStringLiteral("gone"), Verification::unknownOutcome, 4,
         QStringLiteral("unknownOutcome")},
        {State::interrupted, std::nullopt, std::nullopt, 4, QStringLiteral("unknownOutcome")},
    };
    for (const Step& step : steps) {
        // The `false` leaves the item's progress alone; the reset further down passes true.
        engine().markQueueItem(id, step.state, step.error, false, step.verification);
        SCOPED_TRACE(TransferQueueItem::rawValue(step.state).toStdString());
        EXPECT_EQ(console->history->entries().size(), step.historyAfter);
        const TransferJournalRecord* record = journalled(id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, TransferQueueItem::rawValue(step.state));
        EXPECT_EQ(record->error, step.error);
        EXPECT_EQ(record->verification, step.journalledVerification);
    }
    const QList<TransferHistoryEntry>& history = console->history->entries();
    // Index 0 is the newest entry, the interruption, and index 1 the failure before it.
    EXPECT_EQ(history[0].outcome, Outcome::interrupted);
    // The history shows a fixed sentence chosen by the outcome. The text given with the mark,
    // "gone" or "boom", went to the queue item and the journal instead.
    EXPECT_EQ(history[0].detail,
              std::optional<QString>(
                  QStringLiteral("Outcome unknown. Inspect the device before retrying from the beginning.")));
    EXPECT_EQ(history[1].outcome, Outcome::failed);
    EXPECT_EQ(history[1].detail, std::optional<QString>(QStringLiteral(
                                     "Transfer failed. Open diagnostics for technical details.")));
    EXPECT_EQ(history[1].purpose, TransferQueueItem::Purpose::saveBackup);

    // A reset takes the request's size, also for a final state; an unknown id changes nothing.
    engine().markQueueItem(id, State::failed, std::nullopt, true);
    // The request was for a 10-byte file, so after the reset the item stands at 0 of 10 although
    // it had been completed before.
    EXPECT_EQ(engine().queueItem(id)->completed, 0u);
    EXPECT_EQ(engine().queueItem(id)->total, 10u);
    const QList<TransferQueueItem> before = engine().transferQueue();
    engine().markQueueItem(QUuid::createUuid(), State::completed);
    EXPECT_EQ(engine().transferQueue(), before);
}

// A save backup's saves are journalled a window ahead of the run, so a long backup never holds
// thousands of waiting records; unfinished work of a save not yet journalled still reaches it.
TEST_F(TransferEngineTest, ASaveBackupIsJournalledAWindowAheadOfItsRun) {
    EngineConsole::Options options;
    // A window of 2 keeps the numbers small: the journal starts with 2 * 2 = 4 saves, indexes 0 to
    // 3, and is extended as the run comes near its end.
    options.engine.saveBackupJournalWindow = 2;
    open(std::move(options));
    QStringList names;
    for (int index = 0; index < 9; ++index) {
        names.append(QStringLiteral("s%1.bin").arg(index));
        writeFile(console->consolePath(names.last()), pattern(10));
    }
    connect();
    // Reads the ids from disk. Since the records of the first batch are not cleared in between,
    // the checks on the second batch ask for single ids and not for a count.
    const auto journalledIDs = [&] {
        QList<QUuid> ids;
        for (const TransferJournalRecord& record : journalFile())
            ids.append(record.id);
        return ids;
    };
    // Any other purpose is journalled whole, as before.
    engine().prepareTransferQueue(downloads(names), TransferQueueItem::Purpose::fileTransfer);
    EXPECT_EQ(journalledIDs().size(), 9);

    const QList<QUuid> ids =
        engine().prepareTransferQueue(downloads(names), TransferQueueItem::Purpose::saveBackup);
    ASSERT_EQ(ids.size(), 9);
    // Two windows at first; an item starts without a write while more than a window lies ahead.
    EXPECT_TRUE(journalledIDs().contains(ids.at(3)));
    EXPECT_FALSE(journalledIDs().contains(ids.at(4)));
    // With records 0 to 3 written, four are left counting from item 0 and three from item 1. Both
    // are more than the window of 2, so the call has nothing to write and index 4 stays out.
    EXPECT_TRUE(engine().journalAhead(ids.at(0)));
    EXPECT_TRUE(engine().journalAhead(ids.at(1)));
    EXPECT_FALSE(journalledIDs().contains(ids.at(4)));
    // Then up to two windows past the item.
    EXPECT_TRUE(engine().journalAhead(ids.at(2)));
    EXPECT_TRUE(journalledIDs().contains(ids.at(5)));
    EXPECT_FALSE(journalledIDs().contains(ids.at(6)));

    // Progress and marks of saves not yet journalled touch nothing and raise no journal warning.
    engine().markQueueItems({ids.at(7)}, State::cancelled, std::nullopt, false, std::nullopt);
    EXPECT_FALSE(journalledIDs().contains(ids.at(7)));
    EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty());
    // A save left unfinished is journalled (with those before it), so a later start finds the run.
    engine().markQueueItems({ids.at(8)}, State::interrupted, QStringLiteral("gone"), false, std::nullopt);
    const TransferJournalRecord* interrupted = journalled(ids.at(8));
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->state, QStringLiteral("interrupted"));
    EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty());
}

// A long backup's finished saves lose their records as the journal keeps to its bound. A save that
// needs attention again afterwards (its receipt taken back by the backup's final check) once found
// no record: "Transfer recovery degraded" was shown and the failure was never journalled. Now its
// record comes back, failed, in its own batch, without a warning; a finished item whose record went
// needs none.
TEST_F(TransferEngineTest, AnItemFailedAfterItsRecordWasTrimmedIsJournalledAgainWithoutAWarning) {
    EngineConsole::Options options;
    options.engine.saveBackupJournalWindow = 8;
    open(std::move(options));
    QStringList names;
    // Twenty more saves than the journal may hold, so at least twenty finished ones must lose
    // their records; the test needs two of them.
    for (qsizetype index = 0; index < TransferJournalStore::maximumRecords + 20; ++index) {
        names.append(QStringLiteral("s%1.bin").arg(index));
        writeFile(console->consolePath(names.last()), pattern(4));
    }
    connect();
    const QList<QUuid> ids =
        engine().prepareTransferQueue(downloads(names), TransferQueueItem::Purpose::saveBackup);
    ASSERT_EQ(ids.size(), names.size());
    for (const QUuid& id : ids) {
        // Follows the order of a run: the record must exist before the item is marked as
        // transferring, so the window is moved on first.
        ASSERT_TRUE(engine().journalAhead(id));
        engine().markQueueItem(id, State::transferring);
        engine().markQueueItem(id, State::completed, std::nullopt, false, Verification::localBytesVerified);
    }
    // The saves trimmed among the completed (records of equal times go in any order).
    QList<QUuid> trimmed = ids;
    for (const TransferJournalRecord& record : journalFile())
        trimmed.removeOne(record.id);
    // The first and the last of the list play different parts below, so there must be at least two
    // for them to be different items.
    ASSERT_GE(trimmed.size(), 2);
    ASSERT_TRUE(journalled(ids.last()));
    // Copied out at once, because the pointer does not survive the next call. The last save still
    // has its record and gives the batch id that the restored record must carry.
    const QUuid batchID = journalled(ids.last())->batchID;

    const QUuid failedID = trimmed.first();
    // One trimmed item fails and another is completed a second time. Only the failure needs a
    // record again.
    engine().markQueueItem(failedID, State::failed, QStringLiteral("gone"), false, Verification::notVerified);
    engine().markQueueItem(trimmed.last(), State::completed, std::nullopt, false,
                           Verification::localBytesVerified);
    EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty());
    const TransferJournalRecord* failed = journalled(failedID);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->state, QStringLiteral("failed"));
    EXPECT_EQ(failed->error, std::optional(QStringLiteral("gone")));
    EXPECT_EQ(failed->batchID, batchID);
    // Ids and names have the same order, so the index of the id gives the file name expected. This
    // shows that the restored record carries the item's own request and not just its state.
    EXPECT_EQ(QFileInfo(failed->request.localPath).fileName(), names.at(ids.indexOf(failedID)));
    EXPECT_FALSE(journalled(trimmed.last()));
}

// A journal file refused at start blocks every transfer, as any unusable journal does, and the
// user is told what is wrong with the file and where it is: no free space or permission would help.
TEST_F(TransferEngineTest, AJournalFileRefusedAtStartIsNamedWithItsCauseWhenATransferIsRefused) {
    // Each case plants one unusable journal and gives the end of the sentence the user must see,
    // full stop included.
    const struct {
        const char* name;
        std::function<void(const QString& path)> plant;
        const char* cause;
    } cases[] = {
        {"300 MiB",
         [](const QString& path) {
             // 300 MiB are 314,572,800 bytes, which the message rounds to 314.6 MB. Its limit of
             // 268.4 MB is in the same decimal unit and corresponds to 256 MiB.
             kestrune::testing::plant(path, kestrune::testing::PlantedItem::largeFile, qint64(300) << 20);
         },
         "the file is too large (314.6 MB; the limit is 268.4 MB)."},
        {"FIFO",
         [](const QString& path) { kestrune::testing::plant(path, kestrune::testing::PlantedItem::fifo); },
         "it is not a regular file."},
        {"damaged", [](const QString& path) { writeFile(path, "{\"records\":["); }, "the file is damaged."},
        {"newer schema", [](const QString& path) { writeFile(path, R"({"records":[],"schema":2})"); },
         "it was written by another version of Kestrune."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EngineConsole::Options options;
        // The hook runs before the stores are built, so the journal finds the planted file on its
        // first read. Planting it after open() would be too late.
        options.beforeStores = [plant = test.plant](const QString& data) {
            plant(data + QStringLiteral("/transfer-journal.json"));
        };
        open(std::move(options));
        writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(5));
        connect();
        const QString path = console->dataPath(QStringLiteral("transfer-journal.json"));
        const QString text =
            QStringLiteral("Kestrune cannot read the transfer journal “") + path + QStringLiteral("”: ") +
            QString::fromUtf8(test.cause) +
            QStringLiteral(" The transfer was not started because recovery would be unsafe.");
        // A refused batch gives no ids, yet its item still stands in the queue as failed, so that
        // the user sees what was not started.
        EXPECT_TRUE(engine()
                        .prepareTransferQueue(downloads({QStringLiteral("a.bin")}),
                                              TransferQueueItem::Purpose::fileTransfer)
                        .isEmpty());
        EXPECT_EQ(states(), QList<State>{State::failed});
        EXPECT_EQ(engine().transferQueue().first().error, std::optional<QString>(text));
        EXPECT_EQ(console->model->errorMessage(), std::optional<QString>(text));
        // One warning in all: the file refused at the start and the transfer refused because of it
        // are not reported separately.
        ASSERT_EQ(console->model->reliabilityWarnings().size(), 1);
        const ReliabilityWarning& warning = console->model->reliabilityWarnings().first();
        EXPECT_EQ(warning.message, text);
        EXPECT_EQ(warning.solution, QStringLiteral("Kestrune leaves the file as it is. Move it elsewhere (or "
                                                   "delete it), then restart Kestrune."));
        // The failed item cannot be dismissed from a journal that cannot be written: the file is named
        // with its cause again, not by the reader's own words (a decoder's, the schema's fixed text).
        console->model->setErrorMessage(std::nullopt);
        engine().dismissTransferQueue();
        // value_or() turns a missing message into an empty text, which then fails the comparison
        // instead of reading an empty optional.
        EXPECT_EQ(console->model->errorMessage().value_or(QString()).toStdString(),
                  (QStringLiteral("Kestrune cannot read the transfer journal “") + path +
                   QStringLiteral("”: ") + QString::fromUtf8(test.cause))
                      .toStdString());
        // Each case needs an engine that starts on its own planted file, so the console is taken
        // down here and open() builds the next one.
        console->stop();
        console.reset();
    }
}

TEST_F(TransferEngineTest, ABatchWhoseWriteFailsStartsNothingAndFailsItsItems) {
    // Shared because the hook belongs to the console, which lives until TearDown(), after the
    // locals of the test are gone. Atomic because the journal writes on another thread than the
    // one that checks the count.
    auto writes = std::make_shared<std::atomic<int>>(0);
    EngineConsole::Options options;
    options.journalEnvironment.writeFile = [writes](const QString& path, const QByteArray& bytes) {
        // Only the first write fails; a later one would succeed. A count that stays at 1 therefore
        // shows that the journal itself stopped trying, not that the disk kept refusing.
        if (++*writes == 1)
            throw FileSystemError(QStringLiteral("write"), path, ENOSPC);
        fs::writeFileAtomically(path, bytes, 0600);
    };
    open(std::move(options));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        writeFile(console->consolePath(QString() + QLatin1String(name)), pattern(5));
    connect();

    const QString text = QStringLiteral("Kestrune could not save the transfer journal. The transfer was not "
                                        "started because recovery would be unsafe.");
    // The start still succeeds, since the write fails later, while the run waits for it. The
    // failure shows in the items once the run has ended.
    ASSERT_TRUE(startRun(
        engine(), downloads({QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")}),
        AppModel::OperationKind::exportFiles, console->lease(), console->session()));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(writes->load(), 1); // the batch; the degraded journal refuses the rest
    EXPECT_EQ(states(), (QList<State>{State::failed, State::failed, State::failed}));
    for (const TransferQueueItem& item : engine().transferQueue()) {
        EXPECT_EQ(item.error, std::optional<QString>(text));
        // Nothing was sent for these items, so they are not verified, in contrast to an unknown
        // outcome, which asks the user to inspect the device.
        EXPECT_EQ(item.verification, Verification::notVerified);
    }
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_FALSE(QFile::exists(console->dataPath(QStringLiteral("in/") + QLatin1String(name))));
    // No requests are kept, and the history below stays empty: a batch that never started leaves
    // nothing to retry and no outcome to record.
    EXPECT_TRUE(engine().transferRequests().isEmpty());
    EXPECT_TRUE(engine().isTransferQueuePresented());
    EXPECT_TRUE(console->history->entries().isEmpty());
    EXPECT_EQ(console->model->errorMessage(), std::optional<QString>(text));
    ASSERT_EQ(console->model->reliabilityWarnings().size(), 1);
    EXPECT_EQ(console->model->reliabilityWarnings().first().title,
              QStringLiteral("Transfer journal unavailable"));

    // A journal already degraded refuses the next batch at once, with the same presentation.
    console->model->setErrorMessage(std::nullopt);
    // This time the call itself gives no ids: the journal is known to be unusable, so no write has
    // to be waited for.
    EXPECT_TRUE(engine()
                    .prepareTransferQueue(downloads({QStringLiteral("a.bin")}),
                                          TransferQueueItem::Purpose::fileTransfer)
                    .isEmpty());
    EXPECT_EQ(states(), QList<State>{State::failed});
    EXPECT_EQ(engine().transferQueue().first().error, std::optional<QString>(text));
    EXPECT_EQ(console->model->errorMessage(), std::optional<QString>(text));
    // Still the one warning from the first failure; a second refusal does not add another.
    EXPECT_EQ(console->model->reliabilityWarnings().size(), 1);
    console->journal->flush();
    EXPECT_EQ(writes->load(), 1);
}

// One bad record among three must refuse the batch as a whole. Checking happens before writing,
// which is what keeps the journal usable afterwards, unlike a write that fails.
TEST_F(TransferEngineTest, ARecordTheJournalCannotHoldRefusesTheWholeBatchBeforeAnythingIsWritten) {
    open();
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        writeFile(console->consolePath(QString() + QLatin1String(name)), pattern(5));
    connect();
    QList<TransferQueueRequest> requests =
        downloads({QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")});
    // Changes the middle request, so there is a storable one on either side. The replacement
    // character in its destination is what the journal cannot hold.
    auto& unstorable = std::get<TransferQueueRequest::Download>(requests[1].value);
    unstorable.destination = console->dataPath(QStringLiteral("in/b") + QChar(QChar::ReplacementCharacter));
    EXPECT_TRUE(engine().prepareTransferQueue(requests, TransferQueueItem::Purpose::fileTransfer).isEmpty());
    EXPECT_EQ(states(), (QList<State>{State::failed, State::failed, State::failed}));
    EXPECT_EQ(console->model->reliabilityWarnings().size(), 1);

    // No record of the batch exists, so none comes back after a restart, and the journal is healthy.
    console->journal->flush();
    EXPECT_TRUE(console->journal->records().isEmpty());
    // There is no file at all: the first record was not written before the second was found to be
    // unusable.
    EXPECT_FALSE(QFile::exists(console->dataPath(QStringLiteral("transfer-journal.json"))));
    // The refusal concerns this batch only. A degraded journal would go on refusing later
    // transfers, as in the test before.
    EXPECT_FALSE(console->journal->isDegraded());
    EXPECT_TRUE(console->journal->recoverLatestQueue().isEmpty());
}

TEST_F(TransferEngineTest, AnItemWaitsForItsJournalRecordToBeWrittenBeforeItStarts) {
    // Holds every journal write until released; released at the latest when the test ends.
    struct WriteGate {
        // Guards the two fields below, which the writing thread and the test thread both use.
        std::mutex mutex;
        std::condition_variable changed;
        bool held = true;
        // Counts the writes that have reached the gate, so that the test can wait until one is
        // really held instead of guessing by time.
        int entered = 0;
        // May be called more than once: the test calls it, and the guard below calls it again at
        // the end.
        void release() {
            std::lock_guard lock(mutex);
            held = false;
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<WriteGate>();
    // A scope guard: its deleter opens the gate and deletes nothing, as `gate` owns the object. It
    // also runs when an assertion leaves the test early; otherwise the writer would stay blocked
    // while TearDown() stops the console.
    const std::unique_ptr<WriteGate, void (*)(WriteGate*)> releaser(gate.get(),
                                                                    [](WriteGate* held) { held->release(); });
    EngineConsole::Options options;
    options.journalEnvironment.writeFile = [gate](const QString& path, const QByteArray& bytes) {
        {
            std::unique_lock lock(gate->mutex);
            ++gate->entered;
            gate->changed.notify_all();
            // Waiting gives up the mutex, so the test can read the count and open the gate
            // meanwhile. The condition is checked again at each wake-up, and the file is written
            // only after the lock has been dropped.
            gate->changed.wait(lock, [&] { return !gate->held; });
        }
        fs::writeFileAtomically(path, bytes, 0600);
    };
    open(std::move(options));
    writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(5));
    connect();

    ASSERT_TRUE(startRun(engine(), downloads({QStringLiteral("a.bin")}), AppModel::OperationKind::exportFiles,
                         console->lease(), console->session()));
    {
        std::unique_lock lock(gate->mutex);
        // Blocks the test thread without running its event loop. That works because the write is
        // made on another thread; on this one it would never reach the gate.
        gate->changed.wait(lock, [&] { return gate->entered > 0; });
    }
    // Lets everything already posted run. An engine that did not wait for the write would have
    // moved the item out of waiting by now, which gives the next three checks their meaning.
    settle();
    EXPECT_EQ(states(), QList<State>{State::waiting});
    // The run counts as active while it waits for the journal, although no item has started.
    EXPECT_TRUE(engine().isTransferring());
    EXPECT_FALSE(QFile::exists(console->dataPath(QStringLiteral("in/a.bin"))));

    gate->release();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(fileContents(console->dataPath(QStringLiteral("in/a.bin"))), pattern(5));
    EXPECT_EQ(journalFile().first().state, QStringLiteral("completed"));
}

// Ends a queue that holds one completed, one transferring and two waiting items, and counts the
// signals and writes this causes. Ending the items one by one would give the same states but three
// of each.
TEST_F(TransferEngineTest, EndingEveryActiveItemIsOneQueueUpdateOneHistoryWriteAndOneJournalWrite) {
    const struct {
        const char* name;
        std::function<void(TransferEngine&)> end;
        State state;
        Verification verification;
        // Cancelling leaves no error on the items; interrupting gives each the text passed in.
        std::optional<QString> error;
    } cases[] = {
        {"cancel", [](TransferEngine& engine) { engine.cancelPendingQueueItems(); }, State::cancelled,
         Verification::notVerified, std::nullopt},
        {"interrupt",
         [](TransferEngine& engine) { engine.interruptPendingQueueItems(QStringLiteral("unplugged")); },
         State::interrupted, Verification::unknownOutcome, QStringLiteral("unplugged")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto writes = std::make_shared<std::atomic<int>>(0);
        EngineConsole::Options options;
        options.journalEnvironment.writeFile = [writes](const QString& path, const QByteArray& bytes) {
            ++*writes;
            fs::writeFileAtomically(path, bytes, 0600);
        };
        open(std::move(options));
        writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(5));
        connect();
        // The same file four times: the items are told apart by id alone.
        const QList<QUuid> ids =
            engine().prepareTransferQueue(downloads({QStringLiteral("a.bin"), QStringLiteral("a.bin"),
                                                     QStringLiteral("a.bin"), QStringLiteral("a.bin")}),
                                          TransferQueueItem::Purpose::fileTransfer);
        ASSERT_EQ(ids.size(), 4);
        ASSERT_TRUE(engine().beginTransfer(AppModel::OperationKind::exportFiles));
        engine().markQueueItem(ids[0], State::completed, std::nullopt, false,
                               Verification::localBytesVerified);
        engine().markQueueItem(ids[1], State::transferring);
        // Earlier marks must be on disk before the count is taken, or their writes would be
        // counted with those of the ending.
        console->journal->flush();
        const int writesBefore = writes->load();
        int queueChanges = 0;
        int historyChanges = 0;
        QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, [&] { ++queueChanges; });
        QObject::connect(console->history.get(), &TransferHistoryStore::entriesChanged,
                         [&] { ++historyChanges; });

        test.end(engine());
        EXPECT_EQ(queueChanges, 1);
        EXPECT_EQ(historyChanges, 1);
        console->journal->flush();
        // Exactly one more write for three changed records, counted after a flush so that none is
        // still on its way.
        EXPECT_EQ(writes->load(), writesBefore + 1);
        EXPECT_EQ(states(), (QList<State>{State::completed, test.state, test.state, test.state}));
        const QList<TransferHistoryEntry>& history = console->history->entries();
        ASSERT_EQ(history.size(), 4);
        // Newest first: the last item of the queue leads, the item completed before comes last.
        EXPECT_EQ(history.first().transferID, ids[3]);
        EXPECT_EQ(history.last().transferID, ids[0]);
        // Skips the first item, which had completed before the end and must keep that state.
        for (const QUuid& id : ids.mid(1)) {
            const TransferJournalRecord* record = journalled(id);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->state, TransferQueueItem::rawValue(test.state));
            EXPECT_EQ(record->verification, TransferQueueItem::rawValue(test.verification));
            EXPECT_EQ(record->error, test.error);
        }
        console->history->flush();
        // A second store reads the same file, so this compares what was saved with what is held in
        // memory. It needs the flush above.
        EXPECT_EQ(TransferHistoryStore(console->dataPath(QStringLiteral("history.json"))).entries(), history);
        console->stop();
        console.reset();
    }
}

TEST_F(TransferEngineTest, ProgressReachesTheQueueAndTheJournalAtMostOncePerSecond) {
    // An interval of zero delivers each report, which leaves the journal's own limit of one write
    // per second as the only thing holding anything back.
    const QUuid id = transferringDownload(QStringLiteral("a.bin"), std::chrono::milliseconds{0});
    ASSERT_FALSE(id.isNull());

    const SessionLease lease = console->lease();
    // The handler is tied to the run current when it was made, and to this lease and item. The
    // second half of the test relies on that.
    MTPDeviceSession::ProgressCallback report = engine().progressHandler(lease, id);
    // Moves the engine's date on, sends one report and runs the event loop until the queue has
    // taken it. Returns the bytes the queue item then shows.
    const auto deliver = [&](quint64 completed, qint64 afterMs) {
        now = now.addMSecs(afterMs);
        int applied = 0;
        // The connection ends after its first signal, because `applied` lives only as long as this
        // call. Without that, a later report would write to a variable that is gone.
        QObject::connect(
            &engine(), &TransferEngine::progressApplied, console->engine.get(), [&] { ++applied; },
            Qt::SingleShotConnection);
        report({QStringLiteral("a.bin"), completed, 10, MTPTransferProgress::Direction::download,
                MTPTransferProgress::Phase::transferring});
        pumpUntil([&] { return applied > 0; });
        return engine().queueItem(id)->completed;
    };
    EXPECT_EQ(deliver(1, 0), 1u);
    EXPECT_EQ(journalled(id)->completed, 1u);
    EXPECT_EQ(deliver(2, 400), 2u);
    EXPECT_EQ(deliver(3, 400), 3u);
    // Reports 2 and 3 arrive 400 and 800 ms after the write for report 1, so the file still says 1
    // while the queue already says 3. Report 4 comes at 1200 ms, past the second, and is written.
    EXPECT_EQ(journalled(id)->completed, 1u);
    EXPECT_EQ(deliver(4, 400), 4u);
    EXPECT_EQ(journalled(id)->completed, 4u);

    // Reports of an older run, without an item, or for a final item change nothing.
    MTPDeviceSession::ProgressCallback unbound = engine().progressHandler(lease, std::nullopt);
    // Starts a new run while the item stays as it was. Both handlers made so far now belong to the
    // older one.
    ASSERT_TRUE(
        engine().beginTransfer(AppModel::OperationKind::exportFiles, console->model->operationToken()));
    report({QStringLiteral("a.bin"), 6, 10, MTPTransferProgress::Direction::download,
            MTPTransferProgress::Phase::transferring});
    unbound({QStringLiteral("a.bin"), 7, 10, MTPTransferProgress::Direction::download,
             MTPTransferProgress::Phase::transferring});
    // Nothing is expected to arrive, so there is no signal to wait for; settle() gives a wrongly
    // accepted report the chance to show.
    settle();
    EXPECT_EQ(engine().queueItem(id)->completed, 4u);
    // A handler of the current run, so that it is the item's final state alone that keeps the
    // report of 8 out of 20 away.
    MTPDeviceSession::ProgressCallback current = engine().progressHandler(lease, id);
    engine().markQueueItem(id, State::completed, std::nullopt, false, Verification::localBytesVerified);
    current({QStringLiteral("a.bin"), 8, 20, MTPTransferProgress::Direction::download,
             MTPTransferProgress::Phase::transferring});
    settle();
    // Completing the item raised its bytes from 4 to its total of 10, and the late report changed
    // neither figure.
    EXPECT_EQ(engine().queueItem(id)->completed, 10u);
    EXPECT_EQ(engine().queueItem(id)->total, 10u);
}

TEST_F(TransferEngineTest, OneProgressWriteCarriesEveryItemThatMovedSinceTheLast) {
    auto writes = std::make_shared<std::atomic<int>>(0);
    EngineConsole::Options options;
    options.journalEnvironment.writeFile = [writes](const QString& path, const QByteArray& bytes) {
        ++*writes;
        fs::writeFileAtomically(path, bytes, 0600);
    };
    options.engine.progressDeliveryInterval = std::chrono::milliseconds{0};
    open(std::move(options));
    writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(10));
    connect();
    const QList<QUuid> ids =
        engine().prepareTransferQueue(downloads({QStringLiteral("a.bin"), QStringLiteral("a.bin")}),
                                      TransferQueueItem::Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 2);
    ASSERT_TRUE(engine().beginTransfer(AppModel::OperationKind::exportFiles));
    // Both items are marked as transferring, so either may receive progress.
    engine().markQueueItems(ids, State::transferring);
    const SessionLease lease = console->lease();
    // Like the helper in the test before, but for an item given by id and with a handler made for
    // each report.
    const auto deliver = [&](const QUuid& id, quint64 completed, qint64 afterMs) {
        now = now.addMSecs(afterMs);
        int applied = 0;
        QObject::connect(
            &engine(), &TransferEngine::progressApplied, console->engine.get(), [&] { ++applied; },
            Qt::SingleShotConnection);
        engine().progressHandler(lease, id)({QStringLiteral("a.bin"), completed, 10,
                                             MTPTransferProgress::Direction::download,
                                             MTPTransferProgress::Phase::transferring});
        pumpUntil([&] { return applied > 0; });
    };
    // The first report is written at once and starts the interval that the later ones are measured
    // against.
    deliver(ids[0], 1, 0);
    console->journal->flush();
    const int afterFirst = writes->load();
    EXPECT_EQ(journalled(ids[0])->completed, 1u);

    // Both items move within the interval: nothing is written yet.
    deliver(ids[0], 2, 300);
    deliver(ids[1], 3, 300);
    console->journal->flush();
    EXPECT_EQ(writes->load(), afterFirst);
    EXPECT_EQ(journalled(ids[1])->completed, 0u);

    // The next report after the interval writes once, for both.
    deliver(ids[0], 4, 500);
    console->journal->flush();
    EXPECT_EQ(writes->load(), afterFirst + 1);
    EXPECT_EQ(journalled(ids[0])->completed, 4u);
    EXPECT_EQ(journalled(ids[1])->completed, 3u);
}

TEST_F(TransferEngineTest, ABurstOfReportsReachesTheMainThreadCoalescedAndEndsOnTheNewest) {
    // Keeps the engine's own delivery interval, unlike the tests above, because here the holding
    // back itself is checked.
    const QUuid id =
        transferringDownload(QStringLiteral("a.nsp"), std::nullopt, TransferQueueItem::Purpose::dbiInstall,
                             AppModel::OperationKind::mutate);
    ASSERT_FALSE(id.isNull());
    int applied = 0;
    QObject::connect(&engine(), &TransferEngine::progressApplied, [&] { ++applied; });

    MTPDeviceSession::ProgressCallback report = engine().progressHandler(console->lease(), id);
    // The event loop does not run during these 500 reports, so they pile up as they would with a
    // busy main thread.
    for (quint64 completed = 1; completed <= 500; ++completed)
        report({QStringLiteral("a.nsp"), completed, 1000, MTPTransferProgress::Direction::upload,
                MTPTransferProgress::Phase::transferring});
    // Every byte sent: the phase change is never held back.
    report({QStringLiteral("a.nsp"), 1000, 1000, MTPTransferProgress::Direction::upload,
            MTPTransferProgress::Phase::awaitingDeviceResponse});
    settle();

    EXPECT_GE(applied, 1);
    // 501 reports were sent in all, so at least one must have been merged into another. The exact
    // number depends on timing and is left open.
    EXPECT_LT(applied, 501);
    EXPECT_EQ(engine().queueItem(id)->completed, 1000u);
    // Waiting for the device's answer, with all bytes sent, shows in the queue as finalizing and
    // not yet as completed.
    EXPECT_EQ(engine().queueItem(id)->state, State::finalizing);
}

// A tree of small files flips between sending and waiting twice per file while the main thread
// keeps up: the flips are held to one delivery per interval, and the last one still arrives
// without any report after it.
TEST_F(TransferEngineTest, PhaseChangesOfManySmallFilesArriveOncePerIntervalEndingOnTheLast) {
    const QUuid id = transferringDownload(QStringLiteral("tree.bin"), std::chrono::milliseconds{20});
    ASSERT_FALSE(id.isNull());
    int applied = 0;
    QObject::connect(&engine(), &TransferEngine::progressApplied, [&] { ++applied; });

    MTPDeviceSession::ProgressCallback report = engine().progressHandler(console->lease(), id);
    constexpr int files = 200;
    for (int file = 1; file <= files; ++file) {
        const QString name = QStringLiteral("file-%1.bin").arg(file);
        // Sizes run from 101 to 300, so each file ends on a figure of its own. Halves reach 150 at
        // most, and 300 can come only from the last file's final report.
        const quint64 size = quint64(100 + file);
        report({name, size / 2, size, MTPTransferProgress::Direction::upload,
                MTPTransferProgress::Phase::transferring});
        report({name, size, size, MTPTransferProgress::Direction::upload,
                MTPTransferProgress::Phase::awaitingDeviceResponse});
        // Delivers what has been posted so far without waiting for more. It plays a main thread
        // that keeps up, where merging by backlog alone would hold back little.
        QCoreApplication::sendPostedEvents();
    }
    // No report follows the loop, so the last one must arrive by itself once the interval is over.
    ASSERT_TRUE(pumpUntil([&] { return engine().queueItem(id)->completed == quint64(100 + files); }));

    // Only the last file's final report carries these figures.
    EXPECT_EQ(engine().queueItem(id)->total, quint64(100 + files));
    // 400 reports were sent, two per file; fewer than 200 deliveries means less than one per file.
    EXPECT_LT(applied, files);
}

TEST_F(TransferEngineTest, AStaleHandleStopsTheQueueRestoresByPathAndAsksForAReload) {
    QList<SessionLease> restored;
    EngineConsole::Options options;
    // Stands in for the restoring of requests by path: it notes the lease it was given and
    // finishes at once.
    options.engine.restoreJournalRequests = [&restored](SessionLease lease) -> QCoro::Task<void> {
        restored.append(lease);
        co_return;
    };
    open(std::move(options));
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        writeFile(console->consolePath(QStringLiteral("Games/") + QLatin1String(name)), pattern(100000));
    connect();
    // The files are looked up inside this folder, so its id has to be known first.
    const quint32 games = console->object(QStringLiteral("Games")).id;
    QList<TransferQueueRequest> requests;
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        requests.append(downloadRequest(*console, console->object(QLatin1String(name), games),
                                        console->dataPath(QStringLiteral("in/") + QLatin1String(name))));
    QDir().mkpath(console->dataPath(QStringLiteral("in")));
    // The second file is renamed on the console behind the session's back.
    ASSERT_TRUE(QFile::rename(console->consolePath(QStringLiteral("Games/b.bin")),
                              console->consolePath(QStringLiteral("Games/renamed.bin"))));
    int reloads = 0;
    QObject::connect(&engine(), &TransferEngine::browserReloadRequested, [&] { ++reloads; });

    ASSERT_TRUE(startRun(engine(), requests, AppModel::OperationKind::exportFiles, console->lease(),
                         console->session()));
    ASSERT_TRUE(runEnded());

    const QList<TransferQueueItem>& queue = engine().transferQueue();
    EXPECT_EQ(states(),
              (QList<State>{State::completed, State::interrupted, State::interrupted, State::interrupted}));
    const QString staleText = QStringLiteral(
        "The queue stopped after a stale device handle. Inspect the destination before retrying.");
    // The item that met the stale handle keeps its own error. The text about the stopped queue is
    // for those behind it, which were never tried.
    EXPECT_NE(queue[1].error, std::optional<QString>(staleText));
    EXPECT_EQ(queue[2].error, std::optional<QString>(staleText));
    // Even an item that never started is given an unknown outcome here, in line with the text that
    // asks for the destination to be inspected.
    EXPECT_EQ(queue[3].verification, Verification::unknownOutcome);
    // The request with the stale handle is dropped, while those behind it are kept.
    EXPECT_FALSE(engine().transferRequests().contains(queue[1].id));
    EXPECT_TRUE(engine().transferRequests().contains(queue[2].id));
    int stale = 0;
    // Other warnings may be present, so the expected one is counted by kind and title instead of
    // checking the size of the list.
    for (const ReliabilityWarning& warning : console->model->reliabilityWarnings())
        stale += warning.kind == ReliabilityWarning::Kind::stalePath &&
                 warning.title == QStringLiteral("Transfer destination handle expired");
    EXPECT_EQ(stale, 1);
    // Restored exactly once, for the lease the run was started with.
    EXPECT_EQ(restored, QList<SessionLease>{console->lease()});
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(journalled(queue[3].id)->state, QStringLiteral("interrupted"));
}

TEST_F(TransferEngineTest, ACancelledCopyDrainsAndEndsWithoutTheWatchdog) {
    auto link = std::make_shared<HeldLink>();
    EngineConsole::Options options;
    options.pacer = link;
    open(std::move(options));
    ASSERT_TRUE(startTwoDownloadsHeldOn(*link));

    engine().cancelTransfer();
    // Only the item in progress is draining. The one behind it stays waiting until the drain is
    // over and is cancelled then.
    EXPECT_EQ(states(), (QList<State>{State::draining, State::waiting}));
    EXPECT_TRUE(engine().hasCancelWatchdog());
    const TransferQueueItem current = engine().transferQueue().first();
    // The held data moves again, so the drain can reach its end and the run can finish without any
    // help from the clock.
    link->letGo();
    ASSERT_TRUE(runEnded());

    EXPECT_EQ(states(), (QList<State>{State::interrupted, State::cancelled}));
    EXPECT_EQ(
        engine().transferQueue()[0].error,
        std::optional<QString>(QStringLiteral(
            "Cancellation occurred after the transfer started. Inspect the destination before retrying.")));
    EXPECT_FALSE(engine().hasCancelWatchdog());
    // Passes the whole delay after the run has ended: a watchdog left behind would fire here, and
    // add a warning and drop the connection.
    clock.advance(TransferEngine::cancelWatchdogDelay);
    settle();
    EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty());
    EXPECT_EQ(console->controller->snapshot().phase.kind(), ConnectionPhase::Kind::ready);
    // The interrupted item is the one that needs attention. The cancelled one is in neither
    // number.
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional<QString>(QStringLiteral("0 completed, 1 needs attention")));
}

// The link is never let go, so the drain cannot end and the clock decides when the stop is given
// up.
TEST_F(TransferEngineTest, ACancelTheDeviceNeverAnswersIsEndedByTheWatchdog) {
    auto link = std::make_shared<HeldLink>();
    EngineConsole::Options options;
    options.pacer = link;
    open(std::move(options));
    ASSERT_TRUE(startTwoDownloadsHeldOn(*link));

    engine().cancelTransfer();
    clock.advance(std::chrono::milliseconds{2000});
    engine().cancelTransfer(); // restarts the three seconds
    // 4000 ms have passed since the first cancel but only 2000 since the second. Without the
    // restart the watchdog would have fired at 3000, so still draining proves it. The next 1000 ms
    // complete the three seconds.
    clock.advance(std::chrono::milliseconds{2000});
    EXPECT_EQ(states(), (QList<State>{State::draining, State::waiting}));
    clock.advance(std::chrono::milliseconds{1000});

    EXPECT_EQ(states(), (QList<State>{State::interrupted, State::cancelled}));
    EXPECT_EQ(engine().transferQueue()[0].error,
              std::optional<QString>(
                  QStringLiteral("Cancellation timed out. Kestrune closed the USB session; inspect "
                                 "the destination before retrying.")));
    // The second item never started, so its outcome is known. Only the first one asks for an
    // inspection.
    EXPECT_EQ(engine().transferQueue()[1].verification, Verification::notVerified);
    ASSERT_EQ(console->model->reliabilityWarnings().size(), 1);
    EXPECT_EQ(console->model->reliabilityWarnings().first().title,
              QStringLiteral("Transfer stopped by recovery watchdog"));
    // Unlike a drain that ends by itself, the watchdog gives up the session, and the connection
    // goes with it.
    EXPECT_EQ(console->controller->snapshot().phase.kind(), ConnectionPhase::Kind::disconnected);
    EXPECT_EQ(journalled(engine().transferQueue()[0].id)->state, QStringLiteral("interrupted"));
    // The driver's task ends on its own once its device call failed.
    EXPECT_TRUE(pumpUntil([&] { return !console->model->hasOperationTask(); }));
}

// The simulator's transport with answers on the link the test counts out.
class AnsweringTransport final : public MTPTransport {
public:
    explicit AnsweringTransport(std::shared_ptr<MTPTransport> inner)
        : inner_(std::move(inner)) {}

    qint64 maximumPacketSize() const override { return inner_->maximumPacketSize(); }
    void write(const QByteArray& data, MTPTimeout timeout) override { inner_->write(data, timeout); }
    void writeZeroLengthPacket(MTPTimeout timeout) override { inner_->writeZeroLengthPacket(timeout); }
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override {
        return inner_->read(maximumLength, timeout);
    }
    void close() override { inner_->close(); }
    quint64 activity() const override { return answers.load(); }

    // Public for the test to raise. Atomic because the transport may be used from another thread
    // than the test's.
    std::atomic<quint64> answers{0};

private:
    const std::shared_ptr<MTPTransport> inner_;
};

// A stop the device keeps answering (a drain that reads on, a reset it takes) gets another period
// each time it answered during the last one, and no more than the watchdog's limit in all.
TEST_F(TransferEngineTest, AStopTheDeviceKeepsAnsweringIsWaitedForUpToTheWatchdogsLimit) {
    auto link = std::make_shared<HeldLink>();
    EngineConsole::Options options;
    options.pacer = link;
    open(std::move(options));
    std::shared_ptr<AnsweringTransport> answering;
    // Set after open() but before the helper below connects, which is when the transport is
    // wrapped. The assertion on `answering` confirms that the hook was really used.
    console->wrapTransport = [&answering](std::shared_ptr<MTPTransport> inner) {
        answering = std::make_shared<AnsweringTransport>(std::move(inner));
        return std::shared_ptr<MTPTransport>(answering);
    };
    ASSERT_TRUE(startTwoDownloadsHeldOn(*link));
    ASSERT_TRUE(answering);

    engine().cancelTransfer();
    const auto period = TransferEngine::cancelWatchdogDelay;
    // Covers the periods that end before the limit. In each of them the device answers once, so
    // the stop must go on without a warning.
    for (auto waited = period; waited < TransferEngine::cancelWatchdogLimit; waited += period) {
        // The answer has to come before the clock moves, since what counts is whether there was
        // one during the period now ending. Without it the first period would already end the
        // stop, as in the test before.
        ++answering->answers;
        clock.advance(period);
        ASSERT_TRUE(console->model->reliabilityWarnings().isEmpty()) << waited.count() << " ms";
        EXPECT_EQ(states(), (QList<State>{State::draining, State::waiting}));
    }
    // Answers in the last period too, so that it is the limit that ends the stop and not a silent
    // device.
    ++answering->answers;
    clock.advance(period);
    ASSERT_EQ(console->model->reliabilityWarnings().size(), 1);
    EXPECT_EQ(console->model->reliabilityWarnings().first().title,
              QStringLiteral("Transfer stopped by recovery watchdog"));
    EXPECT_EQ(states(), (QList<State>{State::interrupted, State::cancelled}));
    EXPECT_TRUE(pumpUntil([&] { return !console->model->hasOperationTask(); }));
}

// Dismissal is tried twice on the same two failed items: while the run is still active, when it
// must do nothing, and after the run has ended.
TEST_F(TransferEngineTest, DismissalClearsAFinishedQueueAndItsRecoveryUnlessTheJournalRefuses) {
    open();
    writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(5));
    connect();
    const QList<QUuid> ids =
        engine().prepareTransferQueue(downloads({QStringLiteral("a.bin"), QStringLiteral("a.bin")}),
                                      TransferQueueItem::Purpose::fileTransfer);
    ASSERT_TRUE(engine().beginTransfer(AppModel::OperationKind::exportFiles));
    engine().markQueueItem(ids[0], State::failed, QStringLiteral("x"), false, Verification::notVerified);
    engine().markQueueItem(ids[1], State::interrupted, QStringLiteral("y"), false,
                           Verification::unknownOutcome);
    engine().dismissTransferQueue();
    EXPECT_EQ(engine().transferQueue().size(), 2); // still transferring

    // Ends the run without an error of its own. The summary unfolds all the same, because its
    // items failed or were interrupted.
    engine().finishTransfer(std::nullopt, nullptr, std::nullopt);
    EXPECT_TRUE(engine().isTransferSummaryExpanded());
    engine().dismissTransferQueue();
    EXPECT_TRUE(engine().transferQueue().isEmpty());
    EXPECT_TRUE(engine().transferRequests().isEmpty());
    EXPECT_FALSE(engine().isTransferQueuePresented());
    EXPECT_FALSE(engine().isTransferSummaryExpanded());
    for (const QUuid& id : ids)
        EXPECT_TRUE(journalled(id)->recoveryDismissedAt);
}

TEST_F(TransferEngineTest, ADismissalTheJournalRefusesKeepsTheQueueAndShowsWhy) {
    // Off while the batch is prepared, so that its record is written normally, and switched on
    // only after a flush. The failure then hits the later update and not the start.
    bool failing = false;
    EngineConsole::Options options;
    options.journalEnvironment.writeFile = [&failing](const QString& path, const QByteArray& bytes) {
        if (failing)
            throw FileSystemError(QStringLiteral("write"), path, EACCES);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw FileSystemError(QStringLiteral("write"), path, EIO);
    };
    open(std::move(options));
    writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(5));
    connect();
    const QList<QUuid> ids = engine().prepareTransferQueue(downloads({QStringLiteral("a.bin")}),
                                                           TransferQueueItem::Purpose::fileTransfer);
    console->journal->flush();
    failing = true;
    engine().markQueueItem(ids[0], State::failed, QStringLiteral("x"), false, Verification::notVerified);
    // The write happens after the mark, so the flush is what brings the failure to light before
    // the warnings are checked.
    console->journal->flush();
    ASSERT_EQ(console->model->reliabilityWarnings().size(), 1);
    EXPECT_EQ(console->model->reliabilityWarnings().first().title,
              QStringLiteral("Transfer recovery degraded"));

    // Emptying the queue while its dismissal cannot be recorded would let the items come back at
    // the next start, so the queue stays and the journal's own reason is shown.
    engine().dismissTransferQueue();
    EXPECT_EQ(engine().transferQueue().size(), 1);
    ASSERT_TRUE(console->model->errorMessage());
    EXPECT_EQ(*console->model->errorMessage(), console->journal->persistenceErrorDescription());
}

// Drops the connection under a run with one completed and one waiting item, and then lets the end
// of that run arrive late.
TEST_F(TransferEngineTest, ALostConnectionInterruptsTheActiveItemsAndEndsTheGeneration) {
    open();
    writeFile(console->consolePath(QStringLiteral("a.bin")), pattern(5));
    connect();
    const QList<QUuid> ids =
        engine().prepareTransferQueue(downloads({QStringLiteral("a.bin"), QStringLiteral("a.bin")}),
                                      TransferQueueItem::Purpose::fileTransfer);
    const std::optional<quint64> generation = engine().beginTransfer(AppModel::OperationKind::exportFiles);
    ASSERT_TRUE(generation);
    engine().markQueueItem(ids[0], State::completed, std::nullopt, false, Verification::localBytesVerified);
    console->controller->disconnect(true);
    EXPECT_EQ(states(), (QList<State>{State::completed, State::interrupted}));
    EXPECT_EQ(engine().transferQueue()[1].error,
              std::optional<QString>(QStringLiteral(
                  "Connection lost. Retry starts from the beginning; byte-range resume is not available.")));
    // The disconnect itself moves the generation on, so whatever still belongs to the old run no
    // longer matches.
    EXPECT_EQ(engine().transferGeneration(), *generation + 1);
    // The run is over: retry and dismissal look at this.
    EXPECT_FALSE(engine().isTransferring());
    // The old run's end is stale now.
    engine().finishTransfer(generation, std::make_exception_ptr(CancellationError{}), std::nullopt);
    EXPECT_FALSE(console->model->errorMessage().has_value());
}

} // namespace
} // namespace kestrune::testing
