#include "backups/backup_ops.h"
#include "backups/core/save_backup_leftovers.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipts.h"
#include "backups/window_thread_disk_calls.h"
#include "base/file_system.h"
#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "dialogs/file_dialogs.h"
#include "testing/local_test_files.h"
#include "transfer_commands/testing/next_launch.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_journal_format.h"
#include "transfers/transfer_queue_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

// A save backup killed at each point of a group's publication (its saves downloaded, named, their
// receipts written, the queue told), then the next launch: what it restores and what its retry
// makes of the backup.
namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using EntryState = SaveBackupManifest::Entry::State;

constexpr int saves = 6;

// Each names the save by its place in the backup folder.
const char* const changedText =
    "“%1” in the backup folder was removed or changed by another program after it "
    "was saved. Choose Retry to fetch the save again.";
const char* const keptText = "“%1” in the backup folder was changed by another program, and Kestrune keeps "
                             "it as it is. Move it elsewhere, then choose Retry to fetch the save again.";

// Where the second group (saves 3 and 4 of six, two to a group) stood when the process died. The
// first group is whole; the third had not begun (its first save downloading, the other waiting).
// Or, first of all, where the run stood before any save arrived.
enum class KillPoint {
    // The journal holds the run; no save had arrived (the manifest lists them all, pending).
    planned,
    // Downloaded under their staging names, not yet synced or named.
    downloaded,
    // Named at their places; the manifest write with their receipts had not happened.
    named,
    // Their receipts in the manifest; the journal still says transferring.
    receipted,
    // The queue marked them completed, and the journal holds it.
    told,
    // Every save of the backup has its receipt; the journal still says the last two were running.
    everyReceiptWritten,
};

struct Case {
    const char* name;
    KillPoint point;
    // A file the user put at save 3's place before the next launch: never Kestrune's to change.
    bool foreignFileAtThirdPlace = false;
    // Save 3 changed on the console after the kill (same size): the file the run named there is
    // no longer the console's, and is replaced.
    bool thirdSaveChangedOnConsole = false;
};

QByteArray saveBytes(int index) {
    return pattern(1000 * (index + 1) + 7);
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QStringList temporariesBelow(const QString& root) {
    QStringList found;
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (SaveBackupLeftovers::isDownloadTemporary(entries.fileName()))
            found.append(QDir(root).relativeFilePath(path));
    }
    return found;
}

