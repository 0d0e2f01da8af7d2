// A save backup whose folder another program moves, removes or swaps while the backup runs: the
// run stops on the loss itself, names the folder, writes nothing after it (neither at the old place
// nor into a folder that took that place), and its manifest vouches only for files beside it.
#include "backups/backup_folder_check.h"
#include "backups/backup_ops.h"
#include "backups/core/save_backup_leftovers.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipt_book.h"
#include "backups/window_thread_disk_calls.h"
#include "backups/window_thread_opens.h"
#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "dialogs/file_dialogs.h"
#include "testing/local_test_files.h"
#include "testing/stalling_link.h"
#include "testing/test_waits.h"
#include "transfer_commands/testing/next_launch.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_queue_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;

constexpr int saveCount = 8;

const char* const goneText =
    "The backup folder “%1” no longer exists. It was moved or deleted while the backup was running.";
const char* const replacedText =
    "The backup folder “%1” was replaced by another folder while the backup was running.";

// What another program does to the backup folder.
enum class Loss { moved, removed, swapped, remade };

struct LossCase {
    const char* name;
    Loss loss;
    const char* text;
};

const LossCase lossCases[] = {
    {"moved away", Loss::moved, goneText},
    {"removed", Loss::removed, goneText},
    {"swapped for another folder", Loss::swapped, replacedText},
    {"removed and made again", Loss::remade, replacedText},
};

// Every file below the folder, as paths relative to it.
QStringList filesBelow(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// As rm -rf: the items below first, an item that went meanwhile passed over; true when the folder
// itself went.
bool removeTree(const QString& folder) {
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = QDir(folder).filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(encoded.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            removeTree(path);
        else
            ::unlink(encoded.constData());
    }
    return ::rmdir(QFile::encodeName(folder).constData()) == 0;
}

// Does to the folder what the case says; the folder it was moved to, when it still exists.
std::optional<QString> loseFolder(Loss loss, const QString& folder, const QString& elsewhere) {
    switch (loss) {
    case Loss::moved:
        EXPECT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(elsewhere).constData()),
                  0);
        return elsewhere;
    case Loss::removed:
        EXPECT_TRUE(removeTree(folder));
        return std::nullopt;
    case Loss::swapped:
        EXPECT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(elsewhere).constData()),
                  0);
        EXPECT_TRUE(QDir().mkdir(folder));
        writeFile(folder + QStringLiteral("/theirs.txt"), "theirs");
        return elsewhere;
    case Loss::remade:
        EXPECT_TRUE(removeTree(folder));
        EXPECT_TRUE(QDir().mkdir(folder));
        writeFile(folder + QStringLiteral("/theirs.txt"), "theirs");
        return std::nullopt;
    }
    return std::nullopt;
}

class BackupFolderLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineConsole::Options options;
        options.engine.pause = clock.pause();
        options.pacer = link;
        console = std::make_unique<EngineConsole>(std::move(options));
        ItemExecutor::Options executorOptions;
        // Groups of three: some saves are named and receipted before the loss, some wait unnamed.
        executorOptions.saveGroupSize = 3;
        executorOptions.saveGroupAge = std::chrono::hours{1};
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO, executorOptions);
        BackupOps::Options chosen;
        chosen.reveal = [this](const QString& folder) {
            revealed.append(folder);
            return true;
        };
        chosen.beforeManifestWrite = [this](const SaveBackupManifest& manifest) {
            if (beforeManifestWrite)
                beforeManifestWrite(manifest);
        };
        ops = std::make_unique<BackupOps>(
            BackupOps::Services{*console->engine, *executor, fileIO, fileDialogs}, chosen);
        // Wired as the application wires them.
        commands = std::make_unique<TransferCommands>(*console->engine, *executor, browser, console->dialogs,
                                                      fileDialogs);
        commands->setBackupRetry([this](const QUuid& item, AppModel::OperationToken admission) {
            return ops->retryLostBackup(item, admission);
        });
        for (int index = 1; index <= saveCount; ++index)
            writeFile(console->consolePath(
                          QStringLiteral(".KestruneSimulator/Saves/0100000000010000/s%1.sav").arg(index)),
                      pattern(100 * index));
        ASSERT_TRUE(console->connect());
        chosenFolder = QDir(console->data.path()).canonicalPath() + QStringLiteral("/Backups");
        ASSERT_TRUE(QDir().mkpath(chosenFolder));
        elsewhere = QDir(console->data.path()).canonicalPath() + QStringLiteral("/Elsewhere");
    }
    void TearDown() override {
        frozen = false;
        commands.reset();
        ops.reset();
        console->stop();
        executor.reset();
        console.reset();
        clock.advance(std::chrono::hours{1});
        settle();
    }
    bool ended() const { return !console->engine->isTransferring() && !console->model->hasOperationTask(); }
    // Runs the events, moving the link's clock while it is not frozen, until the condition holds.
    bool driveUntil(const std::function<bool()>& condition) {
        return pumpUntil([&] {
            if (!frozen && link->waiting())
                link->advance(std::chrono::seconds(1));
            return condition();
        });
    }
    // The backup folder the run made in the chosen folder (the one not named `except`).
    QString backupFolder(const QString& except = {}) const {
        for (const QString& name : QDir(chosenFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString path = QDir(chosenFolder).filePath(name);
            if (path != except)
                return path;
        }
        return {};
    }
    // A backup whose every save failed (another program's file stood at each save's place, gone
    // again now); its folder. (Taking the title's folder the scan made away would end the run on
    // that folder's loss instead.)
    QString backUpFailingEverySave() {
        QStringList blockers;
        blockEverySave(blockers);
        fileDialogs.setNextAnswer(chosenFolder);
        ops->backupAllSaves();
        const bool ran = driveUntil([&] { return ended(); });
        beforeManifestWrite = nullptr;
        EXPECT_TRUE(ran);
        for (const TransferQueueItem& item : lastItems(saveCount))
            EXPECT_EQ(item.state, State::failed) << item.error.value_or(QString()).toStdString();
        EXPECT_EQ(blockers.size(), saveCount);
        for (const QString& blocker : std::as_const(blockers))
            EXPECT_TRUE(QFile::remove(blocker));
        return ran ? backupFolder() : QString();
    }
    // Another program's file stands at each save's place when the run starts (the places go into
    // `blockers`): every save fails.
    void blockEverySave(QStringList& blockers) {
        beforeManifestWrite = [this, &blockers](const SaveBackupManifest& manifest) {
            if (manifest.files.isEmpty() || !blockers.isEmpty())
                return;
            for (const SaveBackupManifest::Entry& entry : manifest.files) {
                blockers.append(QDir(backupFolder()).filePath(entry.localPlace()));
                writeFile(blockers.last(), "not the save");
            }
        };
    }
    // Backs up into emptied folders and holds the run while save `index` is on its way (the link
    // standing still from then on), the first group (three saves) named and receipted, the saves
    // after it unnamed, and no write under way: a removal then takes all of the folder. The
    // backup's folder; empty, with the failure told, when the run did not get there.
    QString backUpUntilSaveArrives(int index) {
        QDir(chosenFolder).removeRecursively();
        QDir(elsewhere).removeRecursively();
        if (!QDir().mkpath(chosenFolder) || !QDir().mkpath(elsewhere)) {
            ADD_FAILURE() << "cannot make the test's folders";
            return {};
        }
        console->engine->dismissTransferQueue();
        revealed.clear();
        frozen = false;
        whenSaveStarts(index, [this] { frozen = true; });
        fileDialogs.setNextAnswer(chosenFolder);
        ops->backupAllSaves();
        const auto firstGroupDone = [&] {
            const QList<TransferQueueItem> items = lastItems(saveCount);
            return items.size() == saveCount &&
                   std::all_of(items.cbegin(), items.cbegin() + 3,
                               [](const auto& item) { return item.state == State::completed; });
        };
        if (!driveUntil([&] { return (frozen && link->waiting() && firstGroupDone()) || ended(); }) ||
            !(frozen && link->waiting())) {
            ADD_FAILURE() << "the save is not on its way";
            return {};
        }
        executor->receipts().flush();
        return backupFolder();
    }
    // The backup's run as the next launch restores it from the journal as it stands now (from a
    // copy: this launch goes on with its own); nothing when it is not restored.
    std::optional<TransferQueueItem> runAtTheNextLaunch(const QString& folder) const {
        console->journal->flush();
        QTemporaryDir data;
        const QString journal = QStringLiteral("/transfer-journal.json");
        if (!QFile::copy(console->dataPath(journal.mid(1)), data.path() + journal))
            return std::nullopt;
        NextLaunch next(console->console.path(), data.path());
        next.restoration->restoreQueue();
        for (const TransferQueueItem& item : next.engine->transferQueue())
            if (item.name == QFileInfo(folder).fileName())
                return item;
        return std::nullopt;
    }
    QList<TransferQueueItem> lastItems(qsizetype count) const {
        const QList<TransferQueueItem>& items = console->engine->transferQueue();
        return items.mid(items.size() - count);
    }
    // Runs `act` once, on the main thread, when the queue's item `index` of the backup has just been
    // marked transferring: before its download reaches the device.
    void whenSaveStarts(int index, std::function<void()> act) {
        auto fired = std::make_shared<bool>(false);
        QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, ops.get(),
                         [this, index, act = std::move(act), fired] {
                             const QList<TransferQueueItem>& items = console->engine->transferQueue();
                             if (*fired || items.size() < saveCount)
                                 return;
                             if (items.at(items.size() - saveCount + index).state != State::transferring)
                                 return;
                             *fired = true;
                             act();
                         });
    }

    // What a backup whose folder went must have left: checked against the folder as it was moved
    // (`moved`, when it still exists) and what stands at the old path.
    void expectNothingWrittenAfterTheLoss(const LossCase& c, const QString& folder,
                                          const std::optional<QString>& moved) {
        if (c.loss == Loss::moved || c.loss == Loss::removed)
            EXPECT_FALSE(QFileInfo::exists(folder))
                << "the folder is not made anew: " << filesBelow(folder).join(QLatin1Char(' ')).toStdString();
        else
            EXPECT_EQ(filesBelow(folder), QStringList{QStringLiteral("theirs.txt")})
                << "nothing of the backup in the folder that took its place";
        if (!moved)
            return;
        // The manifest stayed with the saves, and vouches only for saves beside it.
        const QString manifestPath = QDir(*moved).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
        ASSERT_TRUE(QFileInfo::exists(manifestPath));
        const SaveBackupManifest manifest = SaveBackupManifestStore::loadManifest(manifestPath);
        QStringList receipted;
        for (const SaveBackupManifest::Entry& entry : manifest.files) {
            if (entry.state != SaveBackupManifest::Entry::State::completed || !entry.sha256)
                continue;
            const QString local = entry.localPath.value_or(entry.path);
            receipted.append(local);
            const QByteArray bytes = fileContents(QDir(*moved).filePath(local));
            EXPECT_EQ(
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
                *entry.sha256)
                << local.toStdString() << " has a receipt but is not beside the manifest";
        }
        for (const QString& file : filesBelow(*moved))
            EXPECT_FALSE(SaveBackupLeftovers::isDownloadTemporary(QFileInfo(file).fileName()))
                << file.toStdString() << " was left half-written";
        // Every completed item is a receipted save beside the manifest. (A receipt written the
        // moment before the move may be beside it while its item failed: the move took the file
        // from under the stamp taken after the write.)
        int completed = 0;
        for (const TransferQueueItem& item : lastItems(saveCount))
            completed += item.state == State::completed ? 1 : 0;
        EXPECT_LE(completed, receipted.size());
    }

    ManualClock clock;
    std::shared_ptr<ClockedLink> link = std::make_shared<ClockedLink>();
    // While set, the link stands still: nothing more crosses from the console.
    bool frozen = false;
    LocalFileIO fileIO;
    FileDialogs fileDialogs;
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<BackupOps> ops;
    RootBrowser browser;
    std::unique_ptr<TransferCommands> commands;
    QStringList revealed;
    QString chosenFolder;
    QString elsewhere;
    // Runs where the feature is about to write a manifest, its folder just checked.
    std::function<void(const SaveBackupManifest&)> beforeManifestWrite;
};

