/*
 * Drives the save backup and capture import commands against a simulated console and compares what
 * a run leaves behind: queue states, notices, the manifest and the files in the chosen folder. A
 * fixture wires engine, executor and feature together; a test puts files on the console, connects,
 * queues an answer for the folder chooser, issues a command or hands over a ready plan, and pumps
 * the event loop until the operation is over. Faults are injected in the middle of a run through
 * the wrapped transport, a hook on the queue's changes, or a job that blocks the file worker.
 * Whatever blocks the worker has to be released on each way out of a test, or the teardown would
 * wait on it.
 */
#include "backups/backup_folder_check.h"
#include "backups/backup_ops.h"
#include "backups/core/save_backup_leftovers.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/testing/killed_backup_run.h"
#include "backups/window_thread_opens.h"
#include "base/file_system.h"
#include "base/local_file_io.h"
#include "base/localization.h"
#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "dialogs/file_dialogs.h"
#include "testing/failing_mtp_transport.h"
#include "testing/fuse2fs_mount.h"
#include "testing/local_test_files.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_queue_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <future>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;
using EntryState = SaveBackupManifest::Entry::State;

// The feature's clock is fixed to this local time, so folder names can be checked to the second
// and backups of one test share their timestamp.
const QDateTime confirmedAt(QDate(2026, 5, 6), QTime(7, 8, 9));

// What any thread made, opened or named in a folder since the watch began, by name (inotify).
class FolderTouches {
public:
    // The watch is not recursive: it sees the folder itself and its direct children. It reports
    // opens by any thread, the test's own included, so whoever creates it has to finish looking at
    // the folder first. The non-blocking flag is what lets names() return once nothing is left to
    // read.
    explicit FolderTouches(const QString& folder)
        : notifier_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        // Checked here because a watch that was not added would deliver no events, and a test
        // expecting an untouched folder would then pass for the wrong reason.
        EXPECT_GE(::inotify_add_watch(notifier_, QFile::encodeName(folder).constData(),
                                      IN_OPEN | IN_CREATE | IN_MOVED_TO | IN_MODIFY),
                  0);
    }
    // Closing the inotify descriptor also drops its watch.
    ~FolderTouches() { ::close(notifier_); }
    // The object owns its descriptor; a copy would close the same number a second time, perhaps
    // after it had been given to another file.
    FolderTouches(const FolderTouches&) = delete;
    FolderTouches& operator=(const FolderTouches&) = delete;

    // Drains the events that are waiting and adds them to those read before, so each call returns
    // everything since the watch began. A name touched several times appears several times.
    QStringList names() {
        // The events are read in place through a cast, hence the alignment. The size must hold at
        // least one event with the longest file name (a 16-byte header plus 256 bytes), because
        // inotify fails a read whose buffer is too small for the next event.
        alignas(struct inotify_event) char buffer[4096];
        // One read can return several events. When the queue is empty the non-blocking read gives
        // -1, which ends the loop.
        for (ssize_t got; (got = ::read(notifier_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                // The length includes the zero bytes that pad the name, so header plus length is
                // the start of the next event: a name padded to 16 bytes moves the offset by 32.
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
                // An event without a name concerns the watched folder itself, for example when it
                // is opened to be listed; it is recorded as a dot so that it still counts as a
                // touch.
                names_.append(event->len > 0 ? QFile::decodeName(event->name) : QStringLiteral("."));
            }
        }
        return names_;
    }

private:
    int notifier_;
    QStringList names_;
};