class BackupRestart : public ::testing::Test {
public:
    // Backs up six saves to the end, then leaves the manifest, the saves and the journal as the
    // kill point would have: the disk as the next launch finds it.
    QString backUpAndKill(const Case& killed) {
        for (int index = 0; index < saves; ++index)
            writeFile(
                first.consolePath(
                    QStringLiteral(".KestruneSimulator/Saves/0100000000010000/slot%1.dat").arg(index + 1)),
                saveBytes(index));
        const QString chosen = QDir(first.data.path()).canonicalPath() + QStringLiteral("/Backups");
        QDir().mkpath(chosen);
        {
            ItemExecutor::Options options = executorOptions();
            options.saveGroupSize = 2;
            ItemExecutor executor(*first.engine, fileIO, options);
            BackupOps ops(BackupOps::Services{*first.engine, executor, fileIO, fileDialogs});
            EXPECT_TRUE(first.connect());
            fileDialogs.setNextAnswer(chosen);
            ops.backupAllSaves();
            EXPECT_TRUE(pumpUntil(
                [&] { return !first.engine->isTransferring() && !first.model->hasOperationTask(); }));
            first.stop();
            // The process's claim on the folder, as a kill would leave it.
            for (const QString& name :
                 QDir(recordFolder()).entryList({QStringLiteral("*.claim")}, QDir::Files))
                claims.insert(name, fileContents(QDir(recordFolder()).filePath(name)));
            EXPECT_EQ(claims.size(), 1);
        }
        first.journal->flush();
        // A run that ended keeps no proof of its names: its receipts are written.
        EXPECT_TRUE(QDir(recordFolder()).entryList({QStringLiteral("*.named")}, QDir::Files).isEmpty());
        const QStringList made = QDir(chosen).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(made.size(), 1);
        const QString folder = QDir(chosen).filePath(made.value(0));
        manifestPath = QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
        SaveBackupManifest manifest = SaveBackupManifest::decode(fileContents(manifestPath));
        EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
        EXPECT_EQ(manifest.files.size(), saves);

        // The order the saves ran in is the manifest's.
        QHash<QUuid, int> order;
        for (int index = 0; index < manifest.files.size(); ++index) {
            SaveBackupManifest::Entry& entry = manifest.files[index];
            places.append(QDir(folder).filePath(*entry.localPath));
            expected.append(
                saveBytes(entry.localPath->section(QStringLiteral("slot"), 1).left(1).toInt() - 1));
            order.insert(*entry.queueID, index);
            const bool receipted = killed.point != KillPoint::planned &&
                                   (index < 2 || (index < 4 && killed.point >= KillPoint::receipted));
            if (!receipted) {
                entry.state = EntryState::pending;
                entry.actualBytes.reset();
                entry.sha256.reset();
            }
        }
        if (killed.point == KillPoint::planned) {
            manifest.status = SaveBackupManifest::Status::planned;
            SaveBackupManifestStore::save(manifest, manifestPath);
            for (const QString& place : std::as_const(places))
                QFile::remove(place);
            // The first save was arriving under its staging name.
            writeFile(QFileInfo(places.at(0)).path() + QLatin1Char('/') + SaveBackupLeftovers::stagingName(),
                      expected.at(0).left(500));
        } else if (killed.point != KillPoint::everyReceiptWritten) {
            manifest.status = SaveBackupManifest::Status::partial;
            SaveBackupManifestStore::save(manifest, manifestPath);
            QFile::remove(places.at(4));
            QFile::remove(places.at(5));
            // The fifth save was arriving under its staging name.
            writeFile(QFileInfo(places.at(4)).path() + QLatin1Char('/') + SaveBackupLeftovers::stagingName(),
                      expected.at(4).left(500));
        }
        // What the run recorded before it named the second group, as the kill leaves it.
        if (killed.point == KillPoint::named) {
            EXPECT_TRUE(
                SaveBackupFolderClaims(recordFolder())
                    .noteNaming(folder, {{places.at(2), places.at(2)}, {places.at(3), places.at(3)}}));
        }
        if (killed.point == KillPoint::downloaded)
            for (int index : {2, 3})
                QFile::rename(places.at(index), QFileInfo(places.at(index)).path() + QLatin1Char('/') +
                                                    SaveBackupLeftovers::stagingName());

        const QString journalPath = first.dataPath(QStringLiteral("transfer-journal.json"));
        QList<TransferJournalRecord> records = TransferJournalFormat::decode(fileContents(journalPath));
        EXPECT_EQ(records.size(), saves);
        for (TransferJournalRecord& record : records) {
            const int index = order.value(record.id, -1);
            const bool told = killed.point != KillPoint::planned &&
                              (index < 2 || (index < 4 && killed.point >= KillPoint::told));
            const bool running = killed.point == KillPoint::planned ? index == 0 : index != 5;
            record.state = told      ? QStringLiteral("completed")
                           : running ? QStringLiteral("transferring")
                                     : QStringLiteral("waiting");
            if (!told)
                record.verification = QStringLiteral("pending");
        }
        writeFile(journalPath, TransferJournalFormat::encode(records));
        // The killed process's claim on the folder outlives it.
        for (auto claim = claims.cbegin(); claim != claims.cend(); ++claim)
            writeFile(QDir(recordFolder()).filePath(claim.key()), claim.value());
        if (killed.foreignFileAtThirdPlace) {
            QFile::remove(places.at(2));
            writeFile(places.at(2), "the user's own file");
        }
        if (killed.thirdSaveChangedOnConsole) {
            QByteArray changed = expected.at(2);
            changed[3] = char(changed[3] ^ 0x55);
            writeFile(first.consolePath(QStringLiteral(".KestruneSimulator/Saves/") +
                                        *manifest.files.at(2).localPath),
                      changed);
            expected[2] = changed;
        }
        return folder;
    }

    QString recordFolder() const { return first.dataPath(QStringLiteral("save-backups-being-written")); }
    ItemExecutor::Options executorOptions() const {
        ItemExecutor::Options options;
        options.backupRecordFolder = recordFolder();
        return options;
    }

    QList<QString> places;
    QList<QByteArray> expected;
    QHash<QString, QByteArray> claims;
    QString manifestPath;
    LocalFileIO fileIO;
    FileDialogs fileDialogs;
    EngineConsole first;
};

class BackupRestartTest : public BackupRestart, public ::testing::WithParamInterface<Case> {};

