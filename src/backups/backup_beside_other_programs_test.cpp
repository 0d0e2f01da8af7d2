// A save backup beside another program that does something to each new file without changing its
// bytes: a desktop indexer or a virus scanner that holds it open a while, a backup tool that gives
// it a second name, a tool that tightens its permissions. On a FUSE disk the first two keep the
// name a save is staged under (the server hides it while the file is open, and it holds a link),
// and each moves the save's link count and change time after it was named. None of it is a change
// of the save: every save completes, and the backup with them. The device holds the last save until
// the other program's work on every save received before it shows on the disk, so that the final
// check always comes after it, however fast the backup runs.
#include "backups/backup_ops.h"
#include "backups/core/save_backup_manifest.h"
#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "dialogs/file_dialogs.h"
#include "testing/failing_mtp_transport.h"
#include "testing/file_neighbour.h"
#include "testing/fuse2fs_mount.h"
#include "testing/local_test_files.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_queue_store.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Act = FileNeighbour::Act;
using std::chrono::milliseconds;

constexpr int saveCount = 10;

struct NeighbourCase {
    const char* name;
    Act act;
    milliseconds after;
};

const NeighbourCase neighbourCases[] = {
    {"holds each new file open for 300 ms", Act::hold, milliseconds(300)},
    {"holds each new file open for 3 s", Act::hold, milliseconds(3000)},
    {"links each new file at once", Act::link, milliseconds(0)},
    {"links each new file 50 ms after it appeared", Act::link, milliseconds(50)},
    {"makes each new file 0600 at once", Act::chmod, milliseconds(0)},
    {"makes each new file 0600 50 ms after it appeared", Act::chmod, milliseconds(50)},
    // Past the second of the save's stamp: fuse2fs keeps change times in whole seconds.
    {"links each new file 1.1 s after it appeared", Act::link, milliseconds(1100)},
    {"makes each new file 0600 1.1 s after it appeared", Act::chmod, milliseconds(1100)},
};

class BackupBesideOtherProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineConsole::Options options;
        options.engine.pause = clock.pause();
        console = std::make_unique<EngineConsole>(std::move(options));
        console->wrapTransport =
            [this](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
            device = std::make_shared<FailingMTPTransport>(std::move(inner));
            return device;
        };
        // Small groups: saves are named, receipted and checked while others still arrive.
        ItemExecutor::Options executorOptions;
        executorOptions.saveGroupSize = 3;
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO, executorOptions);
        ops = std::make_unique<BackupOps>(BackupOps::Services{*console->engine, *executor, fileIO, dialogs},
                                          BackupOps::Options{});
        // Each save in a folder of its own, as a console keeps a title's slots.
        for (int index = 0; index < saveCount; ++index)
            writeFile(console->consolePath(
                          QStringLiteral(".KestruneSimulator/Saves/%1/save.dat")
                              .arg(0x0100000000010000ULL + quint64(index), 16, 16, QLatin1Char('0'))),
                      pattern(4096 + index));
        ASSERT_TRUE(console->connect());
    }
    void TearDown() override {
        ops.reset();
        console->stop();
        executor.reset();
        console.reset();
        clock.advance(std::chrono::hours{1});
        settle();
    }

    struct Outcome {
        QList<State> states;
        QStringList errors;
        SaveBackupManifest::Status manifest = SaveBackupManifest::Status::planned;
        // The saves the other program acted on, by their names in the backup.
        int saveActs = 0;
        double seconds = 0;
    };
    // The device holds the last save at its first call once it starts (the run queues its saves at
    // once, the last one last).
    void holdTheLastSave() {
        auto fired = std::make_shared<bool>(false);
        QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, ops.get(), [this, fired] {
            const QList<TransferQueueItem>& items = console->engine->transferQueue();
            if (*fired || items.isEmpty() || items.last().state != State::transferring)
                return;
            *fired = true;
            device->holdAtCall(1);
        });
    }

    // The saves the manifest of the backup in `chosen` holds receipts for, as paths.
    static QStringList receiptedSaves(const QString& chosen) {
        const QStringList made = QDir(chosen).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (made.size() != 1)
            return {};
        const QString folder = QDir(chosen).filePath(made.first());
        const QString manifest = folder + QLatin1Char('/') + QString::fromUtf8(SaveBackupManifest::fileName);
        if (!QFileInfo::exists(manifest))
            return {};
        QStringList saves;
        for (const SaveBackupManifest::Entry& entry :
             SaveBackupManifest::decode(fileContents(manifest)).files)
            if (entry.state == SaveBackupManifest::Entry::State::completed && entry.localPath)
                saves.append(folder + QLatin1Char('/') + *entry.localPath);
        return saves;
    }

    // Whether what the other program does to each save shows on the disk: its second name, its
    // mode, and on FUSE the hidden name the server kept while it held the save gone.
    static bool shows(Act act, const QStringList& saves, bool onFuse) {
        for (const QString& save : saves) {
            struct stat info {};
            if (::lstat(QFile::encodeName(save).constData(), &info) != 0)
                return false;
            if ((act == Act::link && info.st_nlink < 2) ||
                (act == Act::chmod && (info.st_mode & 0777) != 0600))
                return false;
            if (act == Act::hold && onFuse) {
                QDirIterator hidden(QFileInfo(save).path(), {QStringLiteral(".fuse_hidden*")},
                                    QDir::Files | QDir::Hidden | QDir::System);
                if (hidden.hasNext())
                    return false;
            }
        }
        return true;
    }

    // Backup All Saves into `chosen` while the other program acts on every file made below it.
    Outcome backUpBeside(const QString& chosen, const NeighbourCase& neighbour, const QString& side,
                         bool onFuse) {
        Outcome outcome;
        FileNeighbour other(chosen, neighbour.act, neighbour.after, side);
        EXPECT_EQ(other.failure().toStdString(), "");
        dialogs.setNextAnswer(chosen);
        holdTheLastSave();
        QElapsedTimer timer;
        timer.start();
        ops->backupAllSaves();
        // Every save before the last one ended, receipted or failed.
        EXPECT_TRUE(pumpUntil([&] {
            const QList<TransferQueueItem>& items = console->engine->transferQueue();
            return device->isHolding() && items.size() >= saveCount &&
                   std::all_of(items.end() - saveCount, items.end() - 1, [](const TransferQueueItem& item) {
                       return item.state == State::completed || item.state == State::failed;
                   });
        }));
        const QStringList receipted = receiptedSaves(chosen);
        EXPECT_TRUE(pumpUntil([&] { return shows(neighbour.act, receipted, onFuse); }))
            << "the other program's work never showed";
        device->release();
        EXPECT_TRUE(pumpUntil(
            [&] { return !console->engine->isTransferring() && !console->model->hasOperationTask(); }));
        outcome.seconds = timer.nsecsElapsed() / 1e9;
        for (const QString& line : other.stop())
            if (line.endsWith(QStringLiteral("/save.dat")))
                ++outcome.saveActs;
        const QList<TransferQueueItem>& items = console->engine->transferQueue();
        for (qsizetype index = std::max<qsizetype>(0, items.size() - saveCount); index < items.size();
             ++index) {
            outcome.states.append(items.at(index).state);
            if (items.at(index).error)
                outcome.errors.append(*items.at(index).error);
        }
        const QStringList made = QDir(chosen).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (made.size() == 1)
            outcome.manifest = SaveBackupManifest::decode(
                                   fileContents(QDir(chosen).filePath(made.first()) + QLatin1Char('/') +
                                                QString::fromUtf8(SaveBackupManifest::fileName)))
                                   .status;
        return outcome;
    }

    void expectEverySaveCompleted(const Outcome& outcome, const NeighbourCase& neighbour) {
        EXPECT_EQ(outcome.states.count(State::completed), saveCount)
            << outcome.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(outcome.manifest, SaveBackupManifest::Status::completed);
        // The other program met every save: the test made its conditions.
        EXPECT_GE(outcome.saveActs, saveCount) << neighbour.name;
    }

    ManualClock clock;
    LocalFileIO fileIO;
    FileDialogs dialogs;
    std::unique_ptr<EngineConsole> console;
    std::shared_ptr<FailingMTPTransport> device;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<BackupOps> ops;
};