// Nothing is connected at the start: a test first puts its files on the console and then connects,
// itself or through fiveDownloads(). The feature and the executor can be rebuilt in the middle of
// a test, the console and its queue stay.
class BackupOpsTest : public ::testing::Test {
protected:
    // Builds from the bottom up, since each part keeps references to the ones before it: console
    // with its engine, then executor, then feature. The engine's pauses go through the manual
    // clock, so they do not depend on real time.
    void SetUp() override {
        EngineConsole::Options options;
        options.engine.pause = clock.pause();
        console = std::make_unique<EngineConsole>(std::move(options));
        // Set before any test connects, so that the session's transport is already the one that
        // can fail or hold calls.
        console->wrapTransport =
            [this](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
            // Holds the transport wrapped last. It is null until the console has wrapped one, so a
            // test arms a fault after connecting.
            failing = std::make_shared<FailingMTPTransport>(std::move(inner));
            return failing;
        };
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
        makeOps();
    }
    // A fuse2fs file system mounted in the test's data folder (its skip reason says why not).
    std::unique_ptr<Fuse2fsMount> mountFuse() const {
        // The mount point has to exist before a file system can be mounted on it.
        const QString folder = console->dataPath(QStringLiteral("fuse"));
        QDir().mkpath(folder);
        return std::make_unique<Fuse2fsMount>(folder);
    }
    // The executor and the feature again, the executor with these options.
    void useExecutor(ItemExecutor::Options options) {
        // The feature holds a reference to the executor, so it must go before the executor is
        // replaced and is made anew afterwards.
        ops.reset();
        // The new executor is constructed before the assignment destroys the old one, so for a
        // moment both exist. What the old one cleans up as it goes therefore happens after the new
        // one has started.
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO, std::move(options));
        makeOps();
    }
    // Needs the console and the executor in place. Can be called again after the feature was
    // reset; the lists of revealed folders and notices carry on across that.
    void makeOps() {
        BackupOps::Options chosen;
        chosen.clock = [] { return confirmedAt; };
        chosen.reveal = [this](const QString& folder) {
            revealed.append(folder);
            return true;
        };
        ops = std::make_unique<BackupOps>(
            BackupOps::Services{*console->engine, *executor, fileIO, fileDialogs}, chosen);
        // The feature is the connection's context, so the connection ends with it; a rebuilt
        // feature connects once more and each notice is still recorded a single time.
        QObject::connect(console->model.get(), &AppModel::noticeMessageChanged, ops.get(),
                         [this] { notices.append(notice()); });
    }
    // Takes things down in the reverse of their dependencies: the feature before the executor and
    // engine it refers to, and the console stopped before the executor its engine's work may still
    // use is destroyed.
    void TearDown() override {
        ops.reset();
        if (console)
            console->stop();
        executor.reset();
        console.reset();
        // Moves the manual clock past pauses that are still waiting on it, then lets what they
        // resume run out before the fixture's members go.
        clock.advance(std::chrono::hours{1});
        settle();
    }
    void connect() { ASSERT_TRUE(console->connect()); }
    // A run is over when the engine is idle and the model has no operation task left; either alone
    // may hold between two steps. With nothing started it is true at once, so it belongs after the
    // command.
    bool ended() {
        return pumpUntil(
            [&] { return !console->engine->isTransferring() && !console->model->hasOperationTask(); });
    }
    // Gives an empty text when there is no notice, which is how a cleared notice shows up in the
    // recorded list.
    QString notice() const { return console->model->noticeMessage().value_or(QString()); }
    void save(const QString& relative, const QByteArray& bytes) {
        writeFile(console->consolePath(QStringLiteral(".KestruneSimulator/Saves/") + relative), bytes);
    }
    void capture(const QString& relative, const QByteArray& bytes) {
        writeFile(console->consolePath(QStringLiteral("Nintendo/Album/") + relative), bytes);
    }
    // The one backup folder made in the chosen folder.
    static QString backupFolder(const QString& chosen) {
        // Returns an empty path unless there is exactly one folder, so a test that checks for a
        // non-empty result also notices a second backup made by mistake.
        const QStringList made = QDir(chosen).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return made.size() == 1 ? QDir(chosen).filePath(made.first()) : QString();
    }
    static SaveBackupManifest manifestIn(const QString& folder) {
        return SaveBackupManifest::decode(
            fileContents(QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName))));
    }
    // Built on the canonical path because the feature resolves the chosen folder to its real path;
    // with a linked temporary folder the paths compared later would differ otherwise.
    QString chosenFolder(const QString& name) const {
        const QString path = QDir(console->data.path()).canonicalPath() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    // Five files on the SD card, each to its own local destination in the folder.
    QList<RemoteDownload> fiveDownloads(const QString& folder) {
        // The sizes differ, 1000 to 5000 bytes, so contents swapped between two files would show.
        // The files are written before connecting and their objects are looked up afterwards,
        // since a lookup needs the session.
        QList<RemoteDownload> downloads;
        for (int index = 1; index <= 5; ++index)
            writeFile(console->consolePath(QStringLiteral("file%1.bin").arg(index)), pattern(1000 * index));
        EXPECT_TRUE(console->connect());
        for (int index = 1; index <= 5; ++index) {
            const QString name = QStringLiteral("file%1.bin").arg(index);
            downloads.append({console->object(name), folder + QLatin1Char('/') + name, name, {}});
        }
        return downloads;
    }
    // A planned manifest of those downloads in the backup folder.
    static BackupOps::DownloadPlan backupPlan(const QList<RemoteDownload>& downloads, const QString& folder) {
        // Makes one entry per download in the same order, the match that startDownloads() expects
        // of a plan with a manifest. The local path is the bare name, so the downloads'
        // destinations have to lie directly in the folder given.
        SaveBackupManifest manifest;
        manifest.id = QUuid::createUuid();
        manifest.createdAt = QDateTime::currentDateTimeUtc();
        manifest.device = QStringLiteral("Switch");
        manifest.profile = QStringLiteral("DBI");
        manifest.storage = QStringLiteral("SD Card");
        for (const RemoteDownload& download : downloads) {
            SaveBackupManifest::Entry entry;
            entry.id = QUuid::createUuid();
            entry.path = download.object.name;
            entry.localPath = download.object.name;
            entry.size = download.object.size;
            manifest.files.append(entry);
        }
        BackupOps::DownloadPlan plan;
        plan.downloads = downloads;
        plan.purpose = Purpose::saveBackup;
        plan.successKey = QStringLiteral("Save backup created");
        plan.reveal = folder;
        plan.backupManifestPath = QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
        plan.backupManifest = manifest;
        return plan;
    }
    // A plan without a manifest: the run then leaves only the queue, the files and the closing
    // notice, whose text is filled with the number of downloads.
    static BackupOps::DownloadPlan importPlan(const QList<RemoteDownload>& downloads, const QString& folder) {
        BackupOps::DownloadPlan plan;
        plan.downloads = downloads;
        plan.purpose = Purpose::captureImport;
        plan.successKey = BackupOps::captureSuccessKey(int(downloads.size()));
        plan.successCount = int(downloads.size());
        plan.reveal = folder;
        return plan;
    }
    // Passes no admission, so the run takes an operation token of its own. The lease is read here,
    // and the console must already be connected.
    void start(BackupOps::DownloadPlan plan) {
        const SessionLease lease = console->lease();
        ops->startDownloads(std::move(plan), console->session(), lease, std::nullopt);
    }
    // Runs `act` once, on the main thread, when item `index` of the last five has just been marked
    // transferring: before its download reaches the device.
    void whenItemStarts(int index, std::function<void()> act) {
        // Shared between the copies of the slot, so that it fires once however often the queue
        // changes.
        auto fired = std::make_shared<bool>(false);
        // Bound to the feature, so the hook disappears when the feature is rebuilt: call this
        // after useExecutor().
        QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, ops.get(),
                         [this, index, act = std::move(act), fired] {
                             const QList<TransferQueueItem>& items = console->engine->transferQueue();
                             if (*fired || items.size() < 5)
                                 return;
                             // Counts from the end because earlier runs may have left items in the
                             // queue: with ten items, index 1 is the item at position 6.
                             if (items.at(items.size() - 5 + index).state != State::transferring)
                                 return;
                             *fired = true;
                             // The flag is already set here. The action may change the queue
                             // itself, by cancelling for example, which would enter this slot
                             // again before the first call has returned.
                             act();
                         });
    }
    // Looks at the newest items only. While fewer than that many are queued, the start position is
    // negative and the whole shorter list comes back, so a caller that polls has to check the size
    // before indexing.
    QList<State> lastStates(qsizetype count) const {
        const QList<State> states = console->queueStates();
        return states.mid(states.size() - count);
    }

    // Declared before the console and the executor, which use the clock and the file worker, so
    // that these outlive them if the teardown does not reset everything.
    ManualClock clock;
    LocalFileIO fileIO;
    FileDialogs fileDialogs;
    std::unique_ptr<EngineConsole> console;
    std::shared_ptr<FailingMTPTransport> failing;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<BackupOps> ops;
    QStringList revealed;
    // Every notice shown, in order; an empty text when one was cleared.
    QStringList notices;
};