// The folder goes while the fifth save's data is on its way, the link standing still from then on.
// The backup once went on by path: it made the folder again at the old place (or wrote into the
// folder put there) and wrote the rest of the saves there, with no manifest beside them, while its
// items completed. Now the run ends on the loss itself, with the link still standing: the save under
// way fails naming the folder and what happened to it, the saves after it are interrupted with the
// same words, nothing more is written anywhere, and the card asks for attention without an alert.
TEST_F(BackupFolderLossTest, AFolderLostWhileASaveArrivesEndsTheRunAtOnceAndWritesNothingAfter) {
    constexpr int lostAt = 4;
    for (const LossCase& c : lossCases) {
        SCOPED_TRACE(c.name);
        const QString folder = backUpUntilSaveArrives(lostAt);
        ASSERT_FALSE(folder.isEmpty());
        const std::optional<QString> moved =
            loseFolder(c.loss, folder, elsewhere + QLatin1Char('/') + QFileInfo(folder).fileName());

        {
            // Up to a bound only a fault reaches; past it the link moves, to tell what it took.
            const WaitingFor waiting("the backup to end on its folder's loss, the link standing still");
            QDeadlineTimer bound(std::chrono::seconds(10));
            while (!ended() && !bound.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        EXPECT_TRUE(ended()) << "the run ends with the link standing still";
        frozen = false;
        ASSERT_TRUE(driveUntil([&] { return ended(); }));

        const QString text = QString::fromUtf8(c.text).arg(folder);
        const QList<TransferQueueItem> items = lastItems(saveCount);
        int completed = 0;
        for (int index = 0; index < saveCount; ++index) {
            const TransferQueueItem& item = items.at(index);
            SCOPED_TRACE(index);
            if (index == lostAt) {
                EXPECT_EQ(item.state, State::failed);
            } else if (index > lostAt) {
                EXPECT_EQ(item.state, State::interrupted);
            } else if (item.state == State::completed) {
                ++completed;
                continue;
            } else {
                EXPECT_EQ(item.state, State::failed)
                    << "a save before the loss whose group was not named yet";
            }
            EXPECT_EQ(item.error.value_or(QString()).toStdString(), text.toStdString());
        }
        expectNothingWrittenAfterTheLoss(c, folder, moved);
        EXPECT_EQ(console->model->noticeMessage(),
                  std::optional(TransferEngine::attentionNotice(completed, saveCount - completed)));
        EXPECT_TRUE(console->engine->isTransferSummaryExpanded()) << "the card shows the failed items";
        EXPECT_FALSE(console->model->errorMessage()) << "no alert";
        EXPECT_TRUE(revealed.isEmpty());

        // Retry makes a whole new backup in the chosen folder; the old place stays as it was. The
        // window's thread makes no file-system call of it meanwhile.
        WindowThreadDiskCalls& calls = WindowThreadDiskCalls::instance();
        const bool recorded = calls.skipReason().empty();
        if (recorded)
            calls.start();
        commands->retryFailedTransfers();
        ASSERT_TRUE(driveUntil([&] { return ended(); }));
        if (recorded) {
            calls.pause();
            EXPECT_EQ(calls.callsIn(chosenFolder).join(QLatin1Char('\n')).toStdString(), "")
                << "on the window's thread";
        }
        const QString again = backupFolder(folder);
        ASSERT_FALSE(again.isEmpty()) << "a new backup folder";
        EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Save backup created")));
        EXPECT_EQ(revealed, QStringList{again});
        const SaveBackupManifest manifest = SaveBackupManifestStore::loadManifest(
            QDir(again).filePath(QString::fromUtf8(SaveBackupManifest::fileName)));
        EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
        EXPECT_EQ(manifest.files.size(), saveCount);
        EXPECT_TRUE(SaveBackupInspector::inspect(again).isVerified());
        EXPECT_EQ(console->engine->failedTransferCount() + console->engine->interruptedTransferCount(), 0)
            << "the lost run's items are replaced, not offered again";
        if (c.loss == Loss::moved || c.loss == Loss::removed)
            EXPECT_FALSE(QFileInfo::exists(folder));
        else
            EXPECT_EQ(filesBelow(folder), QStringList{QStringLiteral("theirs.txt")});
    }
}

// Another thread swaps the folder the moment a save of the second group takes its name, as a
// program reacting to the file system would, while saves go on arriving and groups are named and
// receipted: whatever step each save had reached, nothing goes into the folder put in its place, and
// the moved folder's manifest vouches only for saves beside it.
TEST_F(BackupFolderLossTest, AFolderSwappedByAnotherThreadMidGroupGetsNothingOfTheBackup) {
    for (const LossCase& c : {lossCases[0], lossCases[2]}) {
        SCOPED_TRACE(c.name);
        QDir(chosenFolder).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(chosenFolder));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        console->engine->dismissTransferQueue();
        const int notifier = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(notifier, 0);
        const int chosenWatch = ::inotify_add_watch(notifier, QFile::encodeName(chosenFolder).constData(),
                                                    IN_CREATE | IN_MOVED_TO);
        ASSERT_GE(chosenWatch, 0);
        std::atomic<bool> quit = false;
        std::atomic<bool> watchingTitles = false;
        std::atomic<bool> acted = false;
        QString folder;
        std::optional<QString> moved;
        std::mutex paths;
        std::thread other([&] {
            QString backup;
            QString titles;
            int titlesWatch = -1;
            int named = 0;
            const auto watchTitles = [&](const QString& path) {
                titles = path;
                titlesWatch =
                    ::inotify_add_watch(notifier, QFile::encodeName(titles).constData(), IN_MOVED_TO);
                watchingTitles = titlesWatch >= 0;
            };
            alignas(struct inotify_event) char buffer[4096];
            while (!quit && !acted) {
                pollfd wait{notifier, POLLIN, 0};
                if (::poll(&wait, 1, 20) <= 0)
                    continue;
                const ssize_t count = ::read(notifier, buffer, sizeof buffer);
                for (ssize_t offset = 0; offset < count && !acted;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                    offset += ssize_t(sizeof(struct inotify_event) + event->len);
                    const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                    // A folder is made under a hidden name and then given its own.
                    if (name.startsWith(QLatin1Char('.')))
                        continue;
                    if (backup.isEmpty() && event->wd == chosenWatch) {
                        backup = chosenFolder + QLatin1Char('/') + name;
                        ::inotify_add_watch(notifier, QFile::encodeName(backup).constData(),
                                            IN_CREATE | IN_MOVED_TO);
                        // The scan may have made the title's folder before the watch was there.
                        if (QFileInfo(backup + QStringLiteral("/0100000000010000")).isDir())
                            watchTitles(backup + QStringLiteral("/0100000000010000"));
                    } else if (titles.isEmpty() && name == QLatin1String("0100000000010000")) {
                        watchTitles(backup + QLatin1Char('/') + name);
                    } else if (event->wd == titlesWatch && (event->mask & IN_MOVED_TO) && ++named == 4) {
                        const std::lock_guard lock(paths);
                        folder = backup;
                        moved = loseFolder(c.loss, backup,
                                           elsewhere + QLatin1Char('/') + QFileInfo(backup).fileName());
                        acted = true;
                    }
                }
            }
        });
        fileDialogs.setNextAnswer(chosenFolder);
        ops->backupAllSaves();
        // No save crosses the link before the other thread watches the title's folder (the scan
        // needs no link), so it sees every save named however late it runs; the seventh waits on
        // the link until the other thread has acted, so that it acts in its own time, not after the
        // run ended by luck. Each wait for the other thread is bounded: past the bound only a fault
        // reaches, and the link moves on so that the run ends and the test says what never came.
        constexpr auto otherThreadBound = std::chrono::seconds(60);
        std::optional<QDeadlineTimer> heldSince;
        const char* neverCame = nullptr;
        const bool ran = pumpUntil([&] {
            const QList<TransferQueueItem> items = lastItems(saveCount);
            const bool seventh = items.size() == saveCount && items.at(6).state == State::transferring;
            if (link->waiting()) {
                if (acted || neverCame || (watchingTitles && !seventh)) {
                    heldSince.reset();
                    link->advance(std::chrono::seconds(1));
                } else if (!heldSince) {
                    heldSince.emplace(otherThreadBound);
                } else if (heldSince->hasExpired()) {
                    neverCame = watchingTitles
                                    ? "the other thread to swap the folder after the fourth save's name"
                                    : "the other thread to watch the title's folder";
                }
            }
            return ended();
        });
        quit = true;
        other.join();
        ::close(notifier);
        ASSERT_TRUE(ran);
        ASSERT_FALSE(neverCame) << "waited " << otherThreadBound.count() << " s for " << neverCame;
        ASSERT_TRUE(acted) << "the other thread saw the fourth save named";
        const std::lock_guard lock(paths);
        expectNothingWrittenAfterTheLoss(c, folder, moved);
        // A swap is two steps: a save that failed between them found the folder gone.
        QStringList texts{QString::fromUtf8(c.text).arg(folder)};
        if (c.loss == Loss::swapped)
            texts.append(QString::fromUtf8(goneText).arg(folder));
        int attention = 0;
        for (const TransferQueueItem& item : lastItems(saveCount)) {
            if (item.state == State::completed)
                continue;
            ++attention;
            EXPECT_TRUE(texts.contains(item.error.value_or(QString())))
                << item.error.value_or(QString()).toStdString();
        }
        EXPECT_GT(attention, 0) << "the run stopped before its last saves";
    }
}

// The manifest a move of another program falls just before, its folder checked a moment earlier.
enum class ManifestStep { first, planned, empty };

bool isAt(ManifestStep step, const SaveBackupManifest& manifest) {
    switch (step) {
    case ManifestStep::first:
        return manifest.files.isEmpty() && manifest.status == SaveBackupManifest::Status::planned;
    case ManifestStep::planned:
        return !manifest.files.isEmpty();
    case ManifestStep::empty:
        return manifest.status == SaveBackupManifest::Status::empty;
    }
    return false;
}

// What another program moves at that moment.
enum class Moved { chosenFolder, backupFolder, swappedBackupFolder };

// The backup folder (or the folder the user chose, with it) goes between the check that it still
// stands at its path and the write of a manifest: the scan's first manifest, the planned one that
// lists every save, or the one of a storage without saves. Written by path, the manifest made the
// folders again at the old place (a folder the app made then told "replaced"), or went into the
// folder another program put there, and Retry took that folder for the backup's own and wrote the
// saves into it. Now nothing of the backup is made at the old place or in the other folder, the
// loss is told for what it is, and Retry makes a new backup in the chosen folder (none once that
// folder went too).
TEST_F(BackupFolderLossTest, AFolderLostJustBeforeAManifestWriteGetsNothingOfTheBackupAtItsOldPlace) {
    const struct {
        const char* name;
        ManifestStep step;
        Moved moved;
    } cases[] = {
        {"chosen folder moved before the first manifest", ManifestStep::first, Moved::chosenFolder},
        {"backup folder moved before the first manifest", ManifestStep::first, Moved::backupFolder},
        {"backup folder swapped before the first manifest", ManifestStep::first, Moved::swappedBackupFolder},
        {"chosen folder moved before the planned manifest", ManifestStep::planned, Moved::chosenFolder},
        {"backup folder moved before the planned manifest", ManifestStep::planned, Moved::backupFolder},
        {"backup folder swapped before the planned manifest", ManifestStep::planned,
         Moved::swappedBackupFolder},
        {"backup folder moved before the empty manifest", ManifestStep::empty, Moved::backupFolder},
        {"backup folder swapped before the empty manifest", ManifestStep::empty, Moved::swappedBackupFolder},
    };
    const QString titles = console->consolePath(QStringLiteral(".KestruneSimulator/Saves/0100000000010000"));
    const QString titlesAside = console->dataPath(QStringLiteral("titles aside"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(chosenFolder).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(chosenFolder));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        console->engine->dismissTransferQueue();
        console->model->setErrorMessage(std::nullopt);
        // A storage without saves, for as long as the case runs.
        if (c.step == ManifestStep::empty) {
            ASSERT_TRUE(QDir().rename(titles, titlesAside));
        }
        const auto putBack = qScopeGuard([&] {
            if (c.step == ManifestStep::empty)
                QDir().rename(titlesAside, titles);
        });
        QString folder;
        bool acted = false;
        beforeManifestWrite = [&](const SaveBackupManifest& manifest) {
            if (acted || !isAt(c.step, manifest))
                return;
            acted = true;
            folder = backupFolder();
            const QString away = elsewhere + QLatin1Char('/') + QFileInfo(folder).fileName();
            switch (c.moved) {
            case Moved::chosenFolder:
                EXPECT_TRUE(QDir().rename(chosenFolder, elsewhere + QStringLiteral("/Backups")));
                break;
            case Moved::backupFolder:
                loseFolder(Loss::moved, folder, away);
                break;
            case Moved::swappedBackupFolder:
                loseFolder(Loss::swapped, folder, away);
                break;
            }
        };
        const auto nothingAtTheOldPlace = [&] {
            if (c.moved == Moved::chosenFolder) {
                EXPECT_FALSE(QFileInfo::exists(chosenFolder))
                    << "made again: " << filesBelow(chosenFolder).join(QLatin1Char(' ')).toStdString();
            } else if (c.moved == Moved::backupFolder) {
                EXPECT_FALSE(QFileInfo::exists(folder))
                    << "made again: " << filesBelow(folder).join(QLatin1Char(' ')).toStdString();
            } else {
                EXPECT_EQ(filesBelow(folder).join(QLatin1Char(' ')).toStdString(), "theirs.txt")
                    << "nothing of the backup in the folder that took its place";
            }
        };

        fileDialogs.setNextAnswer(chosenFolder);
        ops->backupAllSaves();
        ASSERT_TRUE(driveUntil([&] { return ended(); }));
        beforeManifestWrite = nullptr;
        ASSERT_TRUE(acted) << "the write was reached";
        nothingAtTheOldPlace();
        // Told once, as what became of the folder: the scan's alert, or the run's items. The empty
        // backup is whole wherever its folder went: "No saves found" says all there is.
        const QString text =
            QString::fromUtf8(c.moved == Moved::swappedBackupFolder ? replacedText : goneText).arg(folder);
        QStringList told;
        if (const std::optional<QString> alert = console->model->errorMessage())
            told.append(*alert);
        for (const TransferQueueItem& item : console->engine->transferQueue())
            if (item.error)
                told.append(*item.error);
        told.removeDuplicates();
        if (c.step == ManifestStep::empty && told.isEmpty())
            told.append(text);
        EXPECT_EQ(told.join(QLatin1Char('\n')).toStdString(), text.toStdString());

        commands->retryFailedTransfers();
        ASSERT_TRUE(driveUntil([&] { return ended(); }));
        nothingAtTheOldPlace();
        if (c.step == ManifestStep::planned && c.moved != Moved::chosenFolder) {
            const QString again = backupFolder(folder);
            EXPECT_FALSE(again.isEmpty()) << "Retry makes a new backup in the chosen folder";
            EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Save backup created")));
            EXPECT_TRUE(!again.isEmpty() && SaveBackupInspector::inspect(again).isVerified());
        }
    }
}

// Each names the save by its place in the backup folder.
const char* const changedText =
    "“%1” in the backup folder was removed or changed by another program after it "
    "was saved. Choose Retry to fetch the save again.";
const char* const keptText = "“%1” in the backup folder was changed by another program, and Kestrune keeps "
                             "it as it is. Move it elsewhere, then choose Retry to fetch the save again.";
const char* const partGoneText =
    "A folder inside the backup folder “%1” was moved or deleted while the backup was running.";

// What another program does to what the backup had saved, while the backup goes on.
enum class Taken {
    // One save that has its receipt is removed.
    save,
    // One save that has its receipt is replaced by a copy of itself (a sync tool, an editor).
    copiedOver,
    // One save that has its receipt is rewritten in place with other bytes of the same size.
    rewritten,
    // The title's folder is removed, the saves in it first (rm -rf).
    titleFolder,
};

// The first group (three saves) is named and receipted and the fifth save's data is on its way when
// another program takes a save or the title's folder. The run once never looked again: it made the
// folder again for the saves after it and ended "Save backup created", its manifest "completed"
// with receipts for saves that were gone. Now a save taken after its receipt loses it in the write
// that would have told the backup complete, and its item fails naming it; a folder taken ends the
// run as the backup folder's loss does, and is never made again by it. Retry downloads what is
// missing and only then is the backup complete.
//
// One Retry is enough: it looks where the receipted saves stand before it starts (after a removed
// title's folder the first Retry once ended failed with the saves its own final check took back,
// and a second was needed). A save rewritten with other bytes is kept, and its item says so and
// how to fetch it again (Retry once failed "The selected destination changed before the download
// started." for good); moved away, the next Retry fetches it.
TEST_F(BackupFolderLossTest, ASaveTakenAfterItsReceiptNeverEndsInACompletedBackup) {
    constexpr int lostAt = 4;
    constexpr int takenAt = 1;
    const struct {
        const char* name;
        Taken taken;
    } cases[] = {
        {"a save removed", Taken::save},
        {"a save copied over", Taken::copiedOver},
        {"a save rewritten", Taken::rewritten},
        {"the title's folder removed", Taken::titleFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = backUpUntilSaveArrives(lostAt);
        ASSERT_FALSE(folder.isEmpty());
        const QString manifestPath = QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
        const QUuid takenID = lastItems(saveCount).at(takenAt).id;
        QString save;
        for (const SaveBackupManifest::Entry& entry :
             SaveBackupManifestStore::loadManifest(manifestPath).files)
            if (entry.queueID == takenID)
                save = QDir(folder).filePath(entry.localPlace());
        ASSERT_FALSE(save.isEmpty());
        ASSERT_TRUE(QFileInfo(save).isFile()) << "named and receipted";
        const QString title = QFileInfo(save).path();
        const QByteArray bytes = fileContents(save);
        QByteArray rewritten = bytes;
        rewritten[0] = char(rewritten[0] ^ 0x55);
        std::thread taking([&] {
            switch (c.taken) {
            case Taken::save:
                EXPECT_TRUE(QFile::remove(save));
                break;
            case Taken::copiedOver:
                EXPECT_TRUE(QFile::remove(save));
                writeFile(save, bytes);
                break;
            case Taken::rewritten: {
                QFile file(save);
                EXPECT_TRUE(file.open(QIODevice::ReadWrite));
                EXPECT_EQ(file.write(rewritten), rewritten.size());
                break;
            }
            case Taken::titleFolder:
                EXPECT_TRUE(removeTree(title));
                break;
            }
        });
        // Another program's thread.
        taking.join();
        frozen = false;
        ASSERT_TRUE(driveUntil([&] { return ended(); }));

        const SaveBackupManifest manifest = SaveBackupManifestStore::loadManifest(manifestPath);
        EXPECT_NE(manifest.status, SaveBackupManifest::Status::completed);
        EXPECT_TRUE(revealed.isEmpty());
        EXPECT_NE(console->model->noticeMessage(), std::optional(QStringLiteral("Save backup created")));
        // Every completed item is a save that stands beside the manifest with its receipt, or (when the
        // run stopped on the folder's loss) one the next Retry's check finds gone.
        const QList<TransferQueueItem> items = lastItems(saveCount);
        if (c.taken == Taken::titleFolder) {
            EXPECT_FALSE(QFileInfo::exists(title))
                << "made again: " << filesBelow(folder).join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(items.at(lostAt).state, State::failed);
            EXPECT_EQ(items.at(lostAt).error.value_or(QString()).toStdString(),
                      QString::fromUtf8(partGoneText).arg(folder).toStdString());
            for (int index = lostAt + 1; index < saveCount; ++index)
                EXPECT_EQ(items.at(index).state, State::interrupted) << index;
            // After a restart the run says the same; it once said that the restart ended it.
            const std::optional<TransferQueueItem> run = runAtTheNextLaunch(folder);
            ASSERT_TRUE(run.has_value());
            EXPECT_EQ(run->error.value_or(QString()).toStdString(),
                      QString::fromUtf8(partGoneText).arg(folder).toStdString());
        } else {
            for (int index = 0; index < saveCount; ++index) {
                SCOPED_TRACE(index);
                if (index != takenAt) {
                    EXPECT_EQ(items.at(index).state, State::completed);
                    continue;
                }
                EXPECT_EQ(items.at(index).state, State::failed);
                EXPECT_EQ(
                    items.at(index).error.value_or(QString()).toStdString(),
                    QString::fromUtf8(changedText).arg(QDir(folder).relativeFilePath(save)).toStdString());
            }
            for (const SaveBackupManifest::Entry& entry : manifest.files)
                EXPECT_EQ(entry.state == SaveBackupManifest::Entry::State::completed,
                          entry.queueID != takenID);
            EXPECT_EQ(console->model->noticeMessage(),
                      std::optional(TransferEngine::attentionNotice(saveCount - 1, 1)));
        }

        // One Retry ends the backup whole, in its own folder.
        commands->retryFailedTransfers();
        ASSERT_TRUE(driveUntil([&] { return ended(); }));
        if (c.taken == Taken::rewritten) {
            const TransferQueueItem* kept = console->engine->queueItem(takenID);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->state, State::failed);
            EXPECT_EQ(kept->error.value_or(QString()).toStdString(),
                      QString::fromUtf8(keptText).arg(QDir(folder).relativeFilePath(save)).toStdString());
            EXPECT_EQ(fileContents(save), rewritten) << "another program's bytes are kept";
            EXPECT_EQ(console->engine->failedTransferCount() + console->engine->interruptedTransferCount(),
                      1);
            // The user moves it away, as the item says, and chooses Retry.
            ASSERT_TRUE(QFile::rename(save, QDir(elsewhere).filePath(QStringLiteral("kept.sav"))));
            commands->retryFailedTransfers();
            ASSERT_TRUE(driveUntil([&] { return ended(); }));
        }
        EXPECT_EQ(console->engine->failedTransferCount() + console->engine->interruptedTransferCount(), 0);
        EXPECT_EQ(backupFolder(folder), QString()) << "no other backup folder";
        EXPECT_EQ(SaveBackupManifestStore::loadManifest(manifestPath).status,
                  SaveBackupManifest::Status::completed);
        EXPECT_EQ(fileContents(save), bytes);
        EXPECT_TRUE(SaveBackupInspector::inspect(folder).isVerified());
    }
}

// The scan makes the folder of every title before the first save arrives. Another program removes
// the folder of a title no save has reached yet (a removal of the whole tree under way, say) while the
// first title's saves arrive. The run once made that folder again when its saves came, racing the
// removal. Now the loss of any folder of the backup ends the run as the backup folder's does, the
// folder is not made again, and Retry (a run of its own) makes the backup whole.
TEST_F(BackupFolderLossTest, AFolderTheScanMadeRemovedMidRunEndsTheRunAndIsNotMadeAgain) {
    for (int index = 1; index <= 2; ++index)
        writeFile(console->consolePath(
                      QStringLiteral(".KestruneSimulator/Saves/0100000000020000/t%1.sav").arg(index)),
                  pattern(50 * index));
    constexpr int total = saveCount + 2;
    bool acted = false;
    QString removed;
    QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, ops.get(), [&] {
        const QList<TransferQueueItem>& items = console->engine->transferQueue();
        if (acted || items.size() < total || items.at(1).state != State::transferring)
            return;
        acted = true;
        frozen = true;
    });
    fileDialogs.setNextAnswer(chosenFolder);
    ops->backupAllSaves();
    ASSERT_TRUE(driveUntil([&] { return (frozen && link->waiting()) || ended(); }));
    ASSERT_TRUE(frozen && link->waiting()) << "the second save is on its way";
    const QString folder = backupFolder();
    // The title no save has reached: its folder is empty.
    for (const QString& title : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QDir(folder + QLatin1Char('/') + title)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty())
            removed = folder + QLatin1Char('/') + title;
    ASSERT_FALSE(removed.isEmpty());
    ASSERT_TRUE(QDir().rmdir(removed));
    frozen = false;
    ASSERT_TRUE(driveUntil([&] { return ended(); }));

    EXPECT_FALSE(QFileInfo::exists(removed))
        << "made again: " << filesBelow(folder).join(QLatin1Char(' ')).toStdString();
    const QString text = QString::fromUtf8(partGoneText).arg(folder);
    int stopped = 0;
    for (const TransferQueueItem& item : lastItems(total)) {
        if (item.state == State::completed)
            continue;
        ++stopped;
        EXPECT_EQ(item.error.value_or(QString()).toStdString(), text.toStdString());
    }
    EXPECT_GE(stopped, 2) << "the run stopped before the saves of the folder that went";
    EXPECT_NE(SaveBackupManifestStore::loadManifest(
                  QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName)))
                  .status,
              SaveBackupManifest::Status::completed);
    EXPECT_TRUE(revealed.isEmpty());

    commands->retryFailedTransfers();
    ASSERT_TRUE(driveUntil([&] { return ended(); }));
    EXPECT_EQ(console->engine->failedTransferCount() + console->engine->interruptedTransferCount(), 0);
    EXPECT_TRUE(QFileInfo(removed).isDir()) << "made by Retry, a run of its own";
    EXPECT_TRUE(SaveBackupInspector::inspect(folder).isVerified());
}

