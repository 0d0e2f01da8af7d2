/*
 * Drives the journal of agent requests through a real file in a temporary folder, with a clock and
 * a writer that the tests control. A test reserves a request id, moves its record through states
 * and then reads the result back from the store, from the file's bytes or from a further store
 * opened on the same path. A restart is played by destroying one store before making the next,
 * since the lock has to be free before another can take it. The shared fixture can make writes
 * fail or vanish, which separates what memory holds from what the file holds. Replay of a bare
 * record and the choice of file locations are tested without the fixture.
 */
#include "agent/agent_operation_store.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "testing/log_recorder.h"
#include "testing/planted_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>

namespace kestrune {
namespace {

// These have the full id form because they are written to the file and loaded back, and the loader
// refuses an id in another form, as the braces case below shows.
const QString kA = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001");
const QString kB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString kC = QStringLiteral("CCCCCCCC-0000-4000-8000-000000000003");

// The stores made here read the clock and the switches through a pointer to the fixture, so a
// change to one of them reaches a store that is already open. For the same reason a store must not
// outlive its test.
class AgentOperationStoreTest : public ::testing::Test {
protected:
    // The journal sits one folder below the temporary one, and that folder does not exist at
    // first. Taking ownership makes it; a test that needs it earlier makes it itself.
    QString path() const { return folder.path() + QStringLiteral("/journal/agent-operations.json"); }

    // Pass false while another store holds the lock: taking ownership would throw BUSY here and
    // end the test. A store made that way still reads the file.
    std::unique_ptr<AgentOperationStore> makeStore(bool own = true) {
        AgentOperationStore::Environment environment;
        environment.clock = [this] { return now; };
        environment.writeFile = [this](const QString& target, const QByteArray& bytes) {
            // Counted before either switch is looked at, so failed and discarded writes count as
            // attempts too.
            ++writes;
            // Throws before the file is touched, so the earlier contents remain readable.
            if (failWrites)
                throw std::runtime_error("disk full");
            // Returning normally tells the store that the write succeeded, so it has nothing
            // pending although the file is now behind memory.
            if (discardWrites)
                return;
            fs::writeFileAtomically(target, bytes, 0600);
        };
        auto store = std::make_unique<AgentOperationStore>(path(), environment);
        // Ownership reloads the file, so an owning store loads it twice: once when constructed and
        // once here.
        if (own)
            store->acquireOwnership();
        return store;
    }

    // A file that cannot be opened gives the same empty bytes as an empty one.
    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Goes around the store's writer, so it neither raises the write count nor obeys the failure
    // switches.
    void writeFile(const QByteArray& bytes) {
        fs::ensurePrivateDirectory(folder.path() + QStringLiteral("/journal"));
        fs::writeFileAtomically(path(), bytes);
    }