TEST_F(BackupBesideOtherProgramsTest, OnAFuseDiskEverySaveCompletesWhateverTheOtherProgramDoes) {
    const QString folder = console->dataPath(QStringLiteral("fuse"));
    QDir().mkpath(folder);
    Fuse2fsMount fuse(folder);
    if (!fuse.skipReason().isEmpty())
        GTEST_SKIP() << fuse.skipReason().toStdString();
    for (const NeighbourCase& neighbour : neighbourCases) {
        SCOPED_TRACE(neighbour.name);
        const QString chosen = fuse.mountPoint() + QLatin1Char('/') + QString::fromUtf8(neighbour.name);
        const QString side = chosen + QStringLiteral(" (links)");
        ASSERT_TRUE(QDir().mkpath(chosen));
        ASSERT_TRUE(QDir().mkpath(side));
        const Outcome outcome = backUpBeside(chosen, neighbour, side, true);
        expectEverySaveCompleted(outcome, neighbour);
        std::printf("fuse2fs, %s: %lld of %d saves completed in %.2f s\n", neighbour.name,
                    qlonglong(outcome.states.count(State::completed)), saveCount, outcome.seconds);
    }
    // The backup folders' descriptors would keep the mount busy.
    executor->releaseBackupFolders();
}

TEST_F(BackupBesideOtherProgramsTest, OnTheLocalDiskEverySaveCompletesWhateverTheOtherProgramDoes) {
    for (const NeighbourCase& neighbour : neighbourCases) {
        SCOPED_TRACE(neighbour.name);
        const QString chosen = console->dataPath(QString::fromUtf8(neighbour.name));
        const QString side = chosen + QStringLiteral(" (links)");
        ASSERT_TRUE(QDir().mkpath(chosen));
        ASSERT_TRUE(QDir().mkpath(side));
        const Outcome outcome = backUpBeside(chosen, neighbour, side, false);
        expectEverySaveCompleted(outcome, neighbour);
        std::printf("local disk, %s: %lld of %d saves completed in %.2f s\n", neighbour.name,
                    qlonglong(outcome.states.count(State::completed)), saveCount, outcome.seconds);
    }
}

} // namespace
} // namespace kestrune::testing