// Fills the file system the path is on, until a write finds no room left.
void fillUp(const QString& filler) {
    QFile file(filler);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(4096, 'x');
    while (file.write(block) == block.size() && file.flush()) {
    }
}

// The backup goes to a small file system that fills up (another program takes the room) while the
// second group's first saves wait to be named: the saves after them fail for lack of space, and
// at the run's end those two are named and their manifest write fails for lack of space. With room again,
// Retry once refused the named saves, "The selected destination changed before the download started.",
// although each held exactly the device's bytes, and the backup stayed partial. Now a fresh copy
// proves each such file the backup's own, and Retry completes the backup.
TEST_F(BackupFolderLossTest, RetryAfterAFullDiskTakesTheSavesItsRunNamedBeforeTheirReceipts) {
    const QString small = QDir(console->data.path()).canonicalPath() + QStringLiteral("/Small");
    ASSERT_TRUE(QDir().mkpath(small));
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "a small file system needs mounting rights: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
    chosenFolder = small + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(chosenFolder));
    const QString filler = small + QStringLiteral("/filler");

    // The second group's first two saves are staged and wait for their group when the sixth starts;
    // the disk fills up, and the group closes (as its age would close it).
    bool filled = false;
    whenSaveStarts(5, [&] {
        fillUp(filler);
        filled = true;
        executor->publishStagedSaves();
    });
    fileDialogs.setNextAnswer(chosenFolder);
    ops->backupAllSaves();
    ASSERT_TRUE(driveUntil([&] { return ended(); }));
    ASSERT_TRUE(filled);
    const QString folder = backupFolder();
    int named = 0;
    for (const TransferQueueItem& item : lastItems(saveCount))
        if (item.state != State::completed &&
            QFileInfo(folder + QStringLiteral("/0100000000010000/") + item.name).isFile())
            ++named;
    ASSERT_GT(named, 0) << "saves named whose receipts were not written";

    ASSERT_TRUE(QFile::remove(filler));
    commands->retryFailedTransfers();
    ASSERT_TRUE(driveUntil([&] { return ended(); }));
    for (const TransferQueueItem& item : lastItems(saveCount))
        EXPECT_EQ(item.state, State::completed)
            << item.name.toStdString() << ": " << item.error.value_or(QString()).toStdString();
    EXPECT_EQ(backupFolder(folder), QString()) << "no other backup folder";
    EXPECT_EQ(SaveBackupManifestStore::loadManifest(
                  QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName)))
                  .status,
              SaveBackupManifest::Status::completed);
    EXPECT_TRUE(SaveBackupInspector::inspect(folder).isVerified());
}