// Covers a deeply nested save, one directly in its title's folder and an empty one at the root,
// then checks the result through the inspector as well as through the manifest.
TEST_F(BackupOpsTest, BackupAllSavesCopiesEveryFileIntoAFolderTheInspectorVerifies) {
    save(QStringLiteral("0100000000010000/a/b/s"), pattern(4096));
    save(QStringLiteral("0100000000010000/slot.dat"), pattern(100));
    save(QStringLiteral("top.sav"), "");
    connect();
    const QString chosen = chosenFolder(QStringLiteral("Backups"));
    // The answer has to be queued before the command, which asks for the folder while it is being
    // called.
    fileDialogs.setNextAnswer(chosen);

    ops->backupAllSaves();
    ASSERT_TRUE(ended());
    // The empty text in the middle is the scan taking back its own notice before the downloads
    // start.
    EXPECT_EQ(notices, (QStringList{"Scanning saves…", "", "Save backup created"}));
    ASSERT_EQ(fileDialogs.askedFolders().size(), 1);
    EXPECT_EQ(
        fileDialogs.askedFolders().first(),
        (FileDialogs::ChooseFolder{QStringLiteral("Backup All Saves"), QStringLiteral("Back Up Here")}));
    const QString folder = backupFolder(chosen);
    ASSERT_FALSE(folder.isEmpty());
    // Only the beginning can be compared, as the name ends in a random UUID.
    EXPECT_TRUE(
        QFileInfo(folder).fileName().startsWith(QStringLiteral("Kestrune Saves 2026-05-06 07-08-09 ")));
    EXPECT_EQ(notice(), QStringLiteral("Save backup created"));
    EXPECT_EQ(revealed, QStringList{folder});
    EXPECT_EQ(lastStates(3), (QList<State>{State::completed, State::completed, State::completed}));
    EXPECT_FALSE(console->model->operationToken().has_value());

    const SaveBackupManifest manifest = manifestIn(folder);
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
    // Found by its remote name, so the test does not depend on the order in which the scan lists
    // the files.
    const auto deep = std::find_if(manifest.files.cbegin(), manifest.files.cend(),
                                   [](const SaveBackupManifest::Entry& e) { return e.remoteName == "s"; });
    ASSERT_NE(deep, manifest.files.cend());
    EXPECT_EQ(deep->path, QStringLiteral("0100000000010000/a/b/s"));
    EXPECT_EQ(deep->remoteParentPath, (QStringList{"0100000000010000", "a", "b"}));
    EXPECT_EQ(deep->localPath, QStringLiteral("0100000000010000/a/b/s"));

    SaveBackupIntegrityReport report = SaveBackupInspector::inspect(folder);
    EXPECT_TRUE(report.isVerified());

    QByteArray changed = pattern(4096);
    // Flips one bit and keeps the length at 4096 bytes, so a comparison of sizes would miss it and
    // only one of contents finds the change.
    changed[17] = char(changed[17] ^ 1);
    writeFile(folder + QStringLiteral("/0100000000010000/a/b/s"), changed);
    writeFile(folder + QStringLiteral("/notes.txt"), "mine");
    report = SaveBackupInspector::inspect(folder);
    EXPECT_EQ(report.changed, QStringList{"0100000000010000/a/b/s"});
    EXPECT_EQ(report.extra, QStringList{"notes.txt"});
    EXPECT_FALSE(report.isVerified());
}

// The plan of a backup (its manifest's digest, what lies at each save's place, the planned manifest
// and its syncs) once ran on the window's thread in one turn, however many saves there were. Here
// the file worker is held from the moment the scan has listed every save: the window's thread must
// then make, open and write nothing in the backup folder and queue nothing, and the backup goes on
// once the worker is free.
TEST_F(BackupOpsTest, BackupAllSavesPlansItsSavesOnTheFileWorkerAndNotOnTheWindowsThread) {
    // The remainder spreads the files over two title folders: 1, 3 and 5 go to the one ending in
    // 1, and 2, 4 and 6 to the one ending in 0.
    for (int index = 1; index <= 6; ++index)
        save(QStringLiteral("010000000001000%1/slot%2.dat").arg(index % 2).arg(index), pattern(100 * index));
    connect();
    const QString chosen = chosenFolder(QStringLiteral("Backups"));
    fileDialogs.setNextAnswer(chosen);
    // Where the kernel can name the thread of each open: the backup folder is made and held on a
    // worker too.
    WindowThreadOpens opens;
    // Where the kernel cannot name the opening thread, or the watch cannot be set, the last check
    // on opens is left out and the rest of the test still counts.
    const bool namesThreads = opens.skipReason().empty() && opens.watch(chosen);

    std::promise<void> gate;
    // A failed assertion returns from the test early; without this the worker would wait on the
    // gate for good and the teardown with it.
    auto openGate = qScopeGuard([&] { gate.set_value(); });
    std::unique_ptr<FolderTouches> touches;
    QString folder;
    // The scan clears its notice once every save is listed, right before it plans them.
    // Listed by another thread, so that the watch sees only the feature's opens.
    const auto listed = [&] {
        // Waiting for the result keeps this synchronous: the scan cannot go on to its plan while
        // the window's thread is still in this slot.
        return std::async(std::launch::async, [&] { return backupFolder(chosen); }).get();
    };
    QObject::connect(console->model.get(), &AppModel::noticeMessageChanged, ops.get(), [&] {
        // Acts on the first cleared notice for which a backup folder exists. An existing watch
        // means it has already acted, and it must not do so twice because a promise gives out its
        // future only once.
        if (touches || !notice().isEmpty())
            return;
        folder = listed();
        if (folder.isEmpty())
            return;
        // Started after the folder was found, so that the search does not count as a touch, and
        // before the worker is blocked.
        touches = std::make_unique<FolderTouches>(folder);
        // Occupies the file worker; the plan's disk work lines up behind this job until the gate
        // opens.
        fileIO.run([held = gate.get_future().share()] { held.wait(); });
    });
    ops->backupAllSaves();
    ASSERT_TRUE(pumpUntil([&] { return touches != nullptr; }));
    // The right outcome is that nothing happens, which cannot be waited for; the turns give
    // wrongly placed work on the window's thread the chance to run and be seen.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(touches->names().join(QLatin1Char(' ')).toStdString(), "")
        << "the window's thread wrote the plan";
    EXPECT_TRUE(console->engine->transferQueue().isEmpty()) << "queued before the manifest was written";
    EXPECT_TRUE(manifestIn(folder).files.isEmpty());
    // The operation stays admitted while its plan waits for the worker, so no other one can start
    // in between.
    EXPECT_TRUE(console->model->operationToken().has_value());

    // Dismissed before the gate is opened by hand, because setting a promise's value a second time
    // throws.
    openGate.dismiss();
    gate.set_value();
    ASSERT_TRUE(ended());
    EXPECT_EQ(notice(), QStringLiteral("Save backup created"));
    EXPECT_EQ(lastStates(6), QList<State>(6, State::completed));
    EXPECT_EQ(manifestIn(folder).status, SaveBackupManifest::Status::completed);
    if (namesThreads) {
        EXPECT_EQ(opens.paths().join(QLatin1Char(' ')).toStdString(), "") << "opened on the window's thread";
    }
    EXPECT_TRUE(SaveBackupInspector::inspect(folder).isVerified());
}

