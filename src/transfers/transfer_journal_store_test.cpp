/*
 * Checks how the journal reads, changes, writes and recovers its records, using real files in a
 * temporary folder. Tests plant a journal as encoded bytes or build one through the store, change
 * it, then open a second store on the same path to see what really reached the file. The fixture
 * gives the store a clock that steps ten seconds per reading and a writer that counts its calls
 * and can be held or made to fail, which makes stamps and write counts exact. That writer runs on
 * the store's own thread, so results are read after a waited change, a flush or the store's
 * destruction. The store's callbacks point into the fixture, which therefore has to outlive it.
 */
#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/own_file.h"
#include "testing/planted_files.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using State = TransferQueueItem::State;
using Purpose = TransferQueueItem::Purpose;
using Verification = TransferQueueItem::Verification;

namespace {

// Compared word for word with the error of recovered items, and also passed to localized() as the
// text to translate, so a changed wording has to change here too.
const QString restartText = QStringLiteral("Kestrune restarted before this transfer reached a final result. "
                                           "Inspect the destination before retrying.");
// Expected in place of restartText for a record whose purpose is dbiInstall.
const QString dbiRestartText =
    QStringLiteral("Kestrune restarted during a DBI direct install. Inspect the console before retrying.");

// Uses lstat, so a link reports its own mode and not its target's. The struct starts zeroed, so a
// path that does not exist reads as mode 0 and fails any comparison with a real mode.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    // Drops the file type bits and keeps the permission bits with setuid, setgid and sticky: a
    // regular file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison with
// the expected bytes fails visibly.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Counts how often the text occurs in the diagnostic report. The log is shared by the whole
// process, so callers take the count before and after a step and compare the difference, not the
// total.
int logLines(const QString& context) {
    // Brings the log up to date first, so that a line written just before the call is counted.
    KestruneLog::flush();
    try {
        return static_cast<int>(KestruneLog::diagnosticReport().count(context));
    } catch (const std::exception&) {
        // A report that cannot be made counts as no lines, so the caller's comparison fails
        // instead of the test ending in an exception.
        return 0;
    }
}

// Stamps are offsets from one fixed instant in UTC, so they do not depend on the machine's clock
// or time zone. Planted records use small offsets, which leaves them older than anything the
// fixture's clock stamps from 100'010 on.
QDateTime moment(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, QTimeZone::utc());
}

// Writes n in decimal, padded to the last twelve digits: 7 gives
// 00000000-0000-0000-0000-000000000007. Decimal digits are valid hexadecimal, so the text parses,
// and a test can read the number back from the last twelve characters.
QUuid uuid(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// Holds the writer thread inside its write until released.
class WriteGate {
public:
    // Called on the writer thread. Once the gate has been released it no longer blocks, so later
    // writes go straight through.
    void pass() {
        std::unique_lock lock(mutex_);
        // The arrival is counted before the wait; otherwise waitUntilEntered could not return
        // while the writer is still held here.
        ++entered_;
        changed_.notify_all();
        // The wait gives up the mutex while it blocks, which lets release() take it. The condition
        // is tested first, so a release that came earlier is not missed.
        changed_.wait(lock, [&] { return !held_; });
    }
    // Counts arrivals since the gate was made. The number does not go down, so a writer that
    // arrived before this call satisfies it at once.
    void waitUntilEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // One way: nothing sets held_ back to true, so a test that needs a second held write needs
        // a new gate.
        held_ = false;
        changed_.notify_all();
    }
    ~WriteGate() { release(); }

private:
    // Guards entered_ and held_, which the test's thread and the writer thread both use.
    std::mutex mutex_;
    // Serves both directions, the writer announcing its arrival and the test announcing the
    // release, hence notify_all with a condition on each wait.
    std::condition_variable changed_;
    int entered_ = 0;
    // Starts closed, so the first write to arrive is the one that is held.
    bool held_ = true;
};

// GoogleTest makes a new fixture object for each test, so the folder, the clock, the counter and
// the switches start afresh. Within one test they are shared by every store it opens, which is why
// loops over cases reset the counter themselves.
class TransferJournalStoreTest : public ::testing::Test {
protected:
    // The folder has to exist before writeJournal(), because QFile creates a file but not its
    // parent folder.
    void SetUp() override { QDir(dir.path()).mkdir(QStringLiteral("data")); }

    QString path() const { return dir.filePath(QStringLiteral("data/transfer-journal.json")); }

    // The callbacks hold a pointer to the fixture and read gate and failWrites when a write
    // happens, not when the store is made. A test may therefore set either one after opening its
    // store.
    TransferJournalStore::Environment environment() {
        // Steps before it answers: the first reading is 100'000 + 10, that is moment(100'010), and
        // each later one is ten seconds on. Two stamps taken by separate readings can thus be told
        // apart.
        return {[this] { return moment(clockSeconds += 10); },
                [this](const QString& target, const QByteArray& bytes) {
                    // Counts attempts, not successes: it stands before the gate and before the
                    // planned failure, so a held write and a failed one are both included.
                    ++writes;
                    if (gate)
                        gate->pass();
                    // Thrown before the target is touched, so the previous file stays byte for
                    // byte as it was.
                    if (failWrites)
                        throw FileSystemError(QStringLiteral("replace"), target, EIO);
                    fs::writeFileAtomically(target, bytes, 0600);
                }};
    }

    // Loads whatever the file holds at this moment. Opened beside a store that is still in use, it
    // shows what has been written and not what that store has in memory. Made from a bare path,
    // the location leaves the folder's permissions alone.
    std::unique_ptr<TransferJournalStore> open() {
        return std::make_unique<TransferJournalStore>(path(), environment());
    }