// The names opened in a folder since the watch began, one per open, as the file system delivers
// them. Closes are watched too: inotify folds an event into the one before it when both are alike
// and unread, and an open and a close of one file never are.
class OpenedNames {
public:
    explicit OpenedNames(const QString& folder)
        : notifier_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        EXPECT_GE(
            ::inotify_add_watch(notifier_, QFile::encodeName(folder).constData(), IN_OPEN | IN_CLOSE_NOWRITE),
            0);
    }
    ~OpenedNames() { ::close(notifier_); }
    OpenedNames(const OpenedNames&) = delete;
    OpenedNames& operator=(const OpenedNames&) = delete;

    // How often the name was opened so far.
    int count(const QString& name) {
        alignas(struct inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(notifier_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
                if (event->len > 0 && (event->mask & IN_OPEN))
                    opened_.append(QFile::decodeName(event->name));
            }
        }
        return int(opened_.count(name));
    }

private:
    int notifier_;
    QStringList opened_;
};

// Every save of a backup fails (a file stands where the scan made the title's folder), then Retry
// runs them all. The check for a lost folder once loaded and decoded the manifest on the window's
// thread for every item it was given, the cost growing with the square of the items. Now the
// manifest is read once, on the file worker (held here behind other work: Retry answers before
// any read), and the saves go on in the backup's own folder.
TEST_F(BackupFolderLossTest, RetryOfABackupsFailedSavesReadsItsManifestOnceAndNotOnTheWindowsThread) {
    const QString folder = backUpFailingEverySave();
    ASSERT_FALSE(folder.isEmpty());
    const QString manifestName = QString::fromUtf8(SaveBackupManifest::fileName);
    OpenedNames opened(folder);

    std::promise<void> gate;
    auto openGate = qScopeGuard([&] { gate.set_value(); });
    fileIO.run([held = gate.get_future().share()] { held.wait(); });
    commands->retryFailedTransfers();
    EXPECT_EQ(opened.count(manifestName), 0) << "read on the window's thread";
    openGate.dismiss();
    gate.set_value();
    ASSERT_TRUE(driveUntil([&] { return ended(); }));
    EXPECT_EQ(opened.count(manifestName), 1);

    for (const TransferQueueItem& item : lastItems(saveCount))
        EXPECT_EQ(item.state, State::completed);
    EXPECT_EQ(backupFolder(folder), QString()) << "no other backup folder";
    const SaveBackupManifest manifest =
        SaveBackupManifestStore::loadManifest(QDir(folder).filePath(manifestName));
    EXPECT_EQ(manifest.status, SaveBackupManifest::Status::completed);
    EXPECT_TRUE(SaveBackupInspector::inspect(folder).isVerified());
}