// The clock is fixed, so both names carry the same date and time and differ only in their UUID.
TEST_F(BackupOpsTest, TwoBackupsInOneSecondGetTwoFolders) {
    save(QStringLiteral("one.sav"), "1");
    connect();
    const QString chosen = chosenFolder(QStringLiteral("Twice"));
    for (int run = 0; run < 2; ++run) {
        fileDialogs.setNextAnswer(chosen);
        ops->backupAllSaves();
        ASSERT_TRUE(ended());
    }
    const QStringList made = QDir(chosen).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 2);
    EXPECT_NE(manifestIn(QDir(chosen).filePath(made.at(0))).id,
              manifestIn(QDir(chosen).filePath(made.at(1))).id);
}

TEST_F(BackupOpsTest, AStorageWithoutSaveFilesGetsAnEmptyManifestAndItsFolders) {
    // Creates folders but no file, so there is something to recreate and nothing to download.
    QDir().mkpath(console->consolePath(QStringLiteral(".KestruneSimulator/Saves/0100/empty")));
    connect();
    const QString chosen = chosenFolder(QStringLiteral("Empty"));
    fileDialogs.setNextAnswer(chosen);
    ops->backupAllSaves();
    // With no save to download, the release of the token marks the end of the command.
    ASSERT_TRUE(pumpUntil([&] { return !console->model->operationToken().has_value(); }));
    const QString folder = backupFolder(chosen);
    const SaveBackupManifest manifest = manifestIn(folder);
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::empty);
    EXPECT_TRUE(manifest.files.isEmpty());
    // Folders without files are part of a backup too, although no manifest entry stands for them.
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/0100/empty")).isDir());
    EXPECT_EQ(notice(), QStringLiteral("No saves found"));
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
}

// The fixture does not connect by itself, which makes the first half the disconnected case without
// further setup.
TEST_F(BackupOpsTest, CommandsThatCannotStartSayWhyOnlyWhenSomethingIsMissing) {
    // Not connected: both commands say why and ask nothing.
    ops->backupAllSaves();
    EXPECT_EQ(notice(), QStringLiteral("DBI save storage is not available"));
    ops->importNewCaptures();
    EXPECT_EQ(notice(), QStringLiteral("A capture storage is not available on this device."));
    EXPECT_TRUE(fileDialogs.askedFolders().isEmpty());

    // A dismissed chooser: no operation, no notice.
    connect();
    // Removes the refusal from the first half, so that the check at the end speaks only of the
    // dismissed choosers.
    console->model->clearNotice();
    // No value stands for a dismissed chooser. It is set again before the second command, so that
    // both questions have an answer waiting.
    fileDialogs.setNextAnswer(std::nullopt);
    ops->backupAllSaves();
    fileDialogs.setNextAnswer(std::nullopt);
    ops->importNewCaptures();
    EXPECT_EQ(fileDialogs.askedFolders().size(), 2);
    EXPECT_FALSE(console->model->operationToken().has_value());
    EXPECT_TRUE(notice().isEmpty());
}

// Runs two batches in one queue. The first shows that an error of the local disk leaves the
// session usable and the other four items running; the second shows that the closing notice counts
// its own items and not the queue's.
TEST_F(BackupOpsTest, AFailureOnAnOpenSessionFailsOnlyItsItemAndCountsOnlyThisRun) {
    const QString out = chosenFolder(QStringLiteral("out"));
    QList<RemoteDownload> downloads = fiveDownloads(out);
    // A local failure: the folder of its destination is a file.
    writeFile(out + QStringLiteral("/blocker"), "a file");
    // A regular file cannot have children, so this destination's folder can neither be opened nor
    // made, while the device is not at fault.
    downloads[1].destination = out + QStringLiteral("/blocker/file2.bin");
    BackupOps::DownloadPlan plan = importPlan(downloads, out);
    bool completed = false;
    plan.completion = [&] { completed = true; };
    start(plan);
    ASSERT_TRUE(ended());
    EXPECT_EQ(lastStates(5), (QList<State>{State::completed, State::failed, State::completed,
                                           State::completed, State::completed}));
    EXPECT_EQ(notice(), QStringLiteral("4 completed, 1 needs attention"));
    // One failed item is enough to withhold both the completion and the showing of the folder,
    // even though four files arrived.
    EXPECT_FALSE(completed);
    EXPECT_TRUE(revealed.isEmpty());

    // The failed item of that batch stays offered for a retry; it does not spoil the next run.
    for (RemoteDownload& download : downloads)
        download.destination = out + QStringLiteral("/again-") + download.relativePath;
    // The new names, such as again-file1.bin, avoid the four files already copied and give the
    // second download a folder that exists.
    plan.downloads = downloads;
    start(plan);
    ASSERT_TRUE(ended());
    // The old failure is still in the queue, yet the notice below speaks of five imports and of
    // nothing that needs attention.
    EXPECT_EQ(console->engine->failedTransferCount(), 1);
    EXPECT_EQ(notice(), QStringLiteral("5 new captures imported"));
    EXPECT_TRUE(completed);
    EXPECT_EQ(revealed, QStringList{out});
}