    QTemporaryDir folder;
    // Whole seconds, as the file keeps them; a fraction would be lost on writing and a record read
    // back would no longer equal the one in memory.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    bool failWrites = false;
    // Long runs skip the disk; the last write of the test puts the whole journal there.
    bool discardWrites = false;
    int writes = 0;
};

using Outcome = AgentOperationReservation::Outcome;

// The log covers the run so far, earlier tests included, so callers compare the count before and
// after a step instead of expecting a fixed number.
qsizetype logLines(const QString& text) {
    return kestrune::testing::diagnosticLogSoFar().count(text);
}

// Walks one id through the outcomes: new, then existing for the same method and payload, then
// conflict when either of the two differs.
TEST_F(AgentOperationStoreTest, ReservationDecisionTable) {
    auto store = makeStore();
    const auto first = store->reserve(kA, AgentBridgeMethod::transferCommit, "payload");
    ASSERT_EQ(first.outcome, Outcome::newRequest);
    EXPECT_EQ(first.record->state, AgentOperationState::pending);
    EXPECT_EQ(first.record->payloadHash, agentPayloadHash("payload"));
    EXPECT_EQ(first.record->payloadHash,
              QStringLiteral("239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5"));
    // Compares the whole reservation, so a repeat that altered the stored record in any field
    // would fail here.
    EXPECT_EQ(store->reserve(kA, AgentBridgeMethod::transferCommit, "payload"),
              (AgentOperationReservation{Outcome::existing, first.record}));
    EXPECT_EQ(store->reserve(kA, AgentBridgeMethod::transferCommit, "other").outcome, Outcome::conflict);
    EXPECT_EQ(store->reserve(kA, AgentBridgeMethod::operationCancel, "payload").outcome, Outcome::conflict);
    // A plan request starts out planned, where a commit starts out pending.
    EXPECT_EQ(store->reserve(kB, AgentBridgeMethod::transferPlan, "p").record->state,
              AgentOperationState::planned);

    // The comma operator runs the reset first. The old store must give up the lock before
    // makeStore asks for it, or the new one would throw BUSY.
    auto restarted = (store.reset(), makeStore());
    EXPECT_EQ(restarted->reserve(kA, AgentBridgeMethod::transferCommit, "other").outcome, Outcome::conflict)
        << "an id stays bound to its payload after a restart";

    auto notOwned = makeStore(false);
    EXPECT_EQ(notOwned->reserve(kC, AgentBridgeMethod::transferCommit, "p").outcome, Outcome::unavailable);
    restarted->markClosed();
    EXPECT_EQ(restarted->reserve(kC, AgentBridgeMethod::transferCommit, "p").outcome, Outcome::unavailable);
    // With the lock let go, the closed mark is what remains to make the next call throw.
    restarted->releaseOwnership();
    EXPECT_THROW(restarted->acquireOwnership(), AgentIPCError) << "a closed store stays closed";
}

TEST_F(AgentOperationStoreTest, ReplayOfIdenticalAndConflictingRequestsAndOfPlanBinding) {
    auto store = makeStore();
    store->reserve(kA, AgentBridgeMethod::transferPlan, "plan");
    AgentIPCResponse planned = AgentIPCResponse::success(kA, QStringLiteral("planned"));
    // The plan id reaches the record through the stored reply: update takes it from the result,
    // and the record then answers with it.
    planned.result->planId = kA;
    ASSERT_TRUE(store->update(kA, AgentOperationState::planned, planned));
    EXPECT_EQ(store->record(kA)->planID, kA);

    store->reserve(kB, AgentBridgeMethod::transferCommit, "commit");
    EXPECT_TRUE(store->bindPlan(kA, kB));
    // Binding the same pair again succeeds, so a repeated commit request does no harm. A second
    // commit for the bound plan, or a second plan for the bound commit, is turned down below.
    EXPECT_TRUE(store->bindPlan(kA, kB));
    store->reserve(kC, AgentBridgeMethod::transferCommit, "commit 2");
    EXPECT_FALSE(store->bindPlan(kA, kC));
    EXPECT_FALSE(store->bindPlan(QStringLiteral("Q"), kB));
    // The plan's own record carries this plan id as well, but the lookup returns the commit bound
    // to it.
    EXPECT_EQ(store->recordForPlanID(kA)->requestID, kB);

    ASSERT_TRUE(store->update(kB, AgentOperationState::completed,
                              AgentIPCResponse::success(kB, QStringLiteral("queued"))));
    // The reply mixes two sources. Its id and request id are the new caller's (kC), while the
    // operation id is still the first commit's (kB). The state is the record's "completed", not
    // the "queued" of the stored reply, and the plan id comes from the binding, since the stored
    // reply was given none.
    const AgentIPCResponse replay = store->recordForPlanID(kA)->replay(kC);
    EXPECT_TRUE(replay.ok);
    EXPECT_EQ(replay.id, kC);
    EXPECT_EQ(replay.result->requestId, kC);
    EXPECT_EQ(replay.result->operationId, kB);
    EXPECT_EQ(replay.result->state, QStringLiteral("completed"));
    EXPECT_EQ(replay.result->planId, kA);

    // A final record never reopens, and "updatedAt" stays.
    now = now.addSecs(60);
    EXPECT_TRUE(store->update(kB, AgentOperationState::running));
    EXPECT_EQ(store->record(kB)->state, AgentOperationState::completed);
    // The clock moved on by 60 seconds above, so a record touched by the refused change would show
    // the later time here.
    EXPECT_EQ(store->record(kB)->updatedAt, now.addSecs(-60));
}

TEST(AgentOperationRecordReplay, DecisionTable) {
    // A stored success says "queued", which differs from most states in the table, so a replay
    // that copied the stored state would be noticed.
    const auto stored = [](bool ok) {
        return ok ? AgentIPCResponse::success(QStringLiteral("R"), QStringLiteral("queued"))
                  : AgentIPCResponse::failure(
                        QStringLiteral("R"),
                        AgentIPCError(AgentIPCError::Code::noDevice, QStringLiteral("Gone.")));
    };
    using S = AgentOperationState;
    // An empty storedOK means that the record has no reply at all, while false means that it holds
    // a failure.
    struct Case {
        S state;
        std::optional<bool> storedOK;
        bool ok;
        const char* code; // nullptr: no error
        const char* message;
    };
    // An open state answers ok unless the stored reply is a failure. Among the final states,
    // completed is ok only with a stored success. A stored failure passes on its own error;
    // otherwise the error is built from the state, with CANCELLED for cancelled and INTERNAL for
    // the rest. So unknown fails even though its stored reply was a success.
    const QList<Case> cases{
        {S::running, {}, true, nullptr, nullptr},
        {S::planned, true, true, nullptr, nullptr},
        {S::completed, true, true, nullptr, nullptr},
        {S::queued, false, false, "NO_DEVICE", "Gone."},
        {S::completed,
         {},
         false,
         "INTERNAL",
         "Operation outcome: completed. Check the device before retrying."},
        {S::interrupted,
         {},
         false,
         "INTERNAL",
         "Operation outcome: interrupted. Check the device before retrying."},
        {S::unknown, true, false, "INTERNAL",
         "Operation outcome: unknown. Check the device before retrying."},
        {S::failed, false, false, "NO_DEVICE", "Gone."},
        {S::cancelled, true, false, "CANCELLED",
         "Operation outcome: cancelled. Check the device before retrying."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.state).toStdString() +
                     (c.storedOK ? (*c.storedOK ? " ok" : " failed") : " none"));
        AgentOperationRecord record;
        record.requestID = record.operationID = QStringLiteral("R");
        record.state = c.state;
        if (c.storedOK)
            record.response = stored(*c.storedOK);
        // The record belongs to "R" and the request is "N", so the checks can tell whose id the
        // reply carries.
        const AgentIPCResponse reply = record.replay(QStringLiteral("N"));
        EXPECT_EQ(reply.ok, c.ok);
        // The result is read in failing rows too: a failed replay still reports its request id and
        // state.
        EXPECT_EQ(reply.result->requestId, QStringLiteral("N"));
        EXPECT_EQ(reply.result->state, rawValue(c.state));
        EXPECT_EQ(reply.error.has_value(), c.code != nullptr);
        if (c.code) {
            EXPECT_EQ(reply.error->code, QString::fromLatin1(c.code));
            EXPECT_EQ(reply.error->message, QString::fromLatin1(c.message));
        }
    }
}

TEST_F(AgentOperationStoreTest, WritesRequireTheLockAndASecondStoreCannotTakeIt) {
    auto owner = makeStore();
    owner->reserve(kA, AgentBridgeMethod::transferCommit, "p");
    // The bytes are the proof for the calls below, since reconcileInterrupted returns nothing and
    // the open record would be interrupted by a store that owned the journal.
    const QByteArray before = fileBytes();

    // Both stores live in one process, so the lock must also exclude a second holder there and not
    // just another process.
    auto second = makeStore(false);
    try {
        second->acquireOwnership();
        ADD_FAILURE() << "took a held lock";
    } catch (const AgentIPCError& error) {
        EXPECT_EQ(error.code(), AgentIPCError::Code::busy);
        EXPECT_EQ(error.message(),
                  QStringLiteral("Another Kestrune agent operation store is already running."));
    }
    EXPECT_EQ(second->record(kA)->requestID, kA) << "reads still answer";
    EXPECT_FALSE(second->update(kA, AgentOperationState::completed));
    second->reconcileInterrupted();
    EXPECT_EQ(second->bindPlan(QStringLiteral("P"), kA), false);
    EXPECT_EQ(fileBytes(), before) << "the stale copy never rewrites the file";

    // The refused attempt does not spoil the second store; it can take the lock as soon as the
    // owner lets go.
    owner->releaseOwnership();
    EXPECT_NO_THROW(second->acquireOwnership());
    EXPECT_TRUE(second->ownsJournal());
}

TEST_F(AgentOperationStoreTest, AnotherProcessHoldingTheLockKeepsTheStoreOut) {
    const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flock.isEmpty())
        GTEST_SKIP() << "flock(1) is not available";
    // flock(1) creates a missing lock file but not its folder.
    fs::ensurePrivateDirectory(folder.path() + QStringLiteral("/journal"));
    QProcess holder;
    // The shell command runs while flock holds the lock. Its "held" line reports that the lock is
    // taken, and "read" then blocks until its input ends.
    holder.start(flock, {AgentOperationStore::lockFilePath(path()), QStringLiteral("-c"),
                         QStringLiteral("echo held; read line")});
    // Waits for that line without a time limit; trying earlier could find the lock still free. If
    // the process ends silently, this returns false and the test stops.
    ASSERT_TRUE(holder.waitForReadyRead(-1));
    auto store = makeStore(false);
    EXPECT_THROW(store->acquireOwnership(), AgentIPCError);
    // End of input finishes "read" and with it the shell, and flock then exits. The wait below
    // makes sure that the lock is gone before the second attempt.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(-1));
    EXPECT_NO_THROW(store->acquireOwnership());
}