// A retried save once made its folders and looked at the backup folder by path on the window's
// thread, each save, beside the file worker's syncs. The kernel names the thread of every open in
// the backup's folders: the window's thread opens none of them during the whole retry, and every
// save is backed up.
TEST_F(BackupFolderLossTest, ARetryOpensNothingOfTheBackupOnTheWindowsThread) {
    const QString folder = backUpFailingEverySave();
    ASSERT_FALSE(folder.isEmpty());
    // The title's folder stands, so that it is watched from the start: the retry takes it as it
    // finds it.
    const QString title = folder + QStringLiteral("/0100000000010000");
    ASSERT_TRUE(QFileInfo(title).isDir());
    WindowThreadOpens opens;
    if (!opens.skipReason().empty())
        GTEST_SKIP() << opens.skipReason();
    ASSERT_TRUE(opens.watch(folder));
    ASSERT_TRUE(opens.watch(title));

    commands->retryFailedTransfers();
    ASSERT_TRUE(driveUntil([&] { return ended(); }));
    EXPECT_EQ(opens.paths().join(QLatin1Char(' ')).toStdString(), "") << "opened on the window's thread";
    for (const TransferQueueItem& item : lastItems(saveCount))
        EXPECT_EQ(item.state, State::completed);
    EXPECT_TRUE(SaveBackupInspector::inspect(folder).isVerified());
}