TEST_F(BackupOpsTest, AFailureOnAClosedSessionInterruptsTheRestAndRecordsOnlyTheItemThatRan) {
    const QString folder = chosenFolder(QStringLiteral("closed"));
    const BackupOps::DownloadPlan plan = backupPlan(fiveDownloads(folder), folder);
    // Kept from before the fault, to see at the end that this connection is no longer the current
    // one.
    const SessionLease lease = console->lease();
    // Armed when the second item has been marked but has not reached the device, so the next
    // device call belongs to its download and the first item is already complete.
    whenItemStarts(1, [this] { failing->failAtCall(1); });
    start(plan);
    ASSERT_TRUE(ended());
    EXPECT_EQ(lastStates(5), (QList<State>{State::completed, State::interrupted, State::interrupted,
                                           State::interrupted, State::interrupted}));
    // The item that was running when the session closed gets this mark, as the run could not
    // establish how its transfer ended.
    EXPECT_EQ(console->queueVerifications().at(1), Verification::unknownOutcome);
    EXPECT_TRUE(console->model->errorMessage().has_value());
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return !console->controller->isCurrent(lease); })) << "reconnects";

    const SaveBackupManifest manifest = manifestIn(folder);
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::interrupted);
    QList<EntryState> entries;
    for (const SaveBackupManifest::Entry& entry : manifest.files)
        entries.append(entry.state);
    // Differs from the queue on purpose: there all four remaining items are interrupted, but the
    // manifest marks only the one that had begun and leaves the three that never ran as pending.
    EXPECT_EQ(entries, (QList<EntryState>{EntryState::completed, EntryState::interrupted, EntryState::pending,
                                          EntryState::pending, EntryState::pending}));
}

TEST_F(BackupOpsTest, CancellingInTheMiddleCancelsTheRestAndLeavesTheirEntriesPending) {
    const QString folder = chosenFolder(QStringLiteral("cancel"));
    const BackupOps::DownloadPlan plan = backupPlan(fiveDownloads(folder), folder);
    // Cancels while the third item is starting, so two are complete and two have not begun.
    whenItemStarts(2, [this] { console->model->cancelOperationTask(); });
    start(plan);
    ASSERT_TRUE(ended());
    EXPECT_EQ(lastStates(5), (QList<State>{State::completed, State::completed, State::cancelled,
                                           State::cancelled, State::cancelled}));
    EXPECT_EQ(notice(), QStringLiteral("Transfer cancelled"));
    const SaveBackupManifest manifest = manifestIn(folder);
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::cancelled);
    EXPECT_EQ(manifest.files.at(2).state, EntryState::cancelled);
    EXPECT_EQ(manifest.files.at(3).state, EntryState::pending);
    EXPECT_EQ(manifest.files.at(4).state, EntryState::pending);
    // The manifest written before the first download names each item's queue id.
    const QList<TransferQueueItem>& items = console->engine->transferQueue();
    // The entries and the last five queue items correspond by position, which ties a file in the
    // manifest to the item that fetched it.
    for (qsizetype index = 0; index < 5; ++index)
        EXPECT_EQ(manifest.files.at(index).queueID, items.at(items.size() - 5 + index).id);
}

// The connection goes away under the run, which is neither a success nor the user's cancel, so
// neither of those two texts may appear and no folder is shown.
TEST_F(BackupOpsTest, ARunWhoseSessionWasReplacedEndsWithoutANotice) {
    const QString out = chosenFolder(QStringLiteral("replaced"));
    whenItemStarts(2, [this] { console->controller->disconnect(true); });
    start(importPlan(fiveDownloads(out), out));
    ASSERT_TRUE(ended());
    EXPECT_NE(notice(), QStringLiteral("5 new captures imported"));
    EXPECT_NE(notice(), QStringLiteral("Transfer cancelled"));
    EXPECT_TRUE(revealed.isEmpty());
}

// Each case spoils an otherwise good plan. The manifest has to be accepted and written before
// anything is queued, so a failure there must leave queue, journal, token and destination
// untouched.
TEST_F(BackupOpsTest, AManifestThatCannotBeWrittenOrDoesNotFitQueuesNothingAndDownloadsNothing) {
    const QString folder = chosenFolder(QStringLiteral("unwritable"));
    const QList<RemoteDownload> downloads = fiveDownloads(folder);
    struct Case {
        const char* name;
        std::function<void(BackupOps::DownloadPlan&)> spoil;
        // The write's own error is told beside the notice.
        bool writeError;
    };
    const Case cases[] = {
        {"the manifest path is a folder",
         [](BackupOps::DownloadPlan& plan) { QDir().mkpath(*plan.backupManifestPath); }, true},
        {"one entry fewer", [](BackupOps::DownloadPlan& plan) { plan.backupManifest->files.removeLast(); },
         false},
    };
    // Both cases use one folder, and the directory the first puts at the manifest's path is still
    // there in the second. The second nevertheless expects no write error: a wrong number of
    // entries is refused before any write is tried.
    for (const Case& c : cases) {
        // An error left by the first case would otherwise be taken for one of the second.
        console->model->setErrorMessage(std::nullopt);
        BackupOps::DownloadPlan plan = backupPlan(downloads, folder);
        c.spoil(plan);
        start(plan);
        ASSERT_TRUE(ended()) << c.name;
        // Nothing reached the journal: no later start finds a run to resume or review.
        EXPECT_TRUE(console->engine->transferQueue().isEmpty()) << c.name;
        EXPECT_TRUE(console->journal->records().isEmpty()) << c.name;
        EXPECT_EQ(notice(), QStringLiteral("Save backup could not be prepared")) << c.name;
        EXPECT_EQ(console->model->errorMessage().has_value(), c.writeError) << c.name;
        EXPECT_FALSE(console->model->operationToken().has_value()) << c.name;
        EXPECT_FALSE(console->engine->isTransferring()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(downloads.first().destination)) << c.name;
    }
}