    // Goes round the store, so it does not add to the write count, and the records land in the
    // order given, sorted or not. ASSERT_TRUE needs a function returning void and leaves only this
    // helper when it fails.
    void writeJournal(const QList<TransferJournalRecord>& records) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(TransferJournalFormat::encode(records));
    }

    static TransferJournalRequest request(const QString& localPath = QStringLiteral("/home/ana/game.nsp")) {
        TransferJournalRequest request;
        request.kind = TransferJournalRequest::Kind::upload;
        request.localPath = localPath;
        request.storageName = QStringLiteral("SD Card");
        request.storageCapacity = 1000;
        request.parentPathNames = {QStringLiteral("Games")};
        return request;
    }

    // The name differs from the "item N" that stored() uses, so an update made from this item also
    // changes the record's name.
    static TransferQueueItem item(const QUuid& id, State state = State::waiting,
                                  Purpose purpose = Purpose::fileTransfer) {
        TransferQueueItem item;
        item.id = id;
        item.name = QStringLiteral("game.nsp");
        item.direction = MTPTransferProgress::Direction::upload;
        item.purpose = purpose;
        item.total = 100;
        item.state = state;
        return item;
    }

    // Takes state and purpose as text rather than as enum values, so a test can plant a state the
    // application does not know, such as "paused".
    static TransferJournalRecord stored(int id, int batch, const char* state, qint64 updatedAt,
                                        const char* purpose = "fileTransfer") {
        TransferJournalRecord record;
        record.id = uuid(id);
        // Batch ids start above 10'000 to keep them clear of item ids: batch 1 is uuid(10'001).
        // The id matters because a folded save backup run takes its batch's id as its own.
        record.batchID = uuid(10'000 + batch);
        record.deviceIdentity = QStringLiteral("057E:3000:DBI:ABC");
        record.profile = QStringLiteral("DBI");
        record.request = request();
        record.name = QStringLiteral("item %1").arg(id);
        record.direction = QStringLiteral("upload");
        record.purpose = QString::fromLatin1(purpose);
        // Five of ten for every planted record, so the totals of a folded run can be worked out
        // from the number of its saves.
        record.completed = 5;
        record.total = 10;
        record.state = QString::fromLatin1(state);
        record.verification = QStringLiteral("pending");
        record.updatedAt = moment(updatedAt);
        return record;
    }

    // A save of the backup into "Kestrune Saves <manifest>".
    static TransferJournalRecord backupSave(int id, int batch, const char* state, int manifest) {
        // The id is also passed as the update time, so saves planted with rising ids are in time
        // order.
        TransferJournalRecord record = stored(id, batch, state, id, "saveBackup");
        record.direction = QStringLiteral("download");
        record.request.kind = TransferJournalRequest::Kind::download;
        record.request.localPath = QStringLiteral("/b/Kestrune Saves %1/slot%2.dat").arg(manifest).arg(id);
        record.request.backupManifestPath =
            QStringLiteral("/b/Kestrune Saves %1/Kestrune Backup Manifest.json").arg(manifest);
        // Saves with the same manifest number share this id and the digest, whatever batch they
        // are in; that lets a later batch stand for the same backup. The offsets 20'000 and 30'000
        // keep manifest and entry ids apart from each other and from batch ids.
        record.request.backupManifestID = uuid(20'000 + manifest);
        record.request.backupManifestDigest = QStringLiteral("digest %1").arg(manifest);
        record.request.backupManifestEntryID = uuid(30'000 + id);
        record.request.remoteName = QStringLiteral("slot%1.dat").arg(id);
        record.request.remoteIsFolder = false;
        return record;
    }

    // Goes through the single change, which waits for its write: true means the record is in the
    // file, so the caller may check the file without a flush.
    bool record(TransferJournalStore& store, const QUuid& id, State state = State::waiting) {
        return store.record(item(id, state), uuid(99), QStringLiteral("057E:3000:DBI:ABC"),
                            MTPDeviceProfile::dbi, request());
    }
    // Answers only whether the batch was accepted. The write may still be pending when it returns,
    // so callers flush before they look at the file or the counter.
    static bool recordBatch(TransferJournalStore& store, const QList<int>& ids,
                            const TransferJournalRequest& shared = request()) {
        QList<TransferJournalStore::NewRecord> records;
        // All items are waiting and share one request, so they differ by id alone, and waiting
        // work is not trimmed.
        for (int id : ids)
            records.append({item(uuid(id)), shared});
        return store.recordBatch(records, uuid(99), QStringLiteral("057E:3000:DBI:ABC"),
                                 MTPDeviceProfile::dbi);
    }

    // Removes its folder and contents when the fixture goes.
    QTemporaryDir dir;
    // Far above the offsets of planted records, so whatever the store stamps sorts as newest.
    qint64 clockSeconds = 100'000;
    // Read on the main thread only after a flush, which orders them after the writes.
    int writes = 0;
    // Read on the writer thread and changed by the tests while no write is pending.
    bool failWrites = false;
    // Null lets writes through. Set, it holds them until the test releases it.
    std::shared_ptr<WriteGate> gate;
};

} // namespace

// The folder gets 0751 beforehand, a mode that is neither the private 0700 nor a usual default, so
// any change the store made to it would show.
TEST_F(TransferJournalStoreTest, MissingFileIsAHealthyEmptyJournalAndTheFirstWriteIsPrivate) {
    ::chmod(QFile::encodeName(dir.filePath("data")).constData(), 0751);
    auto store = open();
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_FALSE(store->isDegraded());
    EXPECT_FALSE(store->managesDirectoryPermissions());
    // Opening alone must not create the file; it appears with the first change.
    EXPECT_FALSE(QFile::exists(path()));

    int changes = 0;
    QObject::connect(store.get(), &TransferJournalStore::recordsChanged, [&] { ++changes; });
    // This change waits for its write, so the file's mode can be checked straight away.
    EXPECT_TRUE(record(*store, uuid(1)));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(modeOf(path()), 0600u);
    // A folder the user chose keeps its own mode.
    EXPECT_EQ(modeOf(dir.filePath("data")), 0751u);

    const auto& written = store->records().at(0);
    EXPECT_EQ(written.id, uuid(1));
    EXPECT_EQ(written.batchID, uuid(99));
    EXPECT_EQ(written.profile, QStringLiteral("DBI"));
    EXPECT_EQ(written.direction, QStringLiteral("upload"));
    EXPECT_EQ(written.state, QStringLiteral("waiting"));
    // The clock's first reading, which also shows that loading an absent journal did not use one
    // up.
    EXPECT_EQ(written.updatedAt, moment(100'010));
    // The second store knows nothing but the file, so equality means every field survived encoding
    // and decoding.
    EXPECT_EQ(open()->records(), store->records());
}

TEST_F(TransferJournalStoreTest, LocationComesFromTheLaunchConfigurationAlone) {
    // Demo and test launches always have a storage root: the stores never look at the environment.
    qputenv("KESTRUNE_DEMO", "1");
    // The variable is set both in the process and in the environment handed over here, yet the
    // paths below follow storageRoot alone.
    AppConfiguration demo = AppConfiguration::current({{"KESTRUNE_DEMO", "1"}}, false);
    demo.storageRoot = dir.filePath("root");
    EXPECT_EQ(TransferJournalStore::location(demo).filePath, dir.filePath("root/transfer-journal.json"));
    EXPECT_FALSE(TransferJournalStore::location(demo).managesFolderPermissions);
    EXPECT_EQ(TransferHistoryStore::location(demo).filePath, dir.filePath("root/history.json"));

    // Has no storage root, and KESTRUNE_DEMO is still set in the process at this point: the user's
    // data folder is chosen all the same.
    const AppConfiguration production;
    const StoreLocation journal = TransferJournalStore::location(production);
    EXPECT_EQ(journal.filePath,
              StoreLocation::defaultDataFolder() + QStringLiteral("/transfer-journal-v1.json"));
    EXPECT_TRUE(journal.managesFolderPermissions);
    EXPECT_EQ(TransferHistoryStore::location(production).filePath,
              StoreLocation::defaultDataFolder() + QStringLiteral("/transfer-history-v1.json"));
    // The environment belongs to the whole process, so the variable is removed before later tests
    // run.
    qunsetenv("KESTRUNE_DEMO");

    // Where the store keeps the folder private, a folder it finds gets 0700.
    StoreLocation managed(dir.filePath("private/transfer-journal-v1.json"));
    // A location made from a bare path does not manage its folder, so this has to be switched on
    // for the folder to be tightened.
    managed.managesFolderPermissions = true;
    QDir().mkpath(dir.filePath("private"));
    ::chmod(QFile::encodeName(dir.filePath("private")).constData(), 0755);
    TransferJournalStore store(managed, environment());
    EXPECT_TRUE(store.managesDirectoryPermissions());
    EXPECT_TRUE(record(store, uuid(1)));
    // The folder was 0755 before the store was made; the file inside is 0600 in both kinds of
    // location.
    EXPECT_EQ(modeOf(dir.filePath("private")), 0700u);
    EXPECT_EQ(modeOf(managed.filePath), 0600u);
}

// Three kinds of damage get the same treatment: a schema number that is not supported, text cut
// off in the middle, and a well-formed file whose one record has a number where its state should
// be. Every change must then answer false, without throwing and without a write.
TEST_F(TransferJournalStoreTest, UnreadableJournalIsNeverOverwritten) {
    // The third case is made from this valid encoding by replacing one value, so nothing but the
    // type of that field is wrong.
    const QByteArray good = TransferJournalFormat::encode({stored(1, 1, "failed", 0)});
    const struct {
        const char* name;
        QByteArray bytes;
        // Null where the wording comes from elsewhere and is not checked.
        const char* description;
    } cases[] = {
        {"future schema", R"({"records":[],"schema":2})", "Unsupported transfer journal schema."},
        {"not JSON", "{\"records\":[", nullptr},
        {"bad record", QByteArray(good).replace("\"state\":\"failed\"", "\"state\":7"), nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(test.bytes);
        }
        ::chmod(QFile::encodeName(path()).constData(), 0644);
        // An old stamp: any rewrite or touch of the file would move it.
        const timespec stamp[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path()).constData(), stamp, 0), 0);
        // Taken before the store is opened, because loading happens in the constructor and logs
        // there.
        const int before = logLines(QStringLiteral("transfer-journal.load.failed"));
        writes = 0;
        auto store = open();
        EXPECT_TRUE(store->records().isEmpty());
        EXPECT_TRUE(store->isDegraded());
        if (test.description) {
            EXPECT_EQ(store->persistenceErrorDescription(), QString::fromLatin1(test.description));
        }
        EXPECT_EQ(logLines(QStringLiteral("transfer-journal.load.failed")), before + 1);
        // The card says Kestrune leaves the file as it is: its mode too.
        EXPECT_EQ(modeOf(path()), 0644u);

        // From here each kind of change is tried on the refused journal. The counter must stay at
        // 0, so the refusal comes before the writer and not from a failed write.
        EXPECT_FALSE(record(*store, uuid(1)));
        EXPECT_FALSE(store->update(item(uuid(1))));
        EXPECT_FALSE(store->updateRequest(request(), uuid(1)));
        EXPECT_FALSE(store->acknowledgeRecoveryWarning(
            {uuid(1), ReliabilityWarning::RecoveryReason::unconfirmedDevice}));
        EXPECT_FALSE(store->dismissRecovery({uuid(1)}));
        EXPECT_TRUE(store->recoverLatestQueue().isEmpty());
        EXPECT_TRUE(store->records().isEmpty());
        EXPECT_EQ(writes, 0);
        // Destroying the store drains its writer, so the file is compared only after the last
        // moment at which the store could have written it.
        store.reset();
        EXPECT_EQ(readAll(path()), test.bytes);
        EXPECT_EQ(modeOf(path()), 0644u);
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &after), 0);
        // Index 1 is the modification time. Index 0, the access time, is left unchecked because
        // reading the file may move it.
        EXPECT_EQ(after.st_mtim.tv_sec, stamp[1].tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, stamp[1].tv_nsec);
    }
}