// Neither Backup All Saves nor the Retry of its failed saves makes a single file-system call of the
// backup on the window's thread (no open, look, make, name, removal or sync): the window never
// waits on the disk for a backup, however slow it is.
TEST_F(BackupFolderLossTest, ABackupAndItsRetryMakeNoDiskCallOfTheBackupOnTheWindowsThread) {
    WindowThreadDiskCalls& calls = WindowThreadDiskCalls::instance();
    if (!calls.skipReason().empty())
        GTEST_SKIP() << calls.skipReason();
    // Every save fails at first.
    QStringList blockers;
    blockEverySave(blockers);
    // The recorder sees a look of the window's thread.
    calls.start();
    EXPECT_TRUE(QFileInfo(chosenFolder).isDir());
    calls.pause();
    ASSERT_FALSE(calls.callsIn(chosenFolder).isEmpty()) << "the recorder saw nothing";

    fileDialogs.setNextAnswer(chosenFolder);
    calls.start();
    ops->backupAllSaves();
    const bool ran = driveUntil([&] { return ended(); });
    calls.pause();
    ASSERT_TRUE(ran);
    EXPECT_EQ(calls.callsIn(chosenFolder).join(QLatin1Char('\n')).toStdString(), "")
        << "made on the window's thread by Backup All Saves";
    beforeManifestWrite = nullptr;
    for (const TransferQueueItem& item : lastItems(saveCount))
        ASSERT_EQ(item.state, State::failed);
    for (const QString& blocker : std::as_const(blockers))
        ASSERT_TRUE(QFile::remove(blocker));

    calls.start();
    commands->retryFailedTransfers();
    const bool retried = driveUntil([&] { return ended(); });
    calls.pause();
    ASSERT_TRUE(retried);
    EXPECT_EQ(calls.callsIn(chosenFolder).join(QLatin1Char('\n')).toStdString(), "")
        << "made on the window's thread by Retry";
    for (const TransferQueueItem& item : lastItems(saveCount))
        EXPECT_EQ(item.state, State::completed);
    EXPECT_TRUE(SaveBackupInspector::inspect(backupFolder()).isVerified());
}