TEST_F(BackupOpsTest, ATokenTheModelNoLongerOwnsStartsNothing) {
    const QString out = chosenFolder(QStringLiteral("stale"));
    const BackupOps::DownloadPlan plan = importPlan(fiveDownloads(out), out);
    // A default token was not handed out by the model, so it stands for an admission that has
    // lapsed; the call returns without queueing or telling anything.
    ops->startDownloads(plan, console->session(), console->lease(), AppModel::OperationToken{});
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
    EXPECT_TRUE(notice().isEmpty());
}

// Goes through the import twice into the same folder: the first run copies three captures, and the
// second finds them there and has nothing left to do.
TEST_F(BackupOpsTest, CaptureImportPreviewsThenCopiesTheNewCaptures) {
    capture(QStringLiteral("2026/shot1.jpg"), pattern(300));
    capture(QStringLiteral("2026/shot2.jpg"), pattern(400));
    capture(QStringLiteral("clip.mp4"), pattern(500));
    connect();
    const QString chosen = chosenFolder(QStringLiteral("Captures"));
    fileDialogs.setNextAnswer(chosen);

    ops->importNewCaptures();
    // The scan ends in a preview and not in a transfer, so this waits for the preview itself.
    ASSERT_TRUE(pumpUntil([&] { return ops->captureImportPreview().has_value(); }));
    EXPECT_EQ(notices, (QStringList{"Scanning captures…", ""}));
    EXPECT_FALSE(console->model->operationToken().has_value()) << "released before the preview";
    const CaptureImportPreview preview = *ops->captureImportPreview();
    EXPECT_EQ(preview.scan.newCount, 3);
    EXPECT_EQ(preview.destination, chosen);
    ASSERT_TRUE(preview.binding);
    EXPECT_EQ(preview.binding->remoteParentPath, QStringList{});

    ops->confirmCaptureImport();
    // Confirming takes the preview away at once, before the downloads have run, so the same one
    // cannot be confirmed again.
    EXPECT_FALSE(ops->captureImportPreview().has_value());
    ASSERT_TRUE(ended());
    EXPECT_EQ(notice(), QStringLiteral("3 new captures imported"));
    EXPECT_EQ(revealed, QStringList{chosen});
    EXPECT_EQ(fileContents(chosen + QStringLiteral("/2026/shot2.jpg")), pattern(400));

    // Everything is there now: the next preview lists nothing and confirming says so.
    fileDialogs.setNextAnswer(chosen);
    ops->importNewCaptures();
    ASSERT_TRUE(pumpUntil([&] { return ops->captureImportPreview().has_value(); }));
    EXPECT_EQ(ops->captureImportPreview()->scan.alreadyImportedCount, 3);
    EXPECT_TRUE(ops->captureImportPreview()->scan.downloads.isEmpty());
    // With no downloads the notice comes from the call itself, so nothing has to be pumped before
    // it is checked.
    ops->confirmCaptureImport();
    EXPECT_EQ(notice(), QStringLiteral("No new captures found"));
}

TEST_F(BackupOpsTest, APreviewOfAnotherConnectionIsRefused) {
    capture(QStringLiteral("shot.jpg"), pattern(30));
    connect();
    fileDialogs.setNextAnswer(chosenFolder(QStringLiteral("Other")));
    ops->importNewCaptures();
    ASSERT_TRUE(pumpUntil([&] { return ops->captureImportPreview().has_value(); }));
    CaptureImportPreview preview = *ops->captureImportPreview();
    // A count of one selects the singular text, "capture" in place of "captures".
    EXPECT_EQ(QString(localizedCount(BackupOps::captureSuccessKey(1), 1)),
              QStringLiteral("1 new capture imported"));
    // Moving the generation by one makes the preview look as if it belonged to another connection,
    // without a real reconnect.
    preview.binding->connectionGeneration += 1;
    ops->setCaptureImportPreview(preview);
    ops->confirmCaptureImport();
    EXPECT_EQ(notice(), QStringLiteral("The device connection changed. Prepare the operation again."));
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
}

TEST_F(BackupOpsTest, AScanEndedByALostConnectionClearsItsNotice) {
    capture(QStringLiteral("shot.jpg"), pattern(30));
    connect();
    fileDialogs.setNextAnswer(chosenFolder(QStringLiteral("Lost")));
    // Set before the command, so that the scan stops inside its first device call and the
    // connection is certain to be lost while the scan is under way.
    failing->holdAtCall(1);
    ops->importNewCaptures();
    ASSERT_TRUE(pumpUntil([&] { return failing->isHolding(); }));
    console->controller->disconnect(true);
    ASSERT_TRUE(pumpUntil([&] { return !console->model->hasOperationTask(); }));
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.first(), QStringLiteral("Scanning captures…"));
    EXPECT_TRUE(notice().isEmpty());
    // A scan that was cut short gives no preview, so a partial list cannot be confirmed as if it
    // were the whole album.
    EXPECT_FALSE(ops->captureImportPreview().has_value());
}

// Lists the unfinished downloads in a folder by the same test the leftover cleanup uses, so the
// check needs no copy of the naming rule.
QStringList downloadTemporariesIn(const QString& folder) {
    QStringList found;
    for (const QString& name : folderEntries(folder))
        if (SaveBackupLeftovers::isDownloadTemporary(name))
            found.append(name);
    return found;
}