// Whatever stands at the journal's name is refused unread: the journal is degraded for the run, the
// item is left exactly as it is, one line says why, and the cause is kept for the user's message.
TEST_F(TransferJournalStoreTest, AnythingButARegularFileOfASaneSizeIsRefusedUnreadAndNeverTouched) {
    using kestrune::testing::PlantedItem;
    using Reason = RefusedFileError::Reason;
    const struct {
        PlantedItem item;
        Reason reason;
    } planted[] = {
        {PlantedItem::fifo, Reason::notRegularFile},
        {PlantedItem::linkToFifo, Reason::notRegularFile},
        {PlantedItem::linkToSocket, Reason::notRegularFile},
        {PlantedItem::linkToNothing, Reason::notRegularFile},
        {PlantedItem::folder, Reason::notRegularFile},
        {PlantedItem::largeFile, Reason::tooLarge},
    };
    for (const auto& test : planted) {
        SCOPED_TRACE(kestrune::testing::plantedItemName(test.item));
        // Takes the folder with everything in it, so the journal's name is free for the next kind
        // of item.
        QDir(QFileInfo(path()).path()).removeRecursively();
        kestrune::testing::plant(path(), test.item);
        // Taken before the store exists, to be compared after it is gone; the inner scope makes
        // its destruction part of what must leave the item alone.
        const kestrune::testing::ItemSnapshot before = kestrune::testing::snapshotOf(path());
        const int logged = logLines(QStringLiteral("transfer-journal.load.failed"));
        writes = 0;
        {
            auto store = open();
            EXPECT_TRUE(store->isDegraded());
            EXPECT_FALSE(record(*store, uuid(1)));
            try {
                // The stored exception can be examined only by throwing it again. The handler then
                // checks that it is a refusal and that it gives the right reason.
                std::rethrow_exception(store->loadFailure());
            } catch (const RefusedFileError& refused) {
                EXPECT_EQ(refused.reason(), test.reason);
            } catch (...) {
                // Turns any other exception into a failure of this case, so the remaining cases
                // still run.
                ADD_FAILURE() << "not refused as such";
            }
        }
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(kestrune::testing::snapshotOf(path()), before);
        EXPECT_EQ(logLines(QStringLiteral("transfer-journal.load.failed")), logged + 1);
    }
}