TEST_F(AgentOperationStoreTest, AStartSweepsTheTemporariesKilledWritersLeftAndNoneStillWritten) {
    // Leaves a folder with a good journal in it, so the test can also show that the sweep spares
    // the journal.
    auto first = makeStore();
    first->reserve(kA, AgentBridgeMethod::transferCommit, "p");
    first.reset();
    const QString folderPath = QFileInfo(path()).path();
    // The QFile closes when the lambda returns, so a planted file carries no lock unless the test
    // adds one.
    const auto plant = [&](const char* name) {
        QFile file(folderPath + u'/' + QString::fromUtf8(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"schema\":1,\"rec");
        return file.fileName();
    };
    // What a write killed halfway leaves, and one that a running process is still writing (its lock
    // on an open file of its own).
    const QString abandoned = plant(".agent-operations.json.0123456789ab.tmp");
    const QString written = plant(".agent-operations.json.cccccccccccc.tmp");
    // A flock lock belongs to the open file, so a descriptor of its own stands in for another
    // process here. Read-only access is enough for an exclusive flock, and the descriptor stays
    // open while the store starts.
    const fs::UniqueFd writer(::open(QFile::encodeName(written).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);

    // Not owning the journal makes no difference to the sweep, which the constructor does.
    auto store = makeStore(false);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_TRUE(QFileInfo::exists(written));
    EXPECT_EQ(store->record(kA)->requestID, kA) << "the journal itself stays";
}

TEST_F(AgentOperationStoreTest, FailedWritesRollBackReservationsButKeepFinishedStates) {
    auto store = makeStore();
    store->reserve(kA, AgentBridgeMethod::transferCommit, "p");
    failWrites = true;
    // The new record is taken out again because its caller is told to give up; a finished state,
    // below, is kept since the work has already happened.
    EXPECT_EQ(store->reserve(kB, AgentBridgeMethod::transferCommit, "p").outcome, Outcome::unavailable);
    EXPECT_FALSE(store->record(kB));
    EXPECT_FALSE(store->update(kA, AgentOperationState::completed));
    EXPECT_EQ(store->record(kA)->state, AgentOperationState::completed) << "memory stays authoritative";
    EXPECT_FALSE(store->flushPendingWrite());

    failWrites = false;
    EXPECT_TRUE(store->flushPendingWrite());
    // A separate store reads the file, so this shows that the flush reached the disk and not just
    // memory.
    EXPECT_EQ(makeStore(false)->record(kA)->state, AgentOperationState::completed);
    EXPECT_EQ(store->reserve(kB, AgentBridgeMethod::transferCommit, "p").outcome, Outcome::newRequest)
        << "a later write is retried rather than refused";
    // Neither the group nor others may read the file, as its 0600 mode asks.
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(AgentOperationStoreTest, UnreadableJournalsStayUnavailableAndUntouched) {
    // A record with placeholders for the parts that the cases vary. The reply and the plan id are
    // left out, which the loader accepts.
    const QByteArray record = QByteArray(R"({"requestID":")") + kA.toUtf8() +
                              R"(","operationID":"@OP@","method":"transfer.commit","payloadHash":"@HASH@",)"
                              R"("state":"@STATE@","createdAt":"2025-01-31T12:00:00Z",@UPDATED@})";
    // Fills a copy of the template and wraps it under the given key. The arguments may point into
    // temporaries such as hash.left(63), because the text is copied before the calling expression
    // ends.
    const auto journal = [&](const char* schema, const char* key, const char* hash, const char* state,
                             const char* updated, const char* operation) {
        QByteArray text = record;
        text.replace("@HASH@", hash).replace("@STATE@", state).replace("@UPDATED@", updated);
        text.replace("@OP@", operation);
        return QByteArray(R"({"schema":)") + schema + R"(,"records":{")" + key + R"(":)" + text + "}}";
    };
    // The loader can check only the form of a hash, so 64 hexadecimal digits will do.
    const QByteArray hash(64, 'a');
    const char* updated = R"("updatedAt":"2025-01-31T12:00:00Z")";
    const QByteArray A = kA.toUtf8();
    // Apart from the first, each row spoils one part of a journal that would otherwise load: "key
    // differs" files kA's record under kB, and "letter g" keeps the length of 64 but ends in a
    // character that is not hexadecimal.
    const QList<std::pair<const char*, QByteArray>> broken{
        {"not JSON", "{"},
        {"schema 2", journal("2", A, hash, "completed", updated, A)},
        {"key differs", journal("1", kB.toUtf8(), hash, "completed", updated, A)},
        {"63 characters", journal("1", A, hash.left(63), "completed", updated, A)},
        {"letter g", journal("1", A, QByteArray(63, 'a') + "g", "completed", updated, A)},
        {"unknown state", journal("1", A, hash, "paused", updated, A)},
        {"no updatedAt", journal("1", A, hash, "completed", R"("x":1)", A)},
        {"fractional date", journal("1", A, hash, "completed", R"("updatedAt":"2025-01-31T12:00:00.5Z")", A)},
        {"operation id in braces", journal("1", A, hash, "completed", updated, "{" + A + "}")},
    };
    for (const auto& [name, bytes] : broken) {
        SCOPED_TRACE(name);
        writeFile(bytes);
        // This store owns the lock, so the refusals below come from the failed load and not from
        // missing ownership. It is destroyed at the end of the round, which frees the lock for the
        // next one.
        auto store = makeStore();
        EXPECT_FALSE(store->isAvailable());
        EXPECT_EQ(store->reserve(kC, AgentBridgeMethod::transferCommit, "p").outcome, Outcome::unavailable);
        store->reconcileInterrupted();
        EXPECT_EQ(fileBytes(), bytes);
    }

    // Also the counterpart to the rows above: the same builder with nothing spoiled gives a
    // journal that loads.
    writeFile(journal("1", A, QByteArray(agentPayloadHash("p").toUpper().toUtf8()), "completed", updated, A));
    auto store = makeStore();
    ASSERT_TRUE(store->isAvailable());
    // The record's date is nearly two years before the fixture's clock, well past 30 days, yet it
    // is still found: pruning comes with a write, and a repeated reservation writes nothing.
    EXPECT_EQ(store->reserve(kA, AgentBridgeMethod::transferCommit, "p").outcome, Outcome::existing)
        << "an upper-case stored hash still matches its replay";
}

// Whatever stands at the journal's name in its place never holds up the start and costs nothing:
// it is refused before a byte is read, the journal stays unavailable, the item is left as it is,
// and the refusal is logged once although a start loads the file twice.
TEST_F(AgentOperationStoreTest, AnythingButARegularFileOfASaneSizeIsRefusedUnreadAndLoggedOnce) {
    using kestrune::testing::PlantedItem;
    for (const PlantedItem item : kestrune::testing::everyPlantedItem) {
        SCOPED_TRACE(kestrune::testing::plantedItemName(item));
        // Clears away the previous item, along with the lock file of a store that is already
        // destroyed.
        QDir(QFileInfo(path()).path()).removeRecursively();
        kestrune::testing::plant(path(), item);
        const kestrune::testing::ItemSnapshot before = kestrune::testing::snapshotOf(path());
        // Taken before the store starts, because the log still holds the refusals of earlier
        // rounds.
        const qsizetype refusals = logLines(QStringLiteral("agent-operations.load.failed"));
        {
            auto store = makeStore();
            EXPECT_FALSE(store->isAvailable());
            EXPECT_TRUE(store->records().isEmpty());
            EXPECT_EQ(store->reserve(kC, AgentBridgeMethod::transferCommit, "p").outcome,
                      Outcome::unavailable);
            store->reconcileInterrupted();
        }
        // The counter is not reset between rounds, so zero here covers the items before this one
        // as well.
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(kestrune::testing::snapshotOf(path()), before);
        EXPECT_EQ(logLines(QStringLiteral("agent-operations.load.failed")), refusals + 1);
    }
}

TEST_F(AgentOperationStoreTest, StartInterruptsOpenRecordsOnly) {
    {
        auto store = makeStore();
        store->reserve(kA, AgentBridgeMethod::transferCommit, "p");
        // Left running when the block ends, as an application that died in the middle of an
        // operation would leave it.
        store->update(kA, AgentOperationState::running);
        store->reserve(kB, AgentBridgeMethod::transferCommit, "q");
        store->update(kB, AgentOperationState::completed,
                      AgentIPCResponse::success(kB, QStringLiteral("queued")));
    }
    // An hour later, so a changed date can be told from one that was left alone.
    now = now.addSecs(3600);
    auto store = makeStore();
    // A copy taken before the reconciliation, to compare with afterwards.
    const AgentOperationRecord completed = *store->record(kB);
    store->reconcileInterrupted();
    const AgentOperationRecord interrupted = *store->record(kA);
    EXPECT_EQ(interrupted.state, AgentOperationState::interrupted);
    EXPECT_EQ(interrupted.updatedAt, now);
    EXPECT_FALSE(interrupted.response->ok);
    EXPECT_EQ(interrupted.response->error->code, QStringLiteral("INTERNAL"));
    EXPECT_EQ(interrupted.response->result->state, QStringLiteral("interrupted"));
    EXPECT_EQ(*store->record(kB), completed);
    EXPECT_EQ(makeStore(false)->records(), store->records()) << "written and read back equal";

    // The first call left no open record, so the second has nothing to change and must not rewrite
    // the file.
    const int before = writes;
    store->reconcileInterrupted();
    EXPECT_EQ(writes, before) << "nothing open, nothing written";
}

TEST_F(AgentOperationStoreTest, OldAndSurplusFinalRecordsArePrunedOpenOnesStay) {
    auto store = makeStore();
    // Pads the number to 12 digits: 1 becomes 00000000-0000-4000-8000-000000000001, which keeps
    // the full id form.
    const auto id = [](int n) {
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    };
    store->reserve(id(0), AgentBridgeMethod::transferCommit, "open");
    store->reserve(id(1), AgentBridgeMethod::transferCommit, "old");
    store->update(id(1), AgentOperationState::failed);
    // At 31 days both earlier records are past the retention, but id(0) is still pending and only
    // id(1) is final.
    now = now.addDays(AgentOperationStore::retentionDays + 1);
    discardWrites = true;
    // Runs from 2 to 1002, which makes 1,001 final records, one over the cap. The clock moves a
    // second each time, so id(2) is clearly the oldest and the one to go.
    for (int n = 2; n < 2 + AgentOperationStore::maximumFinalRecords + 1; ++n) {
        now = now.addSecs(1);
        store->reserve(id(n), AgentBridgeMethod::transferCommit, "x");
        store->update(id(n), AgentOperationState::completed);
    }
    discardWrites = false;
    EXPECT_TRUE(store->record(id(0))) << "open records always stay";
    EXPECT_FALSE(store->record(id(1))) << "older than the retention";
    EXPECT_FALSE(store->record(id(2))) << "the oldest beyond the cap";
    EXPECT_TRUE(store->record(id(3)));
    // The 1,000 final records that were kept, and the open id(0).
    EXPECT_EQ(store->records().size(), AgentOperationStore::maximumFinalRecords + 1);
    // The payload differs from the first one, so a surviving record would answer conflict. This is
    // also the first real write since the loop, and it puts the whole journal on disk for the
    // store opened below.
    EXPECT_EQ(store->reserve(id(1), AgentBridgeMethod::transferCommit, "changed").outcome,
              Outcome::newRequest)
        << "a pruned id is new again";
    EXPECT_EQ(makeStore(false)->records().size(), store->records().size());
}

TEST_F(AgentOperationStoreTest, ARecordBoundToAHeldPlanOutlivesRetentionAndTheCap) {
    auto store = makeStore();
    const auto id = [](int n) {
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    };
    // Two declined commits, each bound to its plan; only the first plan is still held.
    for (const int n : {1, 2}) {
        store->reserve(id(n), AgentBridgeMethod::transferCommit, "commit");
        // The plans are id(101) and id(102). The loop below uses the same ids for requests, but
        // those records have no plan bound, so a lookup by plan does not meet them.
        ASSERT_TRUE(store->bindPlan(id(100 + n), id(n)));
        store->update(id(n), AgentOperationState::cancelled);
    }
    // Set before the clock moves, since the first write after that would prune both records.
    store->setHeldPlans({id(101)});
    now = now.addDays(AgentOperationStore::retentionDays + 1);
    discardWrites = true;
    // Runs from 3 to 1003, again 1,001 final records, so one falls to the cap while the held id(1)
    // is older than all of them.
    for (int n = 3; n < 3 + AgentOperationStore::maximumFinalRecords + 1; ++n) {
        now = now.addSecs(1);
        store->reserve(id(n), AgentBridgeMethod::transferCommit, "x");
        store->update(id(n), AgentOperationState::completed);
    }
    discardWrites = false;
    // If the record were missing, the empty default would fail the comparison instead of an empty
    // optional being read.
    EXPECT_EQ(store->recordForPlanID(id(101)).value_or(AgentOperationRecord{}).requestID, id(1))
        << "a second commit of the held plan is still answered from it";
    EXPECT_FALSE(store->recordForPlanID(id(102))) << "a forgotten plan's record ages out";
    // The held record does not take a place under the cap.
    EXPECT_EQ(store->records().size(), AgentOperationStore::maximumFinalRecords + 1);

    // Once the plan is let go, the record is pruned like any other.
    store->setHeldPlans({});
    // Letting the plan go is followed by a write, because pruning happens there. The number lies
    // outside the loop's range, so the id is new.
    store->reserve(id(5000), AgentBridgeMethod::transferCommit, "x");
    EXPECT_FALSE(store->record(id(1)));
}

TEST_F(AgentOperationStoreTest, RecentTransfersAreCommitsNewestFirst) {
    auto store = makeStore();
    const QString d = QStringLiteral("DDDDDDDD-0000-4000-8000-000000000004");
    for (const QString& id : {kA, kB, kC}) {
        now = now.addSecs(1);
        store->reserve(id, AgentBridgeMethod::transferCommit, id.toUtf8());
    }
    // The plan request is newer than kC's commit, so it would take the second place if plans were
    // listed.
    now = now.addSecs(1);
    store->reserve(d, AgentBridgeMethod::transferPlan, "plan");
    now = now.addSecs(1);
    // The update moves kA from the oldest commit to the newest. By seconds the order is kA at 5,
    // kC at 3 and kB at 2, and the limit of two cuts off kB.
    store->update(kA, AgentOperationState::running);
    const auto recent = store->recentTransfers(2);
    ASSERT_EQ(recent.size(), 2);
    EXPECT_EQ(recent.at(0).requestID, kA);
    EXPECT_EQ(recent.at(1).requestID, kC);
}

TEST(AgentOperationStorePaths, DefaultLocationsFollowTheLaunch) {
    QTemporaryDir runtime;
    const AppConfiguration::Environment demo{{QStringLiteral("KESTRUNE_DEMO"), QStringLiteral("1")},
                                             {QStringLiteral("XDG_RUNTIME_DIR"), runtime.path()}};
    // The testing flag is false, so it is the demo variable alone that selects the temporary
    // folder here.
    const QString demoPath = AgentOperationStore::filePath(AppConfiguration{}, demo, false);
    EXPECT_TRUE(demoPath.startsWith(runtime.path() + QStringLiteral("/Kestrune/Kestrune-agent-tests-")));
    EXPECT_TRUE(demoPath.endsWith(QStringLiteral("/operations.json")));
    struct stat info {};
    // Asking for the path has already created this folder. The mask 07777 takes in the set-id and
    // sticky bits too, so the mode must be exactly 0700.
    ASSERT_EQ(::stat(QFile::encodeName(runtime.path() + QStringLiteral("/Kestrune")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // Only the value "1" turns the demo on; "true" leads to the user's data folder.
    const AppConfiguration::Environment notDemo{{QStringLiteral("KESTRUNE_DEMO"), QStringLiteral("true")}};
    EXPECT_TRUE(AgentOperationStore::filePath(AppConfiguration{}, notDemo, false)
                    .endsWith(QStringLiteral("/Kestrune/agent-operations-v1.json")));
    AppConfiguration staging;
    staging.storageRoot = QStringLiteral("/data/root");
    // A storage root wins even with the demo variable and the testing flag both set.
    EXPECT_EQ(AgentOperationStore::filePath(staging, demo, true),
              QStringLiteral("/data/root/agent-operations.json"));
    EXPECT_EQ(AgentOperationStore::lockFilePath(QStringLiteral("/a/j.json")),
              QStringLiteral("/a/j.json.lock"));
}

} // namespace
} // namespace kestrune