TEST_P(BackupRestartTest, TheNextLaunchRestoresTheRunWithoutReviewsAndItsRetryEndsTheBackup) {
    useEnglishInterface();
    const Case killed = GetParam();
    const QString folder = backUpAndKill(killed);
    QList<ino_t> before;
    for (const QString& place : std::as_const(places))
        before.append(inodeOf(place));

    NextLaunch next(first.console.path(), first.data.path(), executorOptions());
    // As the application starts: what the killed run left is swept first; the run the journal
    // names stays to be resumed, whatever it holds.
    next.executor->removeBackupLeftoversOfEndedRuns();
    ASSERT_TRUE(
        pumpUntil([&] { return QDir(recordFolder()).entryList({QStringLiteral("*.claim")}).isEmpty(); }));
    ASSERT_TRUE(QFileInfo::exists(manifestPath));
    EXPECT_TRUE(temporariesBelow(folder).isEmpty()) << "the killed run's own leftovers go at the start";
    next.restoration->restoreQueue();
    // The whole backup is one item, and one record: the manifest holds what each save needs.
    ASSERT_EQ(next.engine->transferQueue().size(), 1);
    const TransferQueueItem run = next.engine->transferQueue().first();
    EXPECT_EQ(run.name, QFileInfo(folder).fileName());
    EXPECT_EQ(run.state, State::interrupted);
    ASSERT_EQ(next.journal->records().size(), 1);
    EXPECT_EQ(next.journal->records().first().id, run.id);

    ASSERT_TRUE(next.connectAndRestoreRequests());
    for (const ReliabilityWarning& warning : next.model->reliabilityWarnings())
        EXPECT_EQ(warning.title, QStringLiteral("Interrupted transfer recovered"));
    ASSERT_TRUE(next.engine->transferRequests().contains(run.id));

    // The resumed run makes no file-system call of its backup on the window's thread.
    WindowThreadDiskCalls& calls = WindowThreadDiskCalls::instance();
    const bool recorded = calls.skipReason().empty();
    if (recorded)
        calls.start();
    next.commands->retryFailedTransfers();
    ASSERT_TRUE(pumpUntil([&] { return !next.engine->isTransferring() && !next.model->hasOperationTask(); }));
    if (recorded) {
        calls.pause();
        EXPECT_EQ(calls.callsIn(folder).join(QLatin1Char('\n')).toStdString(), "")
            << "on the window's thread";
    }
    const SaveBackupManifest manifest = SaveBackupManifest::decode(fileContents(manifestPath));
    EXPECT_TRUE(temporariesBelow(folder).isEmpty());
    for (int index = 0; index < saves; ++index) {
        SCOPED_TRACE(index);
        const SaveBackupManifest::Entry& entry = manifest.files.at(index);
        if (killed.foreignFileAtThirdPlace && index == 2) {
            EXPECT_EQ(entry.state, EntryState::failed);
            EXPECT_EQ(fileContents(places.at(index)), "the user's own file");
            continue;
        }
        EXPECT_EQ(entry.state, EntryState::completed);
        EXPECT_EQ(entry.sha256, sha256(expected.at(index)));
        EXPECT_EQ(fileContents(places.at(index)), expected.at(index));
        // A save that was named before the kill is kept as it is, not copied again, unless the
        // console's save is no longer what it holds.
        const bool replaced = killed.thirdSaveChangedOnConsole && index == 2;
        const bool named = killed.point != KillPoint::planned && killed.point != KillPoint::downloaded;
        if (killed.point != KillPoint::planned && (index < 2 || (index < 4 && named && !replaced))) {
            EXPECT_EQ(inodeOf(places.at(index)), before.at(index));
        }
        if (replaced) {
            EXPECT_NE(inodeOf(places.at(index)), before.at(index));
        }
    }
    const State ended = next.engine->transferQueue().first().state;
    if (killed.foreignFileAtThirdPlace) {
        EXPECT_EQ(ended, State::failed);
        EXPECT_EQ(next.engine->transferQueue().first().error.value_or(QString()).toStdString(),
                  QString::fromUtf8(keptText).arg(QDir(folder).relativeFilePath(places.at(2))).toStdString());
    } else {
        EXPECT_EQ(ended, State::completed);
        EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
        EXPECT_EQ(next.journal->findRecord(run.id)->state, QStringLiteral("completed"));
        // The proof of the run's names went with the receipts.
        EXPECT_TRUE(QDir(recordFolder()).entryList({QStringLiteral("*.named")}, QDir::Files).isEmpty());
    }
    for (const ReliabilityWarning& warning : next.model->reliabilityWarnings())
        EXPECT_NE(warning.title, QStringLiteral("Download recovery needs destination review"));
}