TEST_F(BackupOpsTest, ASaveTakesItsNameOnlyOnceItsGroupIsSynced) {
    ItemExecutor::Options options;
    // Two saves per group, and an age too long to be reached, so a group closes because it is full
    // or because the run ends. Five saves make groups of two, two and one.
    options.saveGroupSize = 2;
    options.saveGroupAge = std::chrono::hours{1};
    useExecutor(options);
    const QString folder = chosenFolder(QStringLiteral("groups"));
    const QList<RemoteDownload> downloads = fiveDownloads(folder);
    // The first save waits for the second, the group's other half.
    std::optional<QStringList> whileWaiting;
    // Taken when the second item starts: the first save is on disk under its temporary name,
    // beside the manifest, which makes two entries.
    whenItemStarts(1, [&] { whileWaiting = folderEntries(folder); });
    start(backupPlan(downloads, folder));
    ASSERT_TRUE(ended());

    ASSERT_TRUE(whileWaiting);
    EXPECT_EQ(whileWaiting->size(), 2);
    EXPECT_TRUE(whileWaiting->contains(QString::fromUtf8(SaveBackupManifest::fileName)));
    EXPECT_EQ(downloadTemporariesIn(folder).size(), 0);
    EXPECT_EQ(lastStates(5), QList<State>(5, State::completed));
    EXPECT_EQ(notice(), QStringLiteral("Save backup created"));
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(fileContents(downloads.at(index).destination), pattern(1000 * (index + 1)));
    EXPECT_EQ(folderEntries(folder).size(), 6) << "the manifest and the five saves, nothing else";
    const SaveBackupManifest manifest = manifestIn(folder);
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
    EXPECT_TRUE(SaveBackupInspector::inspect(folder).isVerified());
}

TEST_F(BackupOpsTest, ASaveWhoseNameIsTakenBeforeItsGroupIsSyncedFailsAloneAndTheFileThereStays) {
    ItemExecutor::Options options;
    // The long age keeps the first save's group open, so that save still has no name when the
    // third item starts.
    options.saveGroupAge = std::chrono::hours{1};
    useExecutor(options);
    const QString folder = chosenFolder(QStringLiteral("taken"));
    const QList<RemoteDownload> downloads = fiveDownloads(folder);
    // Puts a foreign file at the first save's destination after its download and before its
    // naming. Taking the name must then fail and not replace the file, and only that one item may
    // suffer.
    whenItemStarts(2, [&] { writeFile(downloads.first().destination, "the user's"); });
    start(backupPlan(downloads, folder));
    ASSERT_TRUE(ended());

    EXPECT_EQ(lastStates(5), (QList<State>{State::failed, State::completed, State::completed,
                                           State::completed, State::completed}));
    const QList<TransferQueueItem>& items = console->engine->transferQueue();
    EXPECT_EQ(items.at(items.size() - 5).error.value_or(QString()),
              QStringLiteral("A file already exists at the selected destination."));
    EXPECT_EQ(fileContents(downloads.first().destination), "the user's");
    EXPECT_TRUE(downloadTemporariesIn(folder).isEmpty());
    EXPECT_EQ(notice(), QStringLiteral("4 completed, 1 needs attention"));
    const SaveBackupManifest manifest = manifestIn(folder);
    // One failed entry makes the whole backup failed, although the other four are complete and
    // stay recorded as such.
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::failed);
    EXPECT_EQ(manifest.files.first().state, EntryState::failed);
    EXPECT_EQ(manifest.files.at(1).state, EntryState::completed);
}

TEST_F(BackupOpsTest, DownloadsWaitWhileTwoGroupsAreStillToBeNamed) {
    ItemExecutor::Options options;
    // Each save is a group of its own, so the number of temporary files equals the number of
    // groups still waiting for a name.
    options.saveGroupSize = 1;
    useExecutor(options);
    const QString folder = chosenFolder(QStringLiteral("held"));
    const QList<RemoteDownload> downloads = fiveDownloads(folder);
    // The file worker is held from the second save on: no group after the first is named.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    bool let = false;
    const auto letGo = [&] {
        // Called by hand and again by the guard below; the exchange lets only the first call set
        // the promise, as a second one would throw.
        if (!std::exchange(let, true))
            release.set_value();
    };
    // Frees the worker when an assertion ends the test early, so that the teardown is not left
    // waiting for it.
    const auto letGoOnTheWayOut = qScopeGuard(letGo);
    whenItemStarts(1, [&] { fileIO.run([released] { released.wait(); }); });
    start(backupPlan(downloads, folder));

    // The plan is queued a moment after the command, once the file worker has written it.
    ASSERT_TRUE(pumpUntil([&] {
        // Until the plan is queued the list is shorter than five, so its size is checked before
        // the fourth state is read.
        const QList<State> states = lastStates(5);
        return states.size() == 5 && states.at(3) == State::transferring;
    }));
    // Everything that can go on has gone on, however long a busy machine takes.
    settle();
    // These are the second and third save. The fourth is marked as transferring but has no file
    // yet, which shows that it waits before it downloads.
    EXPECT_EQ(downloadTemporariesIn(folder).size(), 2) << "the fourth save waits for one of them";
    letGo();
    ASSERT_TRUE(ended());
    EXPECT_EQ(lastStates(5), QList<State>(5, State::completed));
    EXPECT_TRUE(downloadTemporariesIn(folder).isEmpty());
    EXPECT_EQ(manifestIn(folder).status, SaveBackupManifest::Status::completed);
}

TEST_F(BackupOpsTest, OnAFuseMountEverySaveIsSyncedByItselfBeforeItIsNamed) {
    // A FUSE server is asked to store nothing by a sync of its file system, only by an fsync of a
    // file: its log shows which saves were synced before they took their names.
    const std::unique_ptr<Fuse2fsMount> fuse = mountFuse();
    if (!fuse->skipReason().isEmpty())
        GTEST_SKIP() << fuse->skipReason().toStdString();
    ItemExecutor::Options options;
    // With groups of two, a sync for the whole group would be enough elsewhere; here each save
    // still needs its own.
    options.saveGroupSize = 2;
    useExecutor(options);
    const QString folder = fuse->mountPoint() + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QList<RemoteDownload> downloads = fiveDownloads(folder);
    start(backupPlan(downloads, folder));
    ASSERT_TRUE(ended());
    for (const TransferQueueItem& item : console->engine->transferQueue())
        EXPECT_EQ(item.state, State::completed)
            << item.name.toStdString() << ": " << item.error.value_or(QString()).toStdString();
    EXPECT_EQ(manifestIn(folder).status, SaveBackupManifest::Status::completed);
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(fileContents(downloads.at(index).destination), pattern(1000 * (index + 1)));
    // The folder's descriptor would keep the mount busy.
    executor->releaseBackupFolders();

    // The log is read after the unmount, when the server has handled all its requests. Its paths
    // start at the root of the mounted file system, not at the mount point.
    const Fuse2fsMount::Names names = Fuse2fsMount::namesGivenAfterFsync(fuse->unmountAndReadLog());
    for (const RemoteDownload& download : downloads) {
        const QString named = QStringLiteral("/Backups/") + QFileInfo(download.destination).fileName();
        // Asked first, so that a save that was not named at all is told apart from one that was
        // named without its fsync.
        EXPECT_TRUE(names.given.contains(named)) << named.toStdString() << " was never named";
        EXPECT_TRUE(names.afterFsync.contains(named))
            << named.toStdString() << " was named without an fsync of its own";
    }
}