// A retry of a backup's saves beside a download of another kind runs them all: the saves in the
// backup's own folder, the download where it was going.
TEST_F(BackupFolderLossTest, RetryOfABackupsSavesBesideAnotherDownloadRunsThemAll) {
    const QString folder = backUpFailingEverySave();
    ASSERT_FALSE(folder.isEmpty());
    // A download whose folder is a file: it fails until that file goes.
    writeFile(console->consolePath(QStringLiteral("capture.jpg")), pattern(3000));
    const QString blocker = elsewhere + QStringLiteral("/Captures");
    writeFile(blocker, "not a folder");
    BackupOps::DownloadPlan plan;
    plan.downloads = {{console->object(QStringLiteral("capture.jpg")),
                       blocker + QStringLiteral("/capture.jpg"),
                       QStringLiteral("capture.jpg"),
                       {}}};
    plan.purpose = TransferQueueItem::Purpose::captureImport;
    plan.successKey = BackupOps::captureSuccessKey(1);
    ops->startDownloads(plan, console->session(), console->lease(), std::nullopt);
    ASSERT_TRUE(driveUntil([&] { return ended(); }));
    ASSERT_EQ(lastItems(1).first().state, State::failed);
    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker));

    commands->retryFailedTransfers();
    ASSERT_TRUE(driveUntil([&] { return ended(); }));
    const QList<TransferQueueItem> items = lastItems(saveCount + 1);
    for (const TransferQueueItem& item : items)
        EXPECT_EQ(item.state, State::completed) << item.name.toStdString();
    EXPECT_EQ(fileContents(blocker + QStringLiteral("/capture.jpg")), pattern(3000));
    EXPECT_EQ(backupFolder(folder), QString()) << "no other backup folder";
    EXPECT_TRUE(SaveBackupInspector::inspect(folder).isVerified());
}

} // namespace
} // namespace kestrune::testing