// The next launch, connected, with the backup's run restored as far as it goes.
struct Restored {
    explicit Restored(BackupRestart& test)
        : next(test.first.console.path(), test.first.data.path(), test.executorOptions()) {
        next.restoration->restoreQueue();
        run = next.engine->transferQueue().value(0).id;
        connected = next.connectAndRestoreRequests();
    }
    QStringList warnings() const {
        QStringList titles;
        for (const ReliabilityWarning& warning : next.model->reliabilityWarnings())
            titles.append(warning.title);
        return titles;
    }
    NextLaunch next;
    QUuid run;
    bool connected = false;
};

TEST_F(BackupRestart, ABackupWhoseEveryReceiptWasWrittenEndsCompletedWithoutARetry) {
    useEnglishInterface();
    backUpAndKill({"", KillPoint::everyReceiptWritten});
    Restored restored(*this);
    ASSERT_TRUE(restored.connected);
    const TransferQueueItem* run = restored.next.engine->queueItem(restored.run);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, State::completed);
    EXPECT_FALSE(restored.next.engine->transferRequests().contains(restored.run));
    EXPECT_EQ(restored.next.journal->findRecord(restored.run)->state, QStringLiteral("completed"));
    EXPECT_TRUE(restored.next.model->reliabilityWarnings().isEmpty());
}

// The run killed with saves under their staging names, then another program moved its folder away
// and put its own at the path: a copy of the manifest, and files of exactly the temporaries' names
// where the run's would be. The next start touches none of them, nor the folder moved away.
TEST_F(BackupRestart, AFolderAnotherProgramPutAtTheKilledRunsPathKeepsEveryFileAtTheNextStart) {
    useEnglishInterface();
    const QString folder = backUpAndKill({"", KillPoint::downloaded});
    const QString moved = folder + QStringLiteral(" moved");
    ASSERT_TRUE(QDir().rename(folder, moved));
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(manifestPath,
              fileContents(QDir(moved).filePath(QString::fromUtf8(SaveBackupManifest::fileName))));
    writeFile(QDir(folder).filePath(QStringLiteral(".Kestrune Backup Manifest.json.0123456789ab.tmp")),
              "the other program's");
    for (int index : {2, 3, 4}) {
        const QString place = places.at(index);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(place).path()));
        writeFile(QFileInfo(place).path() + QLatin1Char('/') + SaveBackupLeftovers::stagingName(),
                  "the other program's");
    }
    const auto everyFile = [](const QString& root) {
        QStringList files;
        QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (entries.hasNext())
            files.append(entries.next());
        files.sort();
        return files;
    };
    const QStringList theirs = everyFile(folder);
    const QStringList ours = everyFile(moved);
    ASSERT_EQ(temporariesBelow(folder).size(), 3);

    NextLaunch next(first.console.path(), first.data.path(), executorOptions());
    next.executor->removeBackupLeftoversOfEndedRuns();
    ASSERT_TRUE(
        pumpUntil([&] { return QDir(recordFolder()).entryList({QStringLiteral("*.claim")}).isEmpty(); }));
    EXPECT_EQ(everyFile(folder).size(), theirs.size());
    EXPECT_EQ(everyFile(folder), theirs);
    EXPECT_EQ(everyFile(moved), ours);
}

// A save of the first group, receipted before the kill, is removed before the next launch. The run
// resumed once fetched only the saves without receipts and ended complete, its manifest "completed"
// with a receipt for a save that was gone; then its final check found it missing and failed the
// run, for a second Retry to fetch it. Now the resumed run looks where the receipted saves stand
// before it starts: it takes the removed save's receipt back and fetches it, and one Retry ends the
// backup.
TEST_F(BackupRestart, AResumedRunFetchesASaveRemovedSinceItsReceiptAndOneRetryEndsTheBackup) {
    useEnglishInterface();
    backUpAndKill({"", KillPoint::named});
    ASSERT_TRUE(QFile::remove(places.at(0)));
    Restored restored(*this);
    ASSERT_TRUE(restored.connected);
    NextLaunch& next = restored.next;
    const auto retried = [&] {
        next.commands->retryFailedTransfers();
        return pumpUntil([&] { return !next.engine->isTransferring() && !next.model->hasOperationTask(); });
    };

    ASSERT_TRUE(retried());
    const TransferQueueItem* run = next.engine->queueItem(restored.run);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, State::completed) << run->error.value_or(QString()).toStdString();
    const SaveBackupManifest manifest = SaveBackupManifest::decode(fileContents(manifestPath));
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
    for (int index = 0; index < saves; ++index)
        EXPECT_EQ(fileContents(places.at(index)), expected.at(index)) << index;
}