// A FUSE server keeps a name dropped the moment after the file's close as a ".fuse_hidden" link for
// good, and refuses RENAME_NOREPLACE: a backup there still leaves its saves and manifest alone, its
// check right after is clean, and the flag is tried once for the folder, not once per save.
TEST_F(BackupOpsTest, ABackupOnAFuseMountLeavesNothingBesideItsSavesAndManifest) {
    const std::unique_ptr<Fuse2fsMount> fuse = mountFuse();
    if (!fuse->skipReason().isEmpty())
        GTEST_SKIP() << fuse->skipReason().toStdString();
    ItemExecutor::Options options;
    // Forty saves in groups of eight make five full groups, enough to tell one try of the flag for
    // the folder from one per group or per save.
    options.saveGroupSize = 8;
    useExecutor(options);
    const QString folder = fuse->mountPoint() + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(folder));
    constexpr int saves = 40;
    for (int index = 1; index <= saves; ++index)
        writeFile(console->consolePath(QStringLiteral("save%1.bin").arg(index)), pattern(100 + index));
    ASSERT_TRUE(console->connect());
    QList<RemoteDownload> downloads;
    QStringList expected{QString::fromUtf8(SaveBackupManifest::fileName)};
    for (int index = 1; index <= saves; ++index) {
        const QString name = QStringLiteral("save%1.bin").arg(index);
        downloads.append({console->object(name), folder + QLatin1Char('/') + name, name, {}});
        expected.append(name);
    }
    // The counter may already stand above zero when the test begins, so only its growth during
    // this backup is compared.
    const quint64 refusals = fs::renameNoReplaceRefusals();
    start(backupPlan(downloads, folder));
    ASSERT_TRUE(ended());

    EXPECT_EQ(lastStates(saves), QList<State>(saves, State::completed));
    // Both lists are sorted because they are built in different orders: by name, save10.bin comes
    // before save2.bin.
    expected.sort();
    QStringList present = folderEntries(folder);
    present.sort();
    EXPECT_EQ(present, expected);
    const SaveBackupIntegrityReport report = SaveBackupInspector::inspect(folder);
    EXPECT_TRUE(report.isVerified()) << "extra: " << report.extra.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(fs::renameNoReplaceRefusals() - refusals, 1u);
    // The folder's descriptor would keep the mount busy.
    executor->releaseBackupFolders();
}

// Leftovers are removed on two occasions, and each half of the test covers one. In both, a file of
// the user's in the same folder has to survive.
TEST_F(BackupOpsTest, TemporariesACrashLeftGoAtTheNextBackupIntoTheirFolderOrAtTheNextStart) {
    const QString records = console->dataPath(QStringLiteral("records"));
    ItemExecutor::Options options;
    options.backupRecordFolder = records;
    const QString manifestLeftover = QStringLiteral("/.Kestrune Backup Manifest.json.0123456789ab.tmp");
    const QString saveLeftover = QStringLiteral("/.kestrune-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

    const QString folder = chosenFolder(QStringLiteral("crashed"));
    const QList<RemoteDownload> downloads = fiveDownloads(folder);
    writeFile(folder + manifestLeftover, "{");
    writeFile(folder + saveLeftover, "half a save");
    writeFile(folder + QStringLiteral("/mine.txt"), "mine");
    // Leaves the record of a run that was killed in this folder. It is in place before the
    // executor that will use the same record folder is made.
    recordKilledRun(records, folder);
    useExecutor(options);
    start(backupPlan(downloads, folder));
    ASSERT_TRUE(ended());
    EXPECT_EQ(lastStates(5), QList<State>(5, State::completed));
    EXPECT_FALSE(QFileInfo::exists(folder + manifestLeftover));
    EXPECT_FALSE(QFileInfo::exists(folder + saveLeftover));
    EXPECT_EQ(fileContents(folder + QStringLiteral("/mine.txt")), "mine");
    // One record and not two: that of the killed run does not stay beside the one this executor
    // keeps for the folder.
    EXPECT_EQ(folderEntries(records).size(), 1) << "recorded while this process may write there";

    // A run that ended without removing its record: the next start sweeps its folder.
    const QString ended = chosenFolder(QStringLiteral("ended"));
    writeFile(ended + manifestLeftover, "{");
    writeFile(ended + QStringLiteral("/notes.txt"), "mine");
    const QString endedRecord = QFileInfo(recordKilledRun(records, ended)).fileName();
    // Replaces the executor of the first half, whose own record goes with it, so that the record
    // of the ended run is the only one left.
    useExecutor(options);
    EXPECT_EQ(folderEntries(records), QStringList{endedRecord})
        << "the executor that went removed its own record";
    executor->removeBackupLeftoversOfEndedRuns();
    // The sweep goes on after the call returns; the disappearance of the record shows that its
    // folder has been dealt with.
    ASSERT_TRUE(pumpUntil([&] { return folderEntries(records).isEmpty(); }));
    EXPECT_EQ(folderEntries(ended), QStringList{QStringLiteral("notes.txt")});
}

// Needs no fixture, since the path is computed from its three arguments alone. The id is given in
// lower case with braces and has to come out in upper case without them.
TEST(BackupFolderName, IsLocalTimeInTheCLocaleAndAnUpperCaseUUID) {
    const QUuid id = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
    EXPECT_EQ(BackupOps::backupFolderPath(QStringLiteral("/home/u/Backups"), confirmedAt, id),
              QStringLiteral(
                  "/home/u/Backups/Kestrune Saves 2026-05-06 07-08-09 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
}

} // namespace
} // namespace kestrune::testing