// Each case plants 250 records and records one more, which makes 251, one over the bound. The
// oldest is dropped if it may be removed, giving 250; if it may not, all 251 stay, because the
// bound gives way to work that still matters. The other 249 are in states that cannot be dropped,
// so the oldest decides the result.
TEST_F(TransferJournalStoreTest, TrimmingKeepsTheNewest250AndNeverDropsUnfinishedWork) {
    const struct {
        const char* name;
        const char* oldestState;
        bool oldestDismissed;
        const char* othersState;
        qsizetype expectedCount;
        bool oldestKept;
    } cases[] = {
        {"completed oldest goes", "completed", false, "failed", 250, false},
        {"dismissed failure goes", "failed", true, "interrupted", 250, false},
        {"nothing removable", "interrupted", false, "waiting", 251, true},
        {"unknown state stays", "paused", false, "failed", 251, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QList<TransferJournalRecord> records;
        // Gives ids 1 to 249 the update times 1 to 249; the oldest follows separately with time 0.
        for (int i = 1; i < 250; ++i)
            records.append(stored(i, 1, test.othersState, i));
        // Written out of order: trimming sorts newest first.
        TransferJournalRecord oldest = stored(250, 1, test.oldestState, 0);
        if (test.oldestDismissed)
            oldest.recoveryDismissedAt = moment(1);
        // Put in the middle of the file so that a trim by file position would drop the wrong
        // record.
        records.insert(100, oldest);
        writeJournal(records);

        auto store = open();
        ASSERT_EQ(store->records().size(), 250);
        // Stamped 100'010, so it sorts ahead of all planted records.
        EXPECT_TRUE(record(*store, uuid(1000)));
        const auto reloaded = open()->records();
        EXPECT_EQ(reloaded.size(), test.expectedCount);
        EXPECT_EQ(reloaded, store->records());
        EXPECT_EQ(reloaded.first().id, uuid(1000));
        // Record 249 has the latest planted time, so it comes right behind the new one.
        EXPECT_EQ(reloaded.at(1).id, uuid(249));
        // With the oldest dropped, the last record is id 1 at time 1; with it kept, id 250 at time
        // 0.
        EXPECT_EQ(reloaded.last().id == uuid(250), test.oldestKept);
    }
}

// An id stands for one queue item, so a second record with the same id replaces the first. It also
// gets a newer stamp, which moves it ahead of id 2.
TEST_F(TransferJournalStoreTest, RecordingAnIdAgainKeepsOnlyTheNewRecord) {
    auto store = open();
    ASSERT_TRUE(record(*store, uuid(1)));
    ASSERT_TRUE(record(*store, uuid(2)));
    ASSERT_TRUE(record(*store, uuid(1), State::transferring));
    ASSERT_EQ(store->records().size(), 2);
    EXPECT_EQ(store->records().at(0).id, uuid(1));
    EXPECT_EQ(store->records().at(0).state, QStringLiteral("transferring"));
}

TEST_F(TransferJournalStoreTest, RestartRecoveryOfMixedBatches) {
    QList<TransferJournalRecord> records;
    // Batch 1: one failure among nine completed items comes back whole.
    TransferJournalRecord failure = stored(1, 1, "failed", 5);
    failure.error = QStringLiteral("Device busy");
    failure.verification = QStringLiteral("notVerified");
    records.append(failure);
    for (int i = 2; i <= 10; ++i) {
        TransferJournalRecord done = stored(i, 1, "completed", 10 + i);
        done.verification = QStringLiteral("localBytesVerified");
        records.append(done);
    }
    // Batch 2: nothing to recover.
    records.append(stored(11, 2, "completed", 1));
    records.append(stored(12, 2, "cancelled", 2));
    records.append(stored(13, 2, "skipped", 3));
    // Batch 3: its one failure dismissed, so nothing of it comes back, its completed item included.
    TransferJournalRecord dismissed = stored(14, 3, "failed", 4);
    dismissed.recoveryDismissedAt = moment(50);
    records.append(dismissed);
    records.append(stored(15, 3, "completed", 6));
    // Batch 4: work that was running at the restart.
    records.append(stored(16, 4, "transferring", 7));
    records.append(stored(17, 4, "waiting", 8, "dbiInstall"));
    // Its state is ordinary but its verification is a word the application does not know. Such a
    // record cannot become a queue item, so it is left out of the queue and kept in the file
    // untouched.
    TransferJournalRecord unknown = stored(18, 4, "waiting", 9);
    unknown.verification = QStringLiteral("mystery");
    records.append(unknown);
    TransferJournalRecord oddDirection = stored(19, 4, "failed", 1);
    oddDirection.direction = QStringLiteral("sideways");
    records.append(oddDirection);
    writeJournal(records);

    auto store = open();
    writes = 0;
    const auto items = store->recoverLatestQueue();
    QList<int> order;
    // Reads back the number uuid() put in the last twelve digits, so the order can be compared as
    // plain integers.
    for (const auto& restored : items)
        order.append(static_cast<int>(restored.id.toString(QUuid::WithoutBraces).right(12).toInt()));
    // Oldest first across all restored batches; the dismissed batch and the unreadable records stay out.
    EXPECT_EQ(order, (QList<int>{1, 16, 17, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    const auto find = [&](int id) {
        // To be asked only for ids in the order checked above, since the result is used without a
        // look at the end of the list.
        return *std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == uuid(id); });
    };
    EXPECT_EQ(find(1).state, State::failed);
    // Item 1 had already failed before the restart, so it keeps its own error; the restart text is
    // for work that was still active.
    EXPECT_EQ(find(1).error, QStringLiteral("Device busy"));
    EXPECT_EQ(find(1).verification, Verification::notVerified);
    EXPECT_EQ(find(2).state, State::completed);
    EXPECT_EQ(find(2).verification, Verification::localBytesVerified);
    EXPECT_EQ(find(2).completed, 5u);
    EXPECT_EQ(find(2).total, 10u);
    EXPECT_FALSE(find(2).progressStartedAt.has_value());
    EXPECT_EQ(find(16).state, State::interrupted);
    EXPECT_EQ(find(16).error, restartText);
    // The record said "pending", but nobody saw how the transfer ended, so the outcome becomes
    // unknown instead of staying pending.
    EXPECT_EQ(find(16).verification, Verification::unknownOutcome);
    EXPECT_EQ(find(17).error, dbiRestartText);
    EXPECT_EQ(find(17).purpose, Purpose::dbiInstall);

    // The file says the same, once written; the unreadable record stays as it was.
    EXPECT_EQ(writes, 1);
    const auto reloaded = open()->records();
    const auto storedRecord = [&](int id) {
        return *std::find_if(reloaded.begin(), reloaded.end(),
                             [&](const auto& r) { return r.id == uuid(id); });
    };
    EXPECT_EQ(storedRecord(16).state, QStringLiteral("interrupted"));
    EXPECT_EQ(storedRecord(16).error, restartText);
    EXPECT_EQ(storedRecord(16).verification, QStringLiteral("unknownOutcome"));
    EXPECT_EQ(storedRecord(17).error, dbiRestartText);
    EXPECT_EQ(storedRecord(18), unknown);
    // Equal in every field, update time included: recovering a finished failure does not touch its
    // record.
    EXPECT_EQ(storedRecord(1), failure);
    // The journal keeps its own order.
    EXPECT_EQ(reloaded.size(), records.size());
    // The queue is sorted but the journal is not: record 1 is still first although record 10 is
    // newer.
    EXPECT_EQ(reloaded.first().id, uuid(1));
}

// A journal with one record per save would grow with the backup, so an unfinished backup is folded
// into one record per run. The four batches check what is folded, what is left alone, and that a
// dismissal carries over to the run.
TEST_F(TransferJournalStoreTest, AnUnfinishedSaveBackupComesBackAsOneRunWhateverItsSize) {
    const auto save = &TransferJournalStoreTest::backupSave;
    QList<TransferJournalRecord> records;
    // Batch 1, manifest 1: a kill in the middle of 400 saves.
    for (int id = 1; id <= 400; ++id)
        records.append(save(id, 1,
                            id <= 150   ? "completed"
                            : id == 151 ? "failed"
                            : id == 152 ? "transferring"
                                        : "waiting",
                            1));
    // Batch 2, manifest 2: a backup that ended; nothing of it is folded.
    for (int id = 501; id <= 503; ++id)
        records.append(save(id, 2, "completed", 2));
    // Batch 3: an ordinary transfer that failed.
    records.append(stored(601, 3, "failed", 1));
    // Batch 4, manifest 3: its one failure dismissed, so its run stays out of the queue.
    records.append(save(701, 4, "completed", 3));
    TransferJournalRecord dismissed = save(702, 4, "failed", 3);
    dismissed.recoveryDismissedAt = moment(60);
    records.append(dismissed);
    writeJournal(records);

    auto store = open();
    writes = 0;
    const QList<TransferQueueItem> items = store->recoverLatestQueue();
    // The run of batch 1 and the ordinary failure. Batch 2 has nothing unfinished, and batch 4's
    // only failure was dismissed.
    ASSERT_EQ(items.size(), 2);
    const TransferQueueItem& run = items.at(1);
    // The run takes the id of its batch, 10'000 + 1, and its name is the backup folder's.
    EXPECT_EQ(run.id, uuid(10'001));
    EXPECT_EQ(run.name, QStringLiteral("Kestrune Saves 1"));
    EXPECT_EQ(run.purpose, Purpose::saveBackup);
    EXPECT_EQ(run.state, State::interrupted);
    EXPECT_EQ(run.error, restartText);
    // Progress is summed over all 400 saves, whatever their states: 5 each gives 2000 done of
    // 4000.
    EXPECT_EQ(run.completed, 400u * 5);
    EXPECT_EQ(run.total, 400u * 10);
    EXPECT_EQ(items.at(0).id, uuid(601));
    EXPECT_EQ(writes, 1);

    // The file holds each unfinished backup as its run; the rest is as it was.
    const QList<TransferJournalRecord> reloaded = open()->records();
    // One run for batch 1, three finished saves of batch 2, the ordinary failure, and one run for
    // batch 4.
    ASSERT_EQ(reloaded.size(), 1 + 3 + 1 + 1);
    const auto runOf = [&](int batch) {
        return std::find_if(reloaded.begin(), reloaded.end(),
                            [&](const auto& record) { return record.id == uuid(10'000 + batch); });
    };
    ASSERT_NE(runOf(1), reloaded.end());
    const TransferJournalRequest& request = runOf(1)->request;
    EXPECT_TRUE(isSaveBackupRun(request));
    // The run points at the backup folder, where each save pointed at a file inside it.
    EXPECT_EQ(request.localPath, QStringLiteral("/b/Kestrune Saves 1"));
    EXPECT_EQ(request.backupManifestID, uuid(20'001));
    EXPECT_EQ(request.parentPathKnown, true);
    ASSERT_NE(runOf(4), reloaded.end());
    // Batch 4 is folded although it stays out of the queue. The run keeps the failure's dismissal
    // time, without which the closed backup would return at the next start.
    EXPECT_EQ(runOf(4)->state, QStringLiteral("failed"));
    EXPECT_EQ(runOf(4)->recoveryDismissedAt, moment(60));

    // The next start finds the same run and writes nothing; a run of the same manifest folded
    // later (the retry of that run killed again keeps its one record) replaces it.
    auto again = open();
    writes = 0;
    const QList<TransferQueueItem> next = again->recoverLatestQueue();
    // Lets any pending write finish, so that a count of 0 means none was asked for.
    again->flush();
    EXPECT_EQ(writes, 0);
    ASSERT_EQ(next.size(), 2);
    EXPECT_EQ(next.at(1).id, uuid(10'001));
    QList<TransferJournalRecord> later = again->records();
    // Two waiting saves of a new batch that belongs to manifest 1, the same backup as the run
    // already in the journal.
    for (int id = 801; id <= 802; ++id)
        later.append(save(id, 5, "waiting", 1));
    writeJournal(later);
    const QList<TransferQueueItem> superseded = open()->recoverLatestQueue();
    ASSERT_EQ(superseded.size(), 2);
    // The new run, named after batch 5, takes the place of the run of batch 1 for the same
    // manifest, so the journal still has six records.
    EXPECT_EQ(superseded.at(1).id, uuid(10'005));
    EXPECT_EQ(open()->records().size(), 1 + 3 + 1 + 1);
}

// A backup run that ended by itself (a folder of the backup removed by another program, the
// connection lost) marks the saves it never started interrupted with what ended it. After a restart
// its run once said that the restart ended it. Now only a save still running when the application
// ended makes it so; otherwise the run says what ended it.
TEST_F(TransferJournalStoreTest, ASaveBackupRunComesBackSayingWhatEndedIt) {
    // What ended the run by itself, stored on the saves it did not start. It must not be replaced
    // by the restart text when no save was active.
    const QString lost =
        QStringLiteral("A folder inside the backup folder “/b/Kestrune Saves 1” was moved or "
                       "deleted while the backup was running.");
    // The error of one single save. It speaks for the run only when no save was interrupted for
    // another reason.
    const QString failed = QStringLiteral("The save could not be written.");
    struct Saved {
        const char* state;
        std::optional<QString> error;
    };
    struct Case {
        const char* name;
        QList<Saved> saves;
        State state;
        QString error;
    };
    // The first case keeps the interruption's text over the failed save's. The second has no
    // interrupted save, so the failure's text is used. In the last two a save is still
    // transferring or waiting, which makes the restart the cause, even beside a save interrupted
    // earlier for another reason.
    const QList<Case> cases{
        {"its folder went",
         {{"completed", {}}, {"failed", failed}, {"interrupted", lost}, {"interrupted", lost}},
         State::failed,
         lost},
        {"a save failed", {{"completed", {}}, {"failed", failed}, {"cancelled", {}}}, State::failed, failed},
        {"ended while a save ran",
         {{"completed", {}}, {"interrupted", lost}, {"transferring", {}}},
         State::interrupted,
         restartText},
        {"ended before a save started",
         {{"completed", {}}, {"waiting", {}}},
         State::interrupted,
         restartText},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.name);
        QList<TransferJournalRecord> records;
        for (qsizetype index = 0; index < run.saves.size(); ++index) {
            // Ids start at 1 and double as update times, so the saves follow each other in time as
            // they do in the table.
            TransferJournalRecord save = backupSave(int(index) + 1, 1, run.saves.at(index).state, 1);
            save.error = run.saves.at(index).error;
            records.append(save);
        }
        writeJournal(records);
        // The temporary store is destroyed at the end of this statement and drains its writer, so
        // the folded run is in the file before the next open reads it.
        const QList<TransferQueueItem> items = open()->recoverLatestQueue();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items.first().state, run.state);
        // A missing error becomes an empty string, which fails the comparison instead of throwing,
        // and std::string makes GoogleTest print readable text.
        EXPECT_EQ(items.first().error.value_or(QString()).toStdString(), run.error.toStdString());
        // The next start reads the same from the run's record.
        const QList<TransferQueueItem> again = open()->recoverLatestQueue();
        ASSERT_EQ(again.size(), 1);
        // By now the journal holds the run and not the saves, so the cause has to come from the
        // run's own record.
        EXPECT_EQ(again.first().error.value_or(QString()).toStdString(), run.error.toStdString());
    }
}

TEST_F(TransferJournalStoreTest, NothingToRecoverWritesNothing) {
    writeJournal({stored(1, 1, "completed", 1), stored(2, 2, "cancelled", 2)});
    auto store = open();
    EXPECT_TRUE(store->recoverLatestQueue().isEmpty());
    EXPECT_EQ(writes, 0);
    // A failure is brought back but needs no change, as its state is final already. Recovering
    // something is therefore not in itself a reason to write.
    writeJournal({stored(1, 1, "failed", 1)});
    EXPECT_EQ(open()->recoverLatestQueue().size(), 1);
    EXPECT_EQ(writes, 0);
}

TEST_F(TransferJournalStoreTest, DismissingRecoveryStampsOnlyFailuresOnce) {
    writeJournal({stored(1, 1, "completed", 1), stored(2, 1, "failed", 2), stored(3, 1, "interrupted", 3),
                  stored(4, 1, "waiting", 4)});
    auto store = open();
    // A completed item, a waiting one and an id without a record: none can be dismissed. That
    // still counts as success, and with nothing changed nothing is written.
    EXPECT_TRUE(store->dismissRecovery({uuid(1), uuid(4), uuid(77)}));
    EXPECT_EQ(writes, 0);

    EXPECT_TRUE(store->dismissRecovery({uuid(2), uuid(4)}));
    EXPECT_EQ(writes, 1);
    // Copied out, because the next call must be shown to leave this first stamp as it is.
    const QDateTime first = *store->findRecord(uuid(2))->recoveryDismissedAt;
    EXPECT_FALSE(store->findRecord(uuid(3))->recoveryDismissedAt.has_value());
    EXPECT_FALSE(store->findRecord(uuid(4))->recoveryDismissedAt.has_value());

    EXPECT_TRUE(store->dismissRecovery({uuid(2), uuid(3)}));
    // Dismissing again does not renew the stamp. Record 3 is dismissed for the first time here, by
    // a later clock reading, so its stamp differs.
    EXPECT_EQ(store->findRecord(uuid(2))->recoveryDismissedAt, first);
    EXPECT_NE(store->findRecord(uuid(3))->recoveryDismissedAt, first);
    // Both failures are settled now: the batch comes back only for its waiting item.
    const auto items = open()->recoverLatestQueue();
    // The waiting item makes the batch worth restoring, and its completed neighbour comes with it.
    // The two dismissed records are left out.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0).id, uuid(1));
    EXPECT_EQ(items.at(1).id, uuid(4));
}

// A finished item has no dismissal of its own, so whether it is shown again depends on its batch:
// a batch whose failures and interruptions are all dismissed must not come back for the sake of
// its completed items.
TEST_F(TransferJournalStoreTest, ASummaryTheUserClosedStaysClosedAtEveryStart) {
    // Batch 1: two completed, one failure the user already closed. Batch 2: one completed, one
    // failure still open.
    TransferJournalRecord closed = stored(3, 1, "failed", 3);
    closed.recoveryDismissedAt = moment(20);
    writeJournal({stored(1, 1, "completed", 1), stored(2, 1, "completed", 2), closed,
                  stored(4, 2, "completed", 4), stored(5, 2, "failed", 5)});

    // The open failure comes back with its finished neighbour; the closed batch shows nothing.
    auto store = open();
    QList<QUuid> shown;
    for (const TransferQueueItem& item : store->recoverLatestQueue())
        shown.append(item.id);
    EXPECT_EQ(shown, (QList<QUuid>{uuid(4), uuid(5)}));

    // The user closes the card: every shown item is dismissed, and no later start restores any.
    EXPECT_TRUE(store->dismissRecovery(shown));
    store->flush();
    // Each pass opens a new store, so the dismissal has to hold from the file alone.
    for (int start = 0; start < 3; ++start)
        EXPECT_TRUE(open()->recoverLatestQueue().isEmpty()) << "start " << start;

    // An interruption the user closed counts the same; one not closed still brings its batch back.
    TransferJournalRecord interrupted = stored(6, 3, "interrupted", 6);
    interrupted.recoveryDismissedAt = moment(21);
    QList<TransferJournalRecord> later = open()->records();
    later.append({stored(7, 3, "completed", 7), interrupted, stored(8, 4, "interrupted", 8)});
    writeJournal(later);
    shown.clear();
    for (const TransferQueueItem& item : open()->recoverLatestQueue())
        shown.append(item.id);
    // Batch 3 stays out, its completed item 7 too, because its interruption was dismissed; item 8
    // is an interruption nobody closed.
    EXPECT_EQ(shown, (QList<QUuid>{uuid(8)}));
}

TEST_F(TransferJournalStoreTest, AcknowledgedReasonsAreASet) {
    writeJournal({stored(1, 1, "failed", 1)});
    auto store = open();
    const ReliabilityWarning::Recovery recovery{uuid(1),
                                                ReliabilityWarning::RecoveryReason::changedDestination};
    EXPECT_TRUE(store->acknowledgeRecoveryWarning(recovery));
    // Acknowledging the same reason again succeeds and adds nothing; the set below still has two
    // entries from three calls.
    EXPECT_TRUE(store->acknowledgeRecoveryWarning(recovery));
    EXPECT_TRUE(
        store->acknowledgeRecoveryWarning({uuid(1), ReliabilityWarning::RecoveryReason::missingParentPath}));
    EXPECT_EQ(open()->findRecord(uuid(1))->dismissedRecoveryReasons,
              (QSet<QString>{QStringLiteral("changedDestination"), QStringLiteral("missingParentPath")}));
    // The record stays restorable.
    EXPECT_FALSE(store->findRecord(uuid(1))->recoveryDismissedAt.has_value());
    // There is no record to keep the reason in, so the answer is false although the store is
    // healthy.
    EXPECT_FALSE(store->acknowledgeRecoveryWarning({uuid(2), recovery.reason}));
}

// Two marks are forgotten under different rules. The dismissal goes whenever the item is active
// again; the acknowledged reasons go when the state changes to an active one. Record 1 stays
// waiting and loses the first alone, record 2 goes from failed to waiting and loses both.
TEST_F(TransferJournalStoreTest, UpdateFollowsTheItemAndForgetsDismissalsWhenWorkResumes) {
    const QSet<QString> reasons{QStringLiteral("unverifiedSource")};
    TransferJournalRecord waiting = stored(1, 1, "waiting", 1);
    TransferJournalRecord failed = stored(2, 1, "failed", 2);
    for (TransferJournalRecord* record : {&waiting, &failed}) {
        record->dismissedRecoveryReasons = reasons;
        record->recoveryDismissedAt = moment(3);
    }
    writeJournal({waiting, failed});
    auto store = open();

    // No record has this id, so the update is refused before anything is handed to the writer.
    EXPECT_FALSE(store->update(item(uuid(9))));
    EXPECT_EQ(writes, 0);

    TransferQueueItem again = item(uuid(1), State::waiting);
    again.name = QStringLiteral("renamed.nsp");
    again.completed = 40;
    again.error = QStringLiteral("note");
    EXPECT_TRUE(store->update(again));
    const TransferJournalRecord* first = store->findRecord(uuid(1));
    EXPECT_FALSE(first->recoveryDismissedAt.has_value());
    EXPECT_EQ(first->dismissedRecoveryReasons, reasons); // the state did not change
    EXPECT_EQ(first->name, QStringLiteral("renamed.nsp"));
    EXPECT_EQ(first->completed, 40u);
    EXPECT_EQ(first->error, QStringLiteral("note"));
    EXPECT_EQ(first->direction, QStringLiteral("upload"));
    // The clock's first reading, so the refused update above did not take one.
    EXPECT_EQ(first->updatedAt, moment(100'010));

    // The change from failed to waiting is a new attempt, and what the user accepted for the old
    // one no longer applies.
    EXPECT_TRUE(store->update(item(uuid(2), State::waiting)));
    EXPECT_FALSE(store->findRecord(uuid(2))->dismissedRecoveryReasons.has_value());
    EXPECT_FALSE(store->findRecord(uuid(2))->recoveryDismissedAt.has_value());

    // A final state keeps what the user acknowledged.
    ASSERT_TRUE(
        store->acknowledgeRecoveryWarning({uuid(2), ReliabilityWarning::RecoveryReason::unverifiedSource}));
    // Interrupted is not an active state, so the reasons acknowledged just before stay with the
    // record.
    ASSERT_TRUE(store->update(item(uuid(2), State::interrupted)));
    EXPECT_EQ(store->findRecord(uuid(2))->dismissedRecoveryReasons, reasons);
    EXPECT_EQ(open()->records(), store->records());
}

// An error is kept with its forms in every language and comes back with them; a record written
// before they were kept comes back as it was; work the restart cut off says so in every language.
TEST_F(TransferJournalStoreTest, AnErrorComesBackWithItsFormsInEveryLanguage) {
    // The same message in two languages, keyed by language code. The quotation marks differ too,
    // so one form cannot pass for the other.
    const TextInLanguages forms{
        {QStringLiteral("en"), QStringLiteral("Could not open “/a”. Permission denied.")},
        {QStringLiteral("ru"), QStringLiteral("Не удалось открыть «/a». Нет прав доступа.")}};
    // Has an error but no language forms, like a record written before the forms were kept. It
    // must load and later be written back without gaining any.
    TransferJournalRecord old = stored(1, 1, "failed", 1);
    old.error = QStringLiteral("Device busy");
    old.verification = QStringLiteral("notVerified");
    writeJournal({old, stored(2, 1, "failed", 2), stored(3, 1, "transferring", 3)});
    {
        auto store = open();
        TransferQueueItem failed = item(uuid(2), State::failed);
        // The plain error holds the Russian form, the text as it was shown; the other forms travel
        // beside it.
        failed.error = forms.value(QStringLiteral("ru"));
        failed.errorInLanguages = forms;
        ASSERT_TRUE(store->update(failed));
        EXPECT_EQ(store->findRecord(uuid(2))->errorInLanguages, forms);
    }

    auto store = open();
    const QList<TransferQueueItem> items = store->recoverLatestQueue();
    ASSERT_EQ(items.size(), 3);
    const auto find = [&](int id) {
        return *std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == uuid(id); });
    };
    EXPECT_EQ(find(1).error, QStringLiteral("Device busy"));
    EXPECT_TRUE(find(1).errorInLanguages.isEmpty());
    EXPECT_EQ(find(2).error, forms.value(QStringLiteral("ru")));
    EXPECT_EQ(find(2).errorInLanguages, forms);
    const TransferQueueItem cut = find(3);
    EXPECT_EQ(cut.error, restartText);
    EXPECT_EQ(cut.errorInLanguages.value(QStringLiteral("en")), restartText);
    // Work cut off by a restart gets its text from the application's own translations and not from
    // the record.
    EXPECT_EQ(cut.errorInLanguages.value(QStringLiteral("ru")), localized(restartText, AppLanguage::russian));
    // Without this the line above would also pass if there were no translation and localized()
    // gave back the English text.
    EXPECT_NE(cut.errorInLanguages.value(QStringLiteral("ru")), restartText);
    store.reset();
    const auto reopened = open();
    EXPECT_EQ(reopened->findRecord(uuid(3))->errorInLanguages, cut.errorInLanguages);
    // The journal was rewritten in between because record 3 changed, and the old record came
    // through unaltered.
    EXPECT_EQ(*reopened->findRecord(uuid(1)), old);
}

TEST_F(TransferJournalStoreTest, ReplacingARequestForgetsAcknowledgementsOnlyWhenItChanges) {
    TransferJournalRecord failed = stored(1, 1, "failed", 1);
    failed.dismissedRecoveryReasons = QSet<QString>{QStringLiteral("changedDestination")};
    writeJournal({failed});
    auto store = open();
    // An equal request keeps the acknowledged reasons, yet the change still counts: the update
    // time below moves to the first clock reading.
    EXPECT_TRUE(store->updateRequest(failed.request, uuid(1)));
    EXPECT_TRUE(store->findRecord(uuid(1))->dismissedRecoveryReasons.has_value());
    EXPECT_EQ(store->findRecord(uuid(1))->updatedAt, moment(100'010));

    // A different local path means the old warnings were about another target, so the reasons
    // accepted for them are forgotten.
    TransferJournalRequest redirected = failed.request;
    redirected.localPath = QStringLiteral("/home/ana/game-Recovered.nsp");
    EXPECT_TRUE(store->updateRequest(redirected, uuid(1)));
    EXPECT_FALSE(store->findRecord(uuid(1))->dismissedRecoveryReasons.has_value());
    EXPECT_EQ(open()->findRecord(uuid(1))->request, redirected);
    EXPECT_FALSE(store->updateRequest(redirected, uuid(2)));
}

TEST_F(TransferJournalStoreTest, FailingRenameLeavesNoTemporaryFileAndDegradesTheStore) {
    // Made without the fixture's environment, so the store's default atomic write is what runs and
    // fails here.
    auto store = std::make_unique<TransferJournalStore>(path());
    ASSERT_TRUE(record(*store, uuid(1)));
    // A non-empty folder where the journal was makes the final rename fail, even for root.
    QFile::remove(path());
    QDir().mkpath(path() + QStringLiteral("/inside"));
    const int before = logLines(QStringLiteral("transfer-journal.persist.failed"));

    EXPECT_FALSE(record(*store, uuid(2)));
    EXPECT_TRUE(store->isDegraded());
    EXPECT_EQ(logLines(QStringLiteral("transfer-journal.persist.failed")), before + 1);
    // Hidden entries are listed as well, so a temporary file left behind under a dotted name would
    // be found.
    EXPECT_EQ(QDir(dir.filePath("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("transfer-journal.json")});
    EXPECT_TRUE(QFileInfo(path() + QStringLiteral("/inside")).isDir());

    // Degraded for the rest of the process, even once the path is usable again.
    QDir(path()).removeRecursively();
    // The path could be written again by now, but the refusal is remembered by the store and not
    // worked out from the disk, so nothing appears at the path.
    EXPECT_FALSE(record(*store, uuid(3)));
    EXPECT_FALSE(store->update(item(uuid(1), State::transferring)));
    EXPECT_FALSE(QFile::exists(path()));
}

// A failed write leaves the file alone in every case; the cases differ in what memory shows.
// Records, item updates and new requests stay, since they describe work that is really going on.
// An acknowledgement or a dismissal is taken back, so the user's warning stays open when the
// answer could not be stored.
TEST_F(TransferJournalStoreTest, FailedWritesKeepTheOldFileAndUndoOnlyTheUserActions) {
    TransferJournalRecord failed = stored(1, 1, "failed", 1);
    writeJournal({failed, stored(2, 1, "completed", 2)});
    const QByteArray original = readAll(path());
    const struct {
        const char* name;
        std::function<bool(TransferJournalStore&)> change;
        bool keptInMemory;
    } cases[] = {
        {"record", [this](auto& s) { return record(s, uuid(3)); }, true},
        {"update", [](auto& s) { return s.update(item(uuid(1), State::transferring)); }, true},
        {"update request",
         [](auto& s) { return s.updateRequest(request(QStringLiteral("/home/ana/other.nsp")), uuid(1)); },
         true},
        {"acknowledge",
         [](auto& s) {
             return s.acknowledgeRecoveryWarning(
                 {uuid(1), ReliabilityWarning::RecoveryReason::unverifiedSource});
         },
         false},
        {"dismiss", [](auto& s) { return s.dismissRecovery({uuid(1)}); }, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        failWrites = false;
        // A new store for each case, because one failed write degrades a store for good. The file
        // needs no reset, as failing writes do not reach it.
        auto store = open();
        // A copy and not a reference, which would follow the change and always compare equal.
        const auto before = store->records();
        failWrites = true;
        EXPECT_FALSE(test.change(*store));
        EXPECT_TRUE(store->isDegraded());
        EXPECT_EQ(store->records() != before, test.keptInMemory);
        EXPECT_EQ(readAll(path()), original);
    }
}

TEST_F(TransferJournalStoreTest, PathsThatAreNotUtf8AreRefusedWithoutBlockingTheJournal) {
    auto store = open();
    ASSERT_TRUE(record(*store, uuid(1)));
    const QByteArray before = readAll(path());
    writes = 0;
    // The bytes fe and ff do not occur in UTF-8, so a file name like this, which Linux permits,
    // has no faithful form as text.
    const TransferJournalRequest bad = request(QFile::decodeName(QByteArray("/home/ana/\xfe\xff.nsp")));

    // Refused by an exception and not by false: false means that the journal is degraded or has no
    // such record, while here the request is at fault and the journal goes on working.
    EXPECT_THROW(store->record(item(uuid(2)), uuid(99), QStringLiteral("device"), MTPDeviceProfile::dbi, bad),
                 TransferJournalError);
    EXPECT_THROW(store->updateRequest(bad, uuid(1)), TransferJournalError);
    EXPECT_FALSE(store->isDegraded());
    EXPECT_EQ(store->records().size(), 1);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readAll(path()), before);

    // The refusal has no lasting effect: the next ordinary record is written, making two.
    EXPECT_TRUE(record(*store, uuid(3)));
    EXPECT_EQ(open()->records().size(), 2);
}

TEST_F(TransferJournalStoreTest, FingerprintsSurviveARestartToTheNanosecond) {
    const QString source = dir.filePath(QStringLiteral("game.nsp"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("package");
    }
    // The first entry, the access time, is left as it is. The second gives the modification time
    // nine significant decimals, so rounding to milliseconds or microseconds anywhere on the way
    // would show.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    const LocalFileFingerprint fingerprint = LocalFileFingerprint::read(source);

    TransferJournalRequest journalled = request(source);
    journalled.localFingerprint = fingerprint;
    journalled.localExistenceKnown = true;
    // A tree with one entry under an empty path stands for the item itself, the form used for a
    // single file.
    journalled.expectedSourceTree = LocalFileFingerprintTree{{QString(), fingerprint}};
    {
        auto store = open();
        ASSERT_TRUE(store->record(item(uuid(1)), uuid(99), QStringLiteral("device"),
                                  MTPDeviceProfile::generic, journalled));
    }
    const TransferJournalRequest restored = open()->findRecord(uuid(1))->request;
    EXPECT_EQ(restored, journalled);
    ASSERT_TRUE(restored.localExistenceKnown);
    const LocalFileFingerprint rebuilt = restored.localFingerprint;
    EXPECT_EQ(rebuilt, fingerprint);
    // Compares with the file on disk and not just with the fingerprint in memory, which is the use
    // a fingerprint has after a restart.
    EXPECT_TRUE(rebuilt.matchesCurrentItem(source));
    EXPECT_TRUE(restored.expectedSourceTree->value(QString()).matchesCurrentItem(source));
    // The generic profile is stored under the name "MTP".
    EXPECT_EQ(open()->findRecord(uuid(1))->profile, QStringLiteral("MTP"));
}

TEST_F(TransferJournalStoreTest, ABatchIsOneWriteAndIsRecordedWholeOrNotAtAll) {
    auto store = open();
    int changes = 0;
    QObject::connect(store.get(), &TransferJournalStore::recordsChanged, [&] { ++changes; });
    QList<int> ids;
    for (int n = 1; n <= 300; ++n)
        ids.append(n);
    ASSERT_TRUE(recordBatch(*store, ids));
    // One signal for 300 records, sent when the batch is accepted and before its write is done.
    EXPECT_EQ(changes, 1);
    store->flush();
    EXPECT_EQ(writes, 1);
    // Waiting work is kept past the bound of 250.
    EXPECT_EQ(open()->records(), store->records());
    EXPECT_EQ(store->records().size(), 300);
    EXPECT_EQ(store->recordWritten(uuid(1)), true);
    EXPECT_EQ(store->recordWritten(uuid(300)), true);

    // One path the journal cannot hold refuses the whole batch before anything changes.
    QList<TransferJournalStore::NewRecord> mixed{
        {item(uuid(401)), request()},
        {item(uuid(402)), request(QFile::decodeName(QByteArray("/home/ana/\xfe\xff.nsp")))}};
    EXPECT_THROW(store->recordBatch(mixed, uuid(98), QStringLiteral("device"), MTPDeviceProfile::dbi),
                 TransferJournalError);
    // Item 401 had a valid request but shares the batch with a bad one, so it must be absent too.
    EXPECT_FALSE(store->findRecord(uuid(401)));
    EXPECT_EQ(changes, 1);

    // Many items end in one write; an item without a record is reported, the others change.
    QList<TransferQueueItem> ended;
    for (int id : ids)
        ended.append(item(uuid(id), State::cancelled));
    ended.append(item(uuid(999), State::cancelled));
    // The false answer tells of item 999 alone; the 300 others are changed and written all the
    // same.
    EXPECT_FALSE(store->updateItems(ended));
    // An empty list succeeds and adds no write, as the count of 2 below confirms.
    EXPECT_TRUE(store->updateItems({}));
    store->flush();
    EXPECT_EQ(writes, 2);
    EXPECT_FALSE(store->isDegraded());
    const QList<TransferJournalRecord> reopened = open()->records();
    // All 300 are still there: ending items updates their records in place and does not trim the
    // journal.
    ASSERT_EQ(reopened.size(), 300);
    for (const TransferJournalRecord& record : reopened)
        EXPECT_EQ(record.state, QStringLiteral("cancelled"));
}

TEST_F(TransferJournalStoreTest, ChangesDuringAWriteAreCoalescedIntoTheNewestState) {
    gate = std::make_shared<WriteGate>();
    auto store = open();
    ASSERT_TRUE(recordBatch(*store, {1}));
    // Waits until the first write has really begun. Before that the writer could still take a
    // newer state, and the write counts below would not be certain.
    gate->waitUntilEntered(1);
    // Held inside the first write: the record is not in the file yet.
    EXPECT_FALSE(store->recordWritten(uuid(1)).has_value());
    std::optional<bool> first;
    store->whenRecordWritten(uuid(1), [&](bool written) { first = written; });
    // Three states and then another batch pile up behind the held write. Each hand-over replaces
    // the one waiting, so a single further write covers all four.
    for (State state : {State::transferring, State::finalizing, State::completed})
        ASSERT_TRUE(store->updateItems({item(uuid(1), state)}));
    ASSERT_TRUE(recordBatch(*store, {2}));
    EXPECT_FALSE(store->recordWritten(uuid(2)).has_value());
    EXPECT_FALSE(first.has_value());

    gate->release();
    store->flush();
    // The waiter is answered by the write its record was in or a later one; the states that
    // followed do not make it wait anew or fail it.
    EXPECT_EQ(first, true);
    EXPECT_EQ(store->recordWritten(uuid(2)), true);
    // The held write and then only the newest of the four states that waited behind it.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(readAll(path()), TransferJournalFormat::encode(store->records()));
    // A waiter for a record already in the file is answered at once.
    std::optional<bool> later;
    store->whenRecordWritten(uuid(2), [&](bool written) { later = written; });
    // No flush is needed: the outcome is known, so the callback has run before the call returns.
    EXPECT_EQ(later, true);
}

TEST_F(TransferJournalStoreTest, AFailedBackgroundWriteDegradesTheStoreOnceAndAnswersItsWaiters) {
    writeJournal({stored(1, 1, "failed", 1)});
    const QByteArray original = readAll(path());
    auto store = open();
    int failures = 0;
    QObject::connect(store.get(), &TransferJournalStore::persistenceFailed, [&] { ++failures; });
    failWrites = true;
    const int logged = logLines(QStringLiteral("transfer-journal.persist.failed"));

    // Accepted, because the failure lies ahead: it is found on the writer thread and told through
    // the waiter, the signal and the log.
    ASSERT_TRUE(recordBatch(*store, {2, 3}));
    std::optional<bool> written;
    store->whenRecordWritten(uuid(3), [&](bool outcome) { written = outcome; });
    store->flush();
    EXPECT_EQ(written, false);
    EXPECT_TRUE(store->isDegraded());
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(logLines(QStringLiteral("transfer-journal.persist.failed")), logged + 1);
    // Record 2 was in the same write as record 3, so it failed as well, though nobody waited for
    // it.
    EXPECT_EQ(store->recordWritten(uuid(2)), false);
    // A record this process never wrote is not waited for.
    EXPECT_EQ(store->recordWritten(uuid(1)), true);
    // Kept in memory, refused from now on, and the file is never touched again.
    EXPECT_TRUE(store->findRecord(uuid(2)));
    EXPECT_FALSE(recordBatch(*store, {4}));
    EXPECT_FALSE(store->updateItems({item(uuid(2), State::cancelled)}));
    store->flush();
    // The one failed attempt. The changes refused afterwards did not reach the writer.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(readAll(path()), original);
}

TEST_F(TransferJournalStoreTest, AStoreDestroyedWithAWritePendingLeavesTheNewestStateInTheFile) {
    // A small batch, and one whose records are still being made when the store goes.
    for (const qsizetype size : {qsizetype(3), TransferJournalStore::backgroundBatchSize}) {
        // Each size starts without a journal, so the number of records read back is the size of
        // its own batch.
        QFile::remove(path());
        QList<int> ids;
        for (int n = 1; n <= size; ++n)
            ids.append(n);
        QList<TransferJournalRecord> newest;
        {
            auto store = open();
            ASSERT_TRUE(recordBatch(*store, ids));
            // For the large batch records() would first wait for the records to be made, and the
            // test would no longer destroy the store while they are in the making.
            if (size == 3) {
                ASSERT_TRUE(store->updateItems({item(uuid(2), State::transferring)}));
                newest = store->records();
            }
        }
        const QList<TransferJournalRecord> reopened = open()->records();
        // The inner scope has ended, so the store has drained: an accepted batch is in the file
        // although nobody flushed. At 512 the count is over the bound of 250, but waiting work is
        // not trimmed.
        EXPECT_EQ(reopened.size(), size);
        if (size == 3) {
            EXPECT_EQ(reopened, newest);
        }
    }
}

TEST_F(TransferJournalStoreTest, ALargeBatchWhoseRecordsCannotBeMadeStaysUnwrittenWhateverIsWrittenLater) {
    auto store = open();
    const qsizetype size = TransferJournalStore::backgroundBatchSize;
    TransferJournalStore::NewBatch batch;
    for (int n = 1; n <= size; ++n)
        batch.items.append(item(uuid(n)));
    // The caller's check of every request passes; making the records fails.
    auto calls = std::make_shared<std::atomic<qsizetype>>(0);
    // fetch_add gives the number of earlier calls, so calls 1 to 512 succeed and serve the check
    // of each request, while call 513, the first one made for the records, sees 512 and throws.
    // The counter is atomic and shared because the two rounds run on different threads.
    batch.request = [calls, size](qsizetype) {
        if (calls->fetch_add(1) >= size)
            throw std::runtime_error("out of memory");
        return request();
    };
    // True, since a large batch is accepted after the check and before its records exist.
    ASSERT_TRUE(
        store->recordBatch(std::move(batch), uuid(99), QStringLiteral("device"), MTPDeviceProfile::dbi));
    std::optional<bool> waited;
    store->whenRecordWritten(uuid(1), [&](bool written) { waited = written; });

    // A later change is written, and its write covers the batch's, without the batch's records.
    ASSERT_TRUE(recordBatch(*store, {5000}));
    store->flush();
    // The write itself succeeded, but it held no records of the batch. The ids are remembered as
    // unrecorded, or a successful write would wrongly count for them.
    EXPECT_EQ(waited, false);
    EXPECT_EQ(store->recordWritten(uuid(1)), false);
    EXPECT_EQ(store->recordWritten(uuid(5000)), true);
    std::optional<bool> asked;
    // Asked after the event, the last id of the batch gets the same answer as the first, and
    // without waiting.
    store->whenRecordWritten(uuid(size), [&](bool written) { asked = written; });
    EXPECT_EQ(asked, false);
    EXPECT_FALSE(store->findRecord(uuid(1)));
    // No write failed, so failing to make the records costs this batch alone and the journal stays
    // in use.
    EXPECT_FALSE(store->isDegraded());
    EXPECT_EQ(open()->records().size(), 1);
}

TEST_F(TransferJournalStoreTest, ALargeBatchIsMadeAwayFromTheCallerAndReadsAsASmallOneWould) {
    writeJournal({stored(1, 1, "completed", 1), stored(2, 1, "failed", 2), stored(3, 1, "failed", 3)});
    auto store = open();
    // Set after the store was opened, which works because the writer looks at the fixture's gate
    // when it writes.
    gate = std::make_shared<WriteGate>();
    QList<int> ids;
    // 512 + 10 ids, and 3 added below, make 523, over the size from which a batch is made in the
    // background.
    for (int n = 1000; n < 1000 + TransferJournalStore::backgroundBatchSize + 10; ++n)
        ids.append(n);
    // One id recorded again: its old record goes.
    ids.append(3);

    // One path the journal cannot hold still refuses the whole batch before anything changes.
    QList<TransferJournalStore::NewRecord> mixed;
    for (int id : std::as_const(ids))
        mixed.append({item(uuid(id)), request()});
    // The last request is the bad one, so the check has to go through all of them before it
    // accepts the batch.
    mixed.last().request = request(QFile::decodeName(QByteArray("/home/ana/\xfe\xff.nsp")));
    EXPECT_THROW(store->recordBatch(mixed, uuid(98), QStringLiteral("device"), MTPDeviceProfile::dbi),
                 TransferJournalError);
    EXPECT_FALSE(store->findRecord(uuid(1000)));

    ASSERT_TRUE(recordBatch(*store, ids));
    gate->waitUntilEntered(1);
    // Held inside its write: not in the file yet, but there to read and to change.
    EXPECT_FALSE(store->recordWritten(uuid(1000)).has_value());
    // The write is held, yet the record can be found: look-ups answer from memory and do not wait
    // for the file.
    ASSERT_TRUE(store->findRecord(uuid(1000)));
    // Accepted while the batch's own write is still held, so it goes into the next one; the byte
    // comparison after the flush shows that it was not lost.
    EXPECT_TRUE(store->updateItems({item(uuid(1001), State::transferring)}));

    gate->release();
    store->flush();
    EXPECT_EQ(store->recordWritten(uuid(1000)), true);
    EXPECT_EQ(store->recordWritten(uuid(3)), true);
    EXPECT_EQ(readAll(path()), TransferJournalFormat::encode(store->records()));
    EXPECT_EQ(open()->records(), store->records());

    // Newest first in the batch's own order, then the failure kept past the bound; the finished
    // record is trimmed and the one recorded again appears once, as the batch has it.
    QList<QUuid> expected;
    for (int id : std::as_const(ids))
        expected.append(uuid(id));
    // The records together exceed 250, so the completed record 1 is dropped, while the failed
    // record 2 is not dismissed and stays at the end as the oldest.
    expected.append(uuid(2));
    QList<QUuid> order;
    for (const TransferJournalRecord& record : store->records())
        order.append(record.id);
    EXPECT_EQ(order, expected);
    const TransferJournalRecord& first = store->records().first();
    EXPECT_EQ(first.batchID, uuid(99));
    EXPECT_EQ(first.deviceIdentity, QStringLiteral("057E:3000:DBI:ABC"));
    EXPECT_EQ(first.profile, QStringLiteral("DBI"));
    EXPECT_EQ(first.request, request());
    EXPECT_EQ(first.state, QStringLiteral("waiting"));
    EXPECT_EQ(store->findRecord(uuid(1001))->state, QStringLiteral("transferring"));
    // Planted in batch 1, recorded again in batch 99: the new record has replaced the old one.
    EXPECT_EQ(store->findRecord(uuid(3))->batchID, uuid(99));
}

TEST_F(TransferJournalStoreTest, EveryWriteHoldsTheWholeJournalWhateverChangedBeforeIt) {
    // Records that did not change are handed over as they were; the file must still be exactly
    // the encoding of every record, in order, after each kind of change.
    auto store = open();
    // Encodes all records afresh and compares the bytes, so a record the store wrongly took for
    // unchanged, or put in the wrong place, shows at the step that caused it.
    const auto fileIsTheJournal = [&](const char* step) {
        store->flush();
        EXPECT_EQ(readAll(path()), TransferJournalFormat::encode(store->records())) << step;
    };
    ASSERT_TRUE(recordBatch(*store, {1, 2, 3, 4}));
    fileIsTheJournal("batch");
    EXPECT_TRUE(store->updateItems({item(uuid(2), State::transferring)}));
    fileIsTheJournal("one item");
    EXPECT_TRUE(store->updateItems({item(uuid(2), State::completed), item(uuid(3), State::failed)}));
    fileIsTheJournal("two items");
    EXPECT_TRUE(store->updateRequest(request(QStringLiteral("/home/ana/other.nsp")), uuid(4)));
    fileIsTheJournal("a request");
    // Id 5 is new and id 1 exists already, so records are added, replaced and reordered at once
    // and no earlier position can be relied on.
    ASSERT_TRUE(recordBatch(*store, {5, 1}));
    fileIsTheJournal("a batch replacing a record");
    EXPECT_TRUE(store->dismissRecovery({uuid(3)}));
    fileIsTheJournal("a dismissal");
    EXPECT_TRUE(store->update(item(uuid(5), State::interrupted)));
    fileIsTheJournal("a waited update");
    EXPECT_EQ(open()->records(), store->records());
}

// A journal of a long queue changes one record at a time, many times between two writes: each
// change hands over only what it touched, and the file is still the whole journal, whichever
// records changed, once or often, before the writer got to them.
TEST_F(TransferJournalStoreTest, ALongJournalChangedOneRecordAtATimeIsWrittenWhole) {
    auto store = open();
    QList<int> ids;
    for (int n = 1; n <= 300; ++n)
        ids.append(n);
    ASSERT_TRUE(recordBatch(*store, ids));
    store->flush();
    // Flushing here decides how many changes gather before a write: the first round below compares
    // once after seven changes, the second after each one.
    const auto fileIsTheJournal = [&](const char* step) {
        store->flush();
        EXPECT_EQ(readAll(path()), TransferJournalFormat::encode(store->records())) << step;
    };
    // Takes in the first and last records, neighbours, and id 2 twice, so a record that changes
    // again before the write is covered as well.
    for (const int n : {1, 2, 64, 65, 300, 2, 150})
        EXPECT_TRUE(store->updateItems({item(uuid(n), State::transferring)})) << n;
    fileIsTheJournal("single changes without a write between them");
    for (const int n : {64, 299, 1}) {
        EXPECT_TRUE(store->updateItems({item(uuid(n), State::completed)})) << n;
        fileIsTheJournal("a single change");
    }
    EXPECT_EQ(store->findRecord(uuid(299))->state, QStringLiteral("completed"));
    // Changed in the first round and not in the second, so it must still show the earlier state.
    EXPECT_EQ(store->findRecord(uuid(300))->state, QStringLiteral("transferring"));
    // An id one past the last recorded finds nothing, and the look-up answers null.
    EXPECT_EQ(store->findRecord(uuid(301)), nullptr);
    // Recording ids again moves records about; look-ups and changes follow them.
    ASSERT_TRUE(recordBatch(*store, {150, 7}));
    // It was transferring before; the new record starts from its item, which is waiting. Finding
    // it at all means the look-up followed the record to its new place.
    EXPECT_EQ(store->findRecord(uuid(150))->state, QStringLiteral("waiting"));
    // Item 7 has moved as well. A change made through its old position would alter some other
    // record.
    EXPECT_TRUE(store->updateItems({item(uuid(7), State::failed)}));
    EXPECT_EQ(store->findRecord(uuid(7))->state, QStringLiteral("failed"));
    fileIsTheJournal("after a batch");
    EXPECT_EQ(open()->records(), store->records());
}