TEST_F(BackupRestart, ARunWhoseManifestIsNoLongerItsOwnAsksForReviewAndTouchesNothing) {
    useEnglishInterface();
    const QString folder = backUpAndKill({"", KillPoint::named});
    SaveBackupManifest replaced = SaveBackupManifest::decode(fileContents(manifestPath));
    replaced.id = QUuid::createUuid();
    SaveBackupManifestStore::save(replaced, manifestPath);
    const QByteArray third = fileContents(places.at(2));

    Restored restored(*this);
    ASSERT_TRUE(restored.connected);
    EXPECT_TRUE(restored.warnings().contains(QStringLiteral("Download recovery needs destination review")));
    EXPECT_FALSE(restored.next.engine->transferRequests().contains(restored.run));
    restored.next.commands->retryFailedTransfers();
    settle();
    EXPECT_EQ(restored.next.engine->queueItem(restored.run)->state, State::interrupted);
    EXPECT_EQ(fileContents(places.at(2)), third);
    EXPECT_EQ(SaveBackupManifest::decode(fileContents(manifestPath)).id, replaced.id);
    EXPECT_EQ(temporariesBelow(folder).size(), 1) << "the fifth save's, left for the backup's own sweep";
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, BackupRestartTest,
    ::testing::Values(Case{"NothingArrivedYet", KillPoint::planned},
                      Case{"SavesDownloadedNotNamed", KillPoint::downloaded},
                      Case{"SavesNamedWithoutReceipts", KillPoint::named},
                      Case{"ReceiptsWrittenQueueNotTold", KillPoint::receipted},
                      Case{"QueueTold", KillPoint::told},
                      Case{"SavesNamedAndAFileOfTheUsersAtAPlace", KillPoint::named, true},
                      Case{"SavesNamedAndOneChangedOnTheConsole", KillPoint::named, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What a running backup's journal holds at each of its writes: a kill at any moment leaves one
// of these. Every backup manifest it names is already on disk as its run planned it (same id and
// digest, the record's queue id in its entry), so the journal is never ahead of the manifest; and
// the saves it holds that have not started are at most a window, however many the backup has.
struct JournalWrites {
    // `checksManifests`: each record's manifest read at each write (slow for a long backup).
    explicit JournalWrites(EngineConsole::Options& options, bool checksManifests = true)
        : checksManifests(checksManifests) {
        options.journalEnvironment.writeFile = [this](const QString& path, const QByteArray& bytes) {
            check(TransferJournalFormat::decode(bytes));
            fs::writeFileAtomically(path, bytes);
        };
    }
    void check(const QList<TransferJournalRecord>& records) {
        qsizetype waiting = 0;
        {
            const std::lock_guard lock(mutex);
            mostRecords = std::max(mostRecords, records.size());
        }
        for (const TransferJournalRecord& record : records) {
            const TransferJournalRequest& request = record.request;
            if (!request.backupManifestPath)
                continue;
            if (record.state == QLatin1String("waiting"))
                ++waiting;
            if (!checksManifests)
                continue;
            QString fault;
            try {
                const SaveBackupManifest manifest =
                    SaveBackupManifestStore::loadManifest(*request.backupManifestPath);
                const auto entry =
                    std::find_if(manifest.files.cbegin(), manifest.files.cend(),
                                 [&](const auto& e) { return e.id == request.backupManifestEntryID; });
                if (manifest.id != request.backupManifestID ||
                    SaveBackupManifestStore::receiptContextDigest(manifest) != request.backupManifestDigest)
                    fault = QStringLiteral("another manifest on disk");
                else if (entry == manifest.files.cend() || entry->queueID != record.id)
                    fault = QStringLiteral("no entry with the record's queue id");
            } catch (const std::exception& error) {
                fault = QString::fromUtf8(error.what());
            }
            const std::lock_guard lock(mutex);
            ++named;
            if (!fault.isEmpty())
                faults.append(fault);
        }
        const std::lock_guard lock(mutex);
        mostWaiting = std::max(mostWaiting, waiting);
    }
    const bool checksManifests;
    std::mutex mutex;
    QStringList faults;
    int named = 0;
    qsizetype mostWaiting = 0;
    qsizetype mostRecords = 0;
};

// The console's saves and a backup of them all into a folder of the data folder.
void backUpAllSaves(EngineConsole& console, ItemExecutor& executor, int count,
                    const std::function<QByteArray(int)>& bytes = saveBytes) {
    for (int index = 0; index < count; ++index)
        writeFile(console.consolePath(
                      QStringLiteral(".KestruneSimulator/Saves/0100000000010000/slot%1.dat").arg(index + 1)),
                  bytes(index));
    const QString chosen = console.dataPath(QStringLiteral("Backups"));
    QDir().mkpath(chosen);
    LocalFileIO fileIO;
    FileDialogs fileDialogs;
    BackupOps ops(BackupOps::Services{*console.engine, executor, fileIO, fileDialogs});
    ASSERT_TRUE(console.connect());
    fileDialogs.setNextAnswer(chosen);
    ops.backupAllSaves();
    ASSERT_TRUE(
        pumpUntil([&] { return !console.engine->isTransferring() && !console.model->hasOperationTask(); }));
    console.journal->flush();
}

TEST(BackupJournal, NeverNamesAManifestBeforeItIsOnDiskNorJournalsSavesFarAheadOfTheRun) {
    EngineConsole::Options options;
    options.engine.saveBackupJournalWindow = 2;
    JournalWrites writes(options);
    EngineConsole console(std::move(options));
    LocalFileIO fileIO;
    ItemExecutor::Options executorOptions;
    executorOptions.saveGroupSize = 2;
    ItemExecutor executor(*console.engine, fileIO, executorOptions);
    backUpAllSaves(console, executor, 9);
    EXPECT_EQ(console.queueStates(), QList<State>(9, State::completed));
    const std::lock_guard lock(writes.mutex);
    EXPECT_GE(writes.named, 9);
    EXPECT_TRUE(writes.faults.isEmpty()) << writes.faults.join(QStringLiteral("; ")).toStdString();
    // Up to two windows ahead of the run.
    EXPECT_GE(writes.mostWaiting, 1);
    EXPECT_LE(writes.mostWaiting, 4);
}

// However many saves a backup has, what its running journal holds stays within the journal's bound
// (the finished records it trims as each window is journalled) and a window.
TEST(BackupJournal, ALongBackupKeepsItsJournalWithinTheBound) {
    EngineConsole::Options options;
    options.engine.saveBackupJournalWindow = 8;
    JournalWrites writes(options, false);
    EngineConsole console(std::move(options));
    LocalFileIO fileIO;
    ItemExecutor executor(*console.engine, fileIO);
    const int count = int(TransferJournalStore::maximumRecords) + 4 * 8;
    backUpAllSaves(console, executor, count, [](int index) { return pattern(16 + index % 7); });
    EXPECT_EQ(console.queueStates(), QList<State>(count, State::completed));
    const std::lock_guard lock(writes.mutex);
    EXPECT_LE(writes.mostRecords, TransferJournalStore::maximumRecords + 2 * 8);
}

// A run cut off by a lost connection, then the application killed: the saves that arrived are
// named and receipted before the run ends, and whatever had not been journalled yet, the next
// launch finds the run, raises no review and its retry ends the backup.
TEST(BackupJournal, ARunCutOffBetweenItsWindowsComesBackAsOneRunAndItsRetryEndsIt) {
    useEnglishInterface();
    EngineConsole::Options options;
    options.engine.saveBackupJournalWindow = 2;
    EngineConsole console(std::move(options));
    const QString records = console.dataPath(QStringLiteral("save-backups-being-written"));
    LocalFileIO fileIO;
    ItemExecutor::Options executorOptions;
    executorOptions.backupRecordFolder = records;
    // The group's own timer never closes it here: only the end of the run may name its saves.
    // (Named by that timer later, they would collide with the saves the retry stages.)
    executorOptions.saveGroupAge = std::chrono::hours(1);
    ItemExecutor executor(*console.engine, fileIO, executorOptions);
    bool cut = false;
    QObject::connect(console.queue.get(), &TransferQueueStore::itemsChanged, console.queue.get(), [&] {
        const QList<TransferQueueItem>& items = console.engine->transferQueue();
        if (!cut && items.size() == 8 && items.at(2).state == State::transferring) {
            cut = true;
            console.controller->disconnect(true);
        }
    });
    backUpAllSaves(console, executor, 8);
    ASSERT_TRUE(cut);
    EXPECT_EQ(console.queueStates().mid(2), QList<State>(6, State::interrupted));
    const QString folder = QDir(console.dataPath(QStringLiteral("Backups")))
                               .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)
                               .value(0)
                               .filePath();
    const QString manifestPath = folder + QLatin1Char('/') + QString::fromUtf8(SaveBackupManifest::fileName);
    // The two saves that arrived before the cut: named, and their receipts written.
    const SaveBackupManifest cutOff = SaveBackupManifest::decode(fileContents(manifestPath));
    ASSERT_EQ(cutOff.files.size(), 8);
    for (int index : {0, 1}) {
        const SaveBackupManifest::Entry& entry = cutOff.files.at(index);
        EXPECT_EQ(entry.state, EntryState::completed) << index;
        const int slot = entry.localPath->section(QStringLiteral("slot"), 1).left(1).toInt();
        EXPECT_EQ(fileContents(folder + QLatin1Char('/') + *entry.localPath), saveBytes(slot - 1)) << index;
    }
    EXPECT_TRUE(temporariesBelow(folder).isEmpty());
    console.stop();

    ItemExecutor::Options nextOptions;
    nextOptions.backupRecordFolder = records;
    NextLaunch next(console.console.path(), console.data.path(), nextOptions);
    next.restoration->restoreQueue();
    ASSERT_EQ(next.engine->transferQueue().size(), 1);
    EXPECT_EQ(next.engine->transferQueue().first().state, State::interrupted);
    ASSERT_TRUE(next.connectAndRestoreRequests());
    for (const ReliabilityWarning& warning : next.model->reliabilityWarnings())
        EXPECT_NE(warning.title, QStringLiteral("Download recovery needs destination review"));
    next.commands->retryFailedTransfers();
    ASSERT_TRUE(pumpUntil([&] { return !next.engine->isTransferring() && !next.model->hasOperationTask(); }));
    EXPECT_EQ(next.engine->transferQueue().first().state, State::completed)
        << next.engine->transferQueue().first().error.value_or(QString()).toStdString();
    const SaveBackupManifest manifest = SaveBackupManifest::decode(fileContents(manifestPath));
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
    for (const SaveBackupManifest::Entry& entry : manifest.files)
        EXPECT_EQ(entry.state, EntryState::completed);
}

// What another program does to the first save of a long backup, its journal record long trimmed.
enum class Change {
    removed,
    // In place, other bytes of the same size.
    rewritten,
};

// A backup of more saves than the journal keeps records. Once the first save's record was trimmed
// among the completed ones, another program's thread removes or rewrites that save while the run
// goes on. The final check took the save's receipt back, but its item's failure found no record:
// "Transfer recovery degraded" was shown although nothing had failed to be written, and after a
// restart the failed save was gone (nothing to retry, the manifest "failed" for good). Now the
// record comes back, failed, without a warning; the next launch offers the backup with Retry, and
// one Retry ends it whole: at once for a removed save, and for a rewritten one (kept, its item
// saying so) once the user moved it away.
TEST(BackupJournal, ASaveTakenBackAfterItsRecordWasTrimmedIsOfferedAfterARestartAndRetryEndsTheBackup) {
    useEnglishInterface();
    const struct {
        const char* name;
        Change change;
    } cases[] = {{"removed", Change::removed}, {"rewritten", Change::rewritten}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineConsole::Options options;
        // Journalled a few saves at a time: the finished records are trimmed as the run goes.
        options.engine.saveBackupJournalWindow = 8;
        EngineConsole console(std::move(options));
        const QString records = console.dataPath(QStringLiteral("save-backups-being-written"));
        LocalFileIO fileIO;
        ItemExecutor::Options executorOptions;
        executorOptions.backupRecordFolder = records;
        executorOptions.saveGroupSize = 16;
        ItemExecutor executor(*console.engine, fileIO, executorOptions);
        const int count = int(TransferJournalStore::maximumRecords) + 50;
        QUuid first;
        QString folder;
        QString taken;
        QByteArray bytes;
        QByteArray rewritten;
        // Once the first save is completed and its record trimmed, before the last save is.
        QObject::connect(console.queue.get(), &TransferQueueStore::itemsChanged, console.queue.get(), [&] {
            const QList<TransferQueueItem>& items = console.engine->transferQueue();
            if (!taken.isEmpty() || items.size() != count || items.first().state != State::completed ||
                items.last().isFinal() || console.journal->findRecord(items.first().id))
                return;
            first = items.first().id;
            folder = QDir(console.dataPath(QStringLiteral("Backups")))
                         .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)
                         .value(0)
                         .filePath();
            for (const SaveBackupManifest::Entry& entry :
                 SaveBackupManifest::decode(
                     fileContents(QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName))))
                     .files)
                if (entry.queueID == first)
                    taken = QDir(folder).filePath(entry.localPlace());
            bytes = fileContents(taken);
            rewritten = bytes;
            rewritten[0] = char(rewritten[0] ^ 0x55);
            std::thread changing([&] {
                if (c.change == Change::removed) {
                    EXPECT_TRUE(QFile::remove(taken));
                    return;
                }
                QFile file(taken);
                EXPECT_TRUE(file.open(QIODevice::ReadWrite));
                EXPECT_EQ(file.write(rewritten), rewritten.size());
            });
            changing.join();
        });
        backUpAllSaves(console, executor, count, [](int index) { return pattern(16 + index % 7); });
        ASSERT_FALSE(taken.isEmpty()) << "the first save's record was never trimmed before the run ended";
        const QString manifestPath = QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
        const TransferQueueItem* failed = console.engine->queueItem(first);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->state, State::failed);
        EXPECT_EQ(failed->error.value_or(QString()).toStdString(),
                  QString::fromUtf8(changedText).arg(QDir(folder).relativeFilePath(taken)).toStdString());
        EXPECT_EQ(console.engine->failedTransferCount(), 1);
        QStringList warnings;
        for (const ReliabilityWarning& warning : console.model->reliabilityWarnings())
            warnings.append(warning.title);
        EXPECT_EQ(warnings.join(QStringLiteral("; ")).toStdString(), "");
        console.journal->flush();
        const QList<TransferJournalRecord> journalled = TransferJournalFormat::decode(
            fileContents(console.dataPath(QStringLiteral("transfer-journal.json"))));
        const auto record = std::find_if(journalled.cbegin(), journalled.cend(),
                                         [&](const TransferJournalRecord& r) { return r.id == first; });
        ASSERT_NE(record, journalled.cend()) << "the failed save's record came back";
        EXPECT_EQ(record->state, QStringLiteral("failed"));
        console.stop();

        ItemExecutor::Options nextOptions;
        nextOptions.backupRecordFolder = records;
        NextLaunch next(console.console.path(), console.data.path(), nextOptions);
        next.restoration->restoreQueue();
        ASSERT_EQ(next.engine->transferQueue().size(), 1);
        const TransferQueueItem run = next.engine->transferQueue().first();
        EXPECT_EQ(run.state, State::failed);
        EXPECT_EQ(run.error.value_or(QString()).toStdString(),
                  QString::fromUtf8(changedText).arg(QDir(folder).relativeFilePath(taken)).toStdString());
        ASSERT_TRUE(next.connectAndRestoreRequests());
        ASSERT_TRUE(next.engine->transferRequests().contains(run.id));
        const auto retried = [&] {
            next.commands->retryFailedTransfers();
            return pumpUntil(
                [&] { return !next.engine->isTransferring() && !next.model->hasOperationTask(); });
        };
        ASSERT_TRUE(retried());
        if (c.change == Change::rewritten) {
            const TransferQueueItem& kept = next.engine->transferQueue().first();
            EXPECT_EQ(kept.state, State::failed);
            EXPECT_EQ(kept.error.value_or(QString()).toStdString(),
                      QString::fromUtf8(keptText).arg(QDir(folder).relativeFilePath(taken)).toStdString());
            EXPECT_EQ(fileContents(taken), rewritten) << "another program's bytes are kept";
            // The user moves it away, as the item says, and chooses Retry.
            ASSERT_TRUE(QFile::rename(taken, console.dataPath(QStringLiteral("kept.dat"))));
            ASSERT_TRUE(retried());
        }
        EXPECT_EQ(next.engine->transferQueue().first().state, State::completed)
            << next.engine->transferQueue().first().error.value_or(QString()).toStdString();
        const SaveBackupManifest manifest = SaveBackupManifest::decode(fileContents(manifestPath));
        EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
        EXPECT_EQ(fileContents(taken), bytes);
        for (const ReliabilityWarning& warning : next.model->reliabilityWarnings())
            EXPECT_NE(warning.title, QStringLiteral("Transfer recovery degraded"));
    }
}

} // namespace
} // namespace kestrune::testing
