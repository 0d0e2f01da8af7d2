#include "base/feature_temporary_directory.h"
#include "base/settings_store.h"
#include "testing/local_test_files.h"
#include "testing/scoped_file_size_limit.h"
#include "testing/test_waits.h"
#include "transfer_commands/staged_folder.h"
#include "transfer_commands/testing/downloads_organiser.h"
#include "transfer_commands/testing/hidden_file_appender.h"
#include "transfer_commands/testing/hidden_file_intruder.h"
#include "transfer_commands/testing/paced_transfer_commands.h"
#include "transfers/transfer_journal_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

TEST_F(TransferCommandsTest, DownloadOfOneFileUsesTheSaveDialogAndReplacesTheChosenFile) {
    writeFile(console->consolePath(QStringLiteral("photo.jpg")), pattern(1234));
    connect();
    browser.selected = {console->object(QStringLiteral("photo.jpg"))};
    const QString chosen = console->dataPath(QStringLiteral("mine.jpg"));
    writeFile(chosen, "old");
    fileDialogs.setNextAnswer(chosen);

    commands->downloadSelection();
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(fileDialogs.askedSaveFiles().size(), 1);
    EXPECT_EQ(fileDialogs.askedSaveFiles().first().suggestedName, QStringLiteral("photo.jpg"));
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(verifications(), QList<Verification>{Verification::localBytesVerified});
    EXPECT_EQ(fileContents(chosen), pattern(1234));
    EXPECT_EQ(console->model->noticeMessage(), QStringLiteral("Item saved to this computer"));
}

TEST_F(TransferCommandsTest, DownloadIntoAFolderNeverReplacesAndCopiesFoldersWhole) {
    writeFile(console->consolePath(QStringLiteral("a.txt")), pattern(10));
    writeFile(console->consolePath(QStringLiteral("dir/inner.txt")), pattern(20));
    connect();
    browser.selected = {console->object(QStringLiteral("dir")), console->object(QStringLiteral("a.txt"))};
    const QString folder = console->dataPath(QStringLiteral("out"));
    writeFile(folder + QStringLiteral("/a.txt"), "mine");
    fileDialogs.setNextAnswer(folder);

    commands->downloadSelection();
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(fileDialogs.askedFolders().size(), 1);
    EXPECT_EQ(fileDialogs.askedFolders().first().acceptLabel, QStringLiteral("Save Here"));
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
    // A folder's contents are not checked by size: it claims less than a file.
    EXPECT_EQ(verifications(),
              (QList<Verification>{Verification::deviceAccepted, Verification::localBytesVerified}));
    EXPECT_EQ(fileContents(folder + QStringLiteral("/a.txt")), QByteArray("mine"));
    EXPECT_EQ(fileContents(folder + QStringLiteral("/a (2).txt")), pattern(10));
    EXPECT_EQ(fileContents(folder + QStringLiteral("/dir/inner.txt")), pattern(20));
    EXPECT_EQ(console->model->noticeMessage(), QStringLiteral("Items saved to this computer"));
}

// Another program takes every new download the moment it appears (a downloads organiser, a sync
// tool): it moves the file away, removes it, puts a file of its own in its place, or moves a
// downloaded folder away once its file arrived. Those items once failed as the device's fault ("The
// device returned malformed MTP data: The downloaded file could not be verified on this computer.")
// and offered to download again what had arrived whole. What was written is checked as it was
// written now: each item is delivered, and complete.
TEST_F(TransferCommandsTest, ADownloadAnotherProgramTakesTheMomentItAppearsIsComplete) {
    using Action = DownloadsOrganiser::Action;
    writeFile(console->consolePath(QStringLiteral("photo.jpg")), pattern(300000));
    writeFile(console->consolePath(QStringLiteral("clip.mp4")), pattern(2 << 20));
    writeFile(console->consolePath(QStringLiteral("Album/inner.jpg")), pattern(5000));
    connect();
    const MTPObject photo = console->object(QStringLiteral("photo.jpg"));
    const MTPObject clip = console->object(QStringLiteral("clip.mp4"));
    const MTPObject album = console->object(QStringLiteral("Album"));
    const struct {
        const char* label;
        Action action;
        QList<MTPObject> selected;
        int taken;
        QList<Verification> verifications;
    } rows[] = {
        {"moved away",
         Action::moveAway,
         {photo, clip},
         2,
         {Verification::localBytesVerified, Verification::localBytesVerified}},
        {"removed",
         Action::remove,
         {photo, clip},
         2,
         {Verification::localBytesVerified, Verification::localBytesVerified}},
        {"replaced",
         Action::replace,
         {photo, clip},
         2,
         {Verification::localBytesVerified, Verification::localBytesVerified}},
        {"folder moved away", Action::moveFolderAway, {album}, 1, {Verification::deviceAccepted}},
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const QString out = console->dataPath(QStringLiteral("out-%1").arg(run));
        const QString elsewhere = console->dataPath(QStringLiteral("elsewhere-%1").arg(run));
        ++run;
        ASSERT_TRUE(QDir().mkpath(out));
        {
            const DownloadsOrganiser organiser(out, elsewhere, row.action);
            ASSERT_TRUE(organiser.isWatching());
            browser.selected = row.selected;
            fileDialogs.setNextAnswer(out);
            commands->downloadSelection();
            ASSERT_TRUE(runEnded());
            // The organiser takes each item in its own time, maybe after the run ended.
            ASSERT_TRUE(pumpUntil([&] { return organiser.taken() >= row.taken; }));
            EXPECT_EQ(organiser.taken(), row.taken);
        }
        EXPECT_EQ(console->queueStates(), QList<State>(row.verifications.size(), State::completed));
        EXPECT_EQ(verifications(), row.verifications);
        for (const TransferQueueItem& item : console->engine->transferQueue())
            EXPECT_FALSE(item.error) << item.error.value_or(QString()).toStdString();
        EXPECT_FALSE(console->model->errorMessage()) << "no alert";
        // What the organiser did stands: the downloads are whole where it took them, and its own
        // file is left as it put it.
        switch (row.action) {
        case Action::moveAway:
            EXPECT_EQ(fileContents(elsewhere + QStringLiteral("/photo.jpg")), pattern(300000));
            EXPECT_EQ(fileContents(elsewhere + QStringLiteral("/clip.mp4")), pattern(2 << 20));
            break;
        case Action::remove:
            EXPECT_TRUE(QDir(out).isEmpty());
            break;
        case Action::replace:
            EXPECT_EQ(fileContents(out + QStringLiteral("/photo.jpg")), DownloadsOrganiser::ownBytes());
            EXPECT_EQ(fileContents(out + QStringLiteral("/clip.mp4")), DownloadsOrganiser::ownBytes());
            break;
        case Action::moveFolderAway:
            EXPECT_EQ(fileContents(elsewhere + QStringLiteral("/Album/inner.jpg")), pattern(5000));
            EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/Album")));
            break;
        }
        // Nothing delivered is downloaded again.
        commands->retryFailedTransfers();
        EXPECT_FALSE(console->engine->isTransferring());
        EXPECT_FALSE(console->model->hasOperationTask());
        console->engine->dismissTransferQueue();
    }
}

// A folder's row counts the bytes of its files, not the size the device gives the folder object.
TEST_F(TransferCommandsTest, AFolderDownloadCountsTheBytesOfItsFiles) {
    writeFile(console->consolePath(QStringLiteral("DBI/one.bin")), pattern(150000));
    writeFile(console->consolePath(QStringLiteral("DBI/sub/two.bin")), pattern(116000));
    writeFile(console->consolePath(QStringLiteral("DBI/sub/three.bin")), pattern(1000));
    connect();
    browser.selected = {console->object(QStringLiteral("DBI"))};
    fileDialogs.setNextAnswer(console->dataPath(QStringLiteral("out")));
    QDir().mkpath(console->dataPath(QStringLiteral("out")));
    QList<quint64> totals;
    QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, [&] {
        if (!console->engine->transferQueue().isEmpty())
            totals.append(console->engine->transferQueue().first().total);
    });

    commands->downloadSelection();
    ASSERT_TRUE(runEnded());
    const TransferQueueItem folder = console->engine->transferQueue().first();
    EXPECT_EQ(folder.state, State::completed);
    EXPECT_EQ(folder.completed, 267000u);
    EXPECT_EQ(folder.total, 267000u);
    // The count only grows: it never showed the folder object's own size as the whole.
    EXPECT_EQ(totals.first(), 0u);
    EXPECT_TRUE(std::is_sorted(totals.cbegin(), totals.cend()));
    const TransferHistoryEntry entry = console->history->entries().first();
    EXPECT_EQ(entry.expectedBytes, 267000u);
    EXPECT_EQ(entry.direction, TransferHistoryEntry::Direction::download);
}

TEST_F(TransferCommandsTest, DismissedDialogsAndAnEmptySelectionQueueNothing) {
    writeFile(console->consolePath(QStringLiteral("a.txt")), pattern(10));
    connect();
    commands->downloadSelection();
    EXPECT_TRUE(fileDialogs.askedSaveFiles().isEmpty());
    browser.selected = {console->object(QStringLiteral("a.txt"))};
    fileDialogs.setNextAnswer(std::nullopt);
    commands->downloadSelection();
    EXPECT_EQ(fileDialogs.askedSaveFiles().size(), 1);
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
    EXPECT_FALSE(console->model->operationToken().has_value());
}

TEST_F(TransferCommandsTest, DownloadStopsAtAStaleHandleAndLeavesTheRestWaitingForRecovery) {
    writeFile(console->consolePath(QStringLiteral("a.txt")), pattern(10));
    writeFile(console->consolePath(QStringLiteral("b.txt")), pattern(11));
    connect();
    browser.selected = {vanished(console->object(QStringLiteral("a.txt"))),
                        console->object(QStringLiteral("b.txt"))};
    fileDialogs.setNextAnswer(console->dataPath(QStringLiteral("out")));
    commands->downloadSelection();
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(states().size(), 2);
    EXPECT_EQ(states().first(), State::interrupted);
    EXPECT_EQ(verifications().first(), Verification::unknownOutcome);
    EXPECT_NE(states().at(1), State::completed);
    EXPECT_FALSE(QFileInfo::exists(console->dataPath(QStringLiteral("out/b.txt"))));
}

TEST_F(TransferCommandsTest, AFullDiskFailsTheDownloadButKeepsTheConnection) {
    writeFile(console->consolePath(QStringLiteral("big.bin")), pattern(3 * 1048576));
    writeFile(console->consolePath(QStringLiteral("small.bin")), pattern(5));
    connect();
    const std::optional<SessionLease> lease = console->controller->capturedLease();
    ASSERT_TRUE(lease);
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    browser.selected = {console->object(QStringLiteral("big.bin")),
                        console->object(QStringLiteral("small.bin"))};
    fileDialogs.setNextAnswer(console->dataPath(QStringLiteral("out")));
    {
        // A local write past 1 MiB fails, as on a full disk.
        const ScopedFileSizeLimit limit(1048576 + 100);
        commands->downloadSelection();
        ASSERT_TRUE(runEnded());
    }
    ASSERT_EQ(states().size(), 2);
    EXPECT_EQ(states().first(), State::failed) << "a local failure, not an interrupted transfer";
    const std::optional<QString> error = console->engine->transferQueue().first().error;
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral("Could not write “") +
                                  console->dataPath(QStringLiteral("out/big.bin"))))
        << error->toStdString();
    EXPECT_FALSE(QFileInfo::exists(console->dataPath(QStringLiteral("out/big.bin"))));
    // The same session stays connected and answers.
    settle();
    EXPECT_TRUE(console->controller->isCurrent(*lease));
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(console->session(), session);
    EXPECT_EQ(console->object(QStringLiteral("small.bin")).name, QStringLiteral("small.bin"));
}

TEST_F(TransferCommandsTest, StagedExportTakesTheWholeListingIntoAPrivateFolderAndRevealsIt) {
    writeFile(console->consolePath(QStringLiteral("one.txt")), pattern(3));
    writeFile(console->consolePath(QStringLiteral("two.txt")), pattern(4));
    connect();
    browser.listed = {console->object(QStringLiteral("one.txt")), console->object(QStringLiteral("two.txt"))};
    fileDialogs.setRevealResult(true);

    commands->stageSelection();
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(fileDialogs.revealed().size(), 1);
    const QStringList paths = fileDialogs.revealed().first();
    ASSERT_EQ(paths.size(), 2);
    EXPECT_EQ(fileContents(paths.at(1)), pattern(4));
    const QFileInfo folder(QFileInfo(paths.first()).path());
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    EXPECT_EQ(console->model->noticeMessage(), QStringLiteral("Items are ready to share"));

    // Handed over: another run's start-up clean-up leaves it, however old, while these commands live.
    const QString root = console->dataPath(QStringLiteral("tmp"));
    TransferCommands::removeStaleStagedFolders(root, QDateTime::currentDateTimeUtc().addSecs(23 * 3600));
    EXPECT_TRUE(folder.exists());
    TransferCommands::removeStaleStagedFolders(root, QDateTime::currentDateTimeUtc().addSecs(25 * 3600));
    EXPECT_TRUE(folder.exists());
    EXPECT_EQ(fileContents(paths.at(0)), pattern(3));
    // The copies go with the commands (the application's end).
    commands.reset();
    EXPECT_FALSE(QFileInfo::exists(folder.absoluteFilePath()));
}

TEST_F(TransferCommandsTest, TheStartUpCleanUpRemovesStagedFoldersNoRunningProcessHolds) {
    // A crashed run's folders are unheld: removed at once, whatever their age or content.
    const QString root = console->dataPath(QStringLiteral("tmp"));
    const QString feature = root + QStringLiteral("/Finder Bridge");
    writeFile(feature + QStringLiteral("/A/clip.mp4"), pattern(100));
    writeFile(feature + QStringLiteral("/B/deep/er/x.txt"), pattern(1));
    ASSERT_TRUE(QDir().mkpath(feature + QStringLiteral("/empty")));
    // Held folders stay, also one whose name looks like the others.
    const std::unique_ptr<StagedFolder> held = StagedFolder::create(feature, QStringLiteral("C"));
    writeFile(held->path() + QStringLiteral("/kept.txt"), pattern(2));
    // A link in the feature folder is never followed.
    const QString outside = console->dataPath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/mine.txt"), pattern(3));
    ASSERT_TRUE(QFile::link(outside, feature + QStringLiteral("/link")));

    TransferCommands::removeStaleStagedFolders(root, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(QDir(feature).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              (QStringList{QStringLiteral("C"), QStringLiteral("link")}));
    EXPECT_EQ(fileContents(held->path() + QStringLiteral("/kept.txt")), pattern(2));
    EXPECT_EQ(fileContents(outside + QStringLiteral("/mine.txt")), pattern(3));
    // Nothing to clean, or no feature folder at all, is no failure.
    TransferCommands::removeStaleStagedFolders(console->dataPath(QStringLiteral("none")),
                                               QDateTime::currentDateTimeUtc());
}

TEST_F(TransferCommandsTest, TheCleanUpsTakeOnlyAnAbsoluteRoot) {
    // An empty or relative root would name the current folder: nothing there is touched.
    const QString work = console->dataPath(QStringLiteral("work"));
    writeFile(work + QStringLiteral("/Finder Bridge/A/a.txt"), pattern(1));
    writeFile(work + QStringLiteral("/Own/B/b.txt"), pattern(1));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(30);
    for (const QString& root : {QString(), QStringLiteral("."), QStringLiteral("Own/..")}) {
        TransferCommands::removeStaleStagedFolders(root, later);
        removeStaleFeatureTemporaryDirectories(root, later);
    }
    StagedFolder::removeUnheld(QString(), later, std::chrono::seconds(0));
    ASSERT_TRUE(QDir::setCurrent(before));
    EXPECT_EQ(fileContents(work + QStringLiteral("/Finder Bridge/A/a.txt")), pattern(1));
    EXPECT_EQ(fileContents(work + QStringLiteral("/Own/B/b.txt")), pattern(1));
}

TEST_F(TransferCommandsTest, TheCleanUpAtTheDefaultRootAlsoEmptiesTheFormerRuntimeStaging) {
    const QString cache = console->dataPath(QStringLiteral("cache"));
    const QString runtime = console->dataPath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // The process environment is what the default root reads; put back as it was.
    struct Restore {
        const char* name;
        std::optional<QByteArray> value;
        ~Restore() { value ? qputenv(name, *value) : qunsetenv(name); }
    };
    const auto saved = [](const char* name) {
        return Restore{name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt};
    };
    const Restore restoreCache = saved("XDG_CACHE_HOME");
    const Restore restoreRuntime = saved("XDG_RUNTIME_DIR");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    ASSERT_EQ(TransferCommands::defaultTemporaryRoot(), cache + QStringLiteral("/Kestrune/tmp"));
    writeFile(runtime + QStringLiteral("/Kestrune/Finder Bridge/old/clip.mp4"), pattern(10));
    writeFile(runtime + QStringLiteral("/Kestrune/agent.sock"), "socket stand-in");
    writeFile(cache + QStringLiteral("/Kestrune/tmp/Finder Bridge/crashed/a.txt"), pattern(1));

    // Another root (a test's, a configured one) leaves the runtime folder alone.
    TransferCommands::removeStaleStagedFolders(console->dataPath(QStringLiteral("tmp")),
                                               QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(QFileInfo::exists(runtime + QStringLiteral("/Kestrune/Finder Bridge/old/clip.mp4")));

    TransferCommands::removeStaleStagedFolders(TransferCommands::defaultTemporaryRoot(),
                                               QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("/Kestrune/Finder Bridge/old")));
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/Kestrune/tmp/Finder Bridge/crashed")));
    EXPECT_EQ(fileContents(runtime + QStringLiteral("/Kestrune/agent.sock")), QByteArray("socket stand-in"));
}

TEST_F(TransferCommandsTest, AStagedFolderIsFreshPrivateAndGoneWhenReleased) {
    const QString feature = console->dataPath(QStringLiteral("feature"));
    ASSERT_TRUE(QDir().mkpath(feature));
    std::unique_ptr<StagedFolder> folder = StagedFolder::create(feature, QStringLiteral("X"));
    EXPECT_EQ(
        QFileInfo(folder->path()).permissions() &
            (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther | QFile::WriteGroup | QFile::WriteOther),
        QFile::Permissions());
    // Never one that exists: it might be another export's.
    EXPECT_THROW(StagedFolder::create(feature, QStringLiteral("X")), FileSystemError);
    EXPECT_TRUE(QFileInfo(folder->path()).isDir());
    writeFile(folder->path() + QStringLiteral("/a/b.txt"), pattern(4));
    const QString path = folder->path();
    folder.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(TransferCommandsTest, StagedExportOffersWhatArrivedBeforeItsSessionClosed) {
    writeFile(console->consolePath(QStringLiteral("one.txt")), pattern(3));
    writeFile(console->consolePath(QStringLiteral("two.txt")), pattern(4));
    connect();
    const MTPObject one = console->object(QStringLiteral("one.txt"));
    // A read of a handle the device no longer knows leaves the simulated session closed.
    browser.selected = {one, one, vanished(one)};
    fileDialogs.setRevealResult(true);
    commands->stageSelection();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed, State::interrupted}));
    ASSERT_EQ(fileDialogs.revealed().size(), 1);
    ASSERT_EQ(fileDialogs.revealed().first().size(), 2);
    EXPECT_EQ(QFileInfo(fileDialogs.revealed().first().at(1)).fileName(), QStringLiteral("one (2).txt"));
    EXPECT_EQ(fileContents(fileDialogs.revealed().first().at(1)), pattern(3));
    // The dead session is dropped for a fresh connection.
    EXPECT_TRUE(pumpUntil([&] { return !console->controller->capturedLease().has_value(); }));
}

TEST_F(TransferCommandsTest, StagedExportWithNothingArrivedSaysSoAndRevealsNothing) {
    writeFile(console->consolePath(QStringLiteral("one.txt")), pattern(3));
    connect();
    browser.selected = {vanished(console->object(QStringLiteral("one.txt")))};
    fileDialogs.setRevealResult(true);
    commands->stageSelection();
    ASSERT_TRUE(runEnded());
    EXPECT_TRUE(fileDialogs.revealed().isEmpty());
    EXPECT_EQ(console->model->errorMessage(), std::optional(QStringLiteral("No items could be shared.")));
    // Nothing was handed over: the per-use folder went with the export.
    EXPECT_TRUE(pumpUntil([&] {
        return QDir(console->dataPath(QStringLiteral("tmp/Finder Bridge")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }));
}

TEST_F(TransferCommandsTest, StagedCopiesThatNobodyCouldShowAreRemoved) {
    writeFile(console->consolePath(QStringLiteral("one.txt")), pattern(3));
    connect();
    browser.selected = {console->object(QStringLiteral("one.txt"))};
    fileDialogs.setRevealResult(false);
    commands->stageSelection();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(console->model->errorMessage(),
              std::optional(QStringLiteral("Could not show the shared items.")));
    EXPECT_TRUE(pumpUntil([&] {
        return QDir(console->dataPath(QStringLiteral("tmp/Finder Bridge")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }));
}

// The transfer card's cancel, for a folder and a file queued together, lands while the folder's
// film is a second into a four-second chunk: the device's side stops inside the read, no byte of
// the film crosses after the stop, the film's item ends interrupted and the waiting file
// cancelled, and the session goes on.
TEST_F(PacedTransferCommandsTest, CancelStopsADownloadInsideItsChunkAndKeepsTheSession) {
    browser.selected = {console->object(QStringLiteral("Films")),
                        console->object(QStringLiteral("notes.txt"))};
    const QString out = console->dataPath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    fileDialogs.setNextAnswer(out);
    commands->downloadSelection();
    waitInTheMiddleOfAChunk();
    const quint64 readBeforeStop = counter->bytesRead();

    console->engine->cancelTransfer();
    ASSERT_TRUE(runEnded()) << "the stop waits for the rest of the chunk";
    EXPECT_EQ(counter->bytesRead(), readBeforeStop) << "nothing more of the film crossed";
    EXPECT_EQ(states(), (QList<State>{State::interrupted, State::cancelled}));
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Download cancelled")));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/notes.txt")));
    EXPECT_TRUE(QDir(out + QStringLiteral("/Films")).isEmpty()) << "nothing half-written stays";
    expectTheSameSessionWithoutAnAlert();
}

// The folder chosen for a download is removed while the file is on its way into it. The item once
// failed naming the hidden file being written and the step that found it gone ("Could not restrict
// access to “…/out/.kestrune-…”"); it names the folder now, in the user's language, and the run ends
// with the card open on the failed item and a notice that it needs attention, on the same session.
// It ends at once, inside the chunk under way, the link's clock standing still: nothing more of the
// film crosses (once the rest of that chunk did, 3 s of the link and 6 MiB, and before that the
// whole film, into a file without a name).
TEST_F(PacedTransferCommandsTest, AFolderRemovedDuringADownloadIsNamedInTheItemsError) {
    const struct {
        const char* language;
        const char* error;
    } rows[] = {
        {"en", "The destination folder “%1” no longer exists. It was moved or deleted while the download was "
               "running."},
        {"ru", "Папки назначения «%1» больше нет. Её переместили или удалили во время скачивания."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        auto interface = SettingsStore::inMemory();
        interface->setValue(QStringLiteral("language"), QString::fromLatin1(row.language));
        setInterfaceSettingsStore(interface);
        browser.selected = {
            console->object(QStringLiteral("film.bin"), console->object(QStringLiteral("Films")).id)};
        const QString out = console->dataPath(QStringLiteral("out-") + QLatin1String(row.language));
        ASSERT_TRUE(QDir().mkpath(out));
        fileDialogs.setNextAnswer(out + QStringLiteral("/film.bin"));
        commands->downloadSelection();
        waitInTheMiddleOfAChunk();
        const quint64 readBeforeRemoval = counter->bytesRead();
        ASSERT_TRUE(QDir(out).removeRecursively());
        const auto ended = [&] {
            return !console->engine->isTransferring() && !console->model->hasOperationTask();
        };
        // Up to a bound only a fault reaches; past it the link moves, to tell how much crossed.
        QDeadlineTimer bound(std::chrono::seconds(10));
        while (!ended() && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        EXPECT_TRUE(ended()) << "the item ends with the link standing still";
        ASSERT_TRUE(pumpUntil([&] {
            if (link->waiting())
                link->advance(std::chrono::milliseconds(250));
            return ended();
        }));

        const TransferQueueItem item = console->engine->transferQueue().last();
        EXPECT_EQ(item.state, State::failed);
        EXPECT_EQ(item.error.value_or(QString()).toStdString(),
                  QString::fromUtf8(row.error).arg(out).toStdString());
        EXPECT_EQ(counter->bytesRead() - readBeforeRemoval, 0u) << "bytes of the film after the removal";
        EXPECT_FALSE(QFileInfo::exists(out)) << "the folder is not made anew";
        EXPECT_TRUE(console->engine->isTransferSummaryExpanded()) << "the card shows the failed item";
        EXPECT_EQ(console->model->noticeMessage(), console->engine->attentionNotice(0, 1));
        expectTheSameSessionWithoutAnAlert();
        console->engine->dismissTransferQueue();
    }
    useEnglishInterface();
}

// A download that fails its check after the last byte: another program writes into its hidden file
// while the film is on its way, past where the film ends, so the file as written does not hold what
// arrived. The check once came only after the file
// had taken the chosen name: the file stayed there (over the user's own file, when they chose to
// replace it), and Retry then failed "The selected destination changed before the download
// started." for as long as it stood. Now the check comes before the name: nothing of the download
// is left, the chosen name holds what it held, and Retry downloads the film whole.
TEST_F(PacedTransferCommandsTest, ADownloadThatFailsItsCheckLeavesTheChosenNameAndRetryDownloadsItAgain) {
    const struct {
        const char* label;
        // What stood at the chosen name (nothing: none).
        const char* before;
    } rows[] = {{"a new name", nullptr}, {"the user's own file, replaced", "mine"}};
    const auto driveToTheEnd = [&] {
        return pumpUntil([&] {
            if (link->waiting())
                link->advance(std::chrono::seconds(1));
            return !console->engine->isTransferring() && !console->model->hasOperationTask();
        });
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const QString out = console->dataPath(QStringLiteral("checked-%1").arg(run++));
        ASSERT_TRUE(QDir().mkpath(out));
        const QString chosen = out + QStringLiteral("/film.bin");
        if (row.before)
            writeFile(chosen, row.before);
        browser.selected = {
            console->object(QStringLiteral("film.bin"), console->object(QStringLiteral("Films")).id)};
        fileDialogs.setNextAnswer(chosen);
        {
            const HiddenFileIntruder intruder(out, HiddenFileIntruder::Action::writeInto);
            ASSERT_TRUE(intruder.isWatching());
            commands->downloadSelection();
            // The link stands still until the other program wrote.
            ASSERT_TRUE(pumpUntil([&] { return intruder.acted() == 1; }));
            ASSERT_TRUE(driveToTheEnd());
        }
        ASSERT_EQ(states(), QList<State>{State::failed});
        EXPECT_EQ(console->engine->transferQueue().first().error.value_or(QString()).toStdString(),
                  "The downloaded file could not be verified on this computer.");
        if (row.before)
            EXPECT_EQ(fileContents(chosen), QByteArray(row.before)) << "the user's file stays";
        else
            EXPECT_FALSE(QFileInfo::exists(chosen)) << "nothing under the chosen name";
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList(row.before ? QStringList{QStringLiteral("film.bin")} : QStringList{}))
            << "no hidden file stays";

        // The retry runs the same item again, over what the user chose, and now nothing writes into it.
        commands->retryFailedTransfers();
        ASSERT_TRUE(driveToTheEnd());
        EXPECT_EQ(states(), QList<State>{State::completed});
        EXPECT_EQ(verifications(), QList<Verification>{Verification::localBytesVerified});
        for (const TransferQueueItem& item : console->engine->transferQueue())
            EXPECT_FALSE(item.error) << item.error.value_or(QString()).toStdString();
        EXPECT_EQ(fileContents(chosen), pattern(12 << 20));
        expectTheSameSessionWithoutAnAlert();
        console->engine->dismissTransferQueue();
    }
}

// Another program swaps the folder a download goes into for a new one of the same name the moment
// the download's hidden file appears in it: a file's folder chosen in the save dialog, or a folder
// download's own folder. The item once failed naming the file and a system error that says nothing
// of what happened ("Could not save “…/film.bin”. No such file or folder."): a folder stands at the
// name, so nothing looked gone. It names the folder that went now, and says it was replaced (or,
// when the download failed between the other program's two steps, that it was gone).
TEST_F(PacedTransferCommandsTest, AFolderSwappedDuringADownloadIsNamedInTheItemsError) {
    const struct {
        const char* label;
        bool folderDownload;
    } rows[] = {{"a file into the chosen folder", false}, {"a folder download's own folder", true}};
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const QString out = console->dataPath(QStringLiteral("swapped-%1").arg(run));
        const QString elsewhere = console->dataPath(QStringLiteral("moved-%1").arg(run));
        ++run;
        ASSERT_TRUE(QDir().mkpath(out));
        const QString swapped = row.folderDownload ? out + QStringLiteral("/Films") : out;
        if (row.folderDownload) {
            browser.selected = {console->object(QStringLiteral("Films"))};
            fileDialogs.setNextAnswer(out);
        } else {
            browser.selected = {
                console->object(QStringLiteral("film.bin"), console->object(QStringLiteral("Films")).id)};
            fileDialogs.setNextAnswer(out + QStringLiteral("/film.bin"));
        }
        {
            const HiddenFileIntruder intruder(out, HiddenFileIntruder::Action::swapFolder, elsewhere);
            ASSERT_TRUE(intruder.isWatching());
            commands->downloadSelection();
            ASSERT_TRUE(pumpUntil([&] { return intruder.acted() == 1; }));
            ASSERT_TRUE(pumpUntil([&] {
                if (link->waiting())
                    link->advance(std::chrono::milliseconds(250));
                return !console->engine->isTransferring() && !console->model->hasOperationTask();
            }));
        }
        const TransferQueueItem item = console->engine->transferQueue().first();
        EXPECT_EQ(item.state, State::failed);
        const QStringList texts{
            QStringLiteral(
                "The destination folder “%1” was replaced by another folder while the download was "
                "running.")
                .arg(swapped),
            QStringLiteral("The destination folder “%1” no longer exists. It was moved or deleted while the "
                           "download was running.")
                .arg(swapped)};
        EXPECT_TRUE(texts.contains(item.error.value_or(QString())))
            << item.error.value_or(QString()).toStdString();
        EXPECT_TRUE(QDir(swapped).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << "nothing goes into the folder now under the name";
        EXPECT_TRUE(QDir(elsewhere + QLatin1Char('/') + QDir(swapped).dirName())
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << "nothing half-written stays in the one moved away";
        expectTheSameSessionWithoutAnAlert();
        console->engine->dismissTransferQueue();
    }
}

// Another program keeps appending to a download's hidden file every 20 ms from the moment it appears,
// and the worker is held after the file's last check, before it takes its name, until the other
// program has appended once more. The check once read the size before the sync and before the name:
// the item was "Completed" and the name held the film with the other program's lines after it (over
// the user's own file, when they chose to replace it). Now the file is looked at again through its
// own descriptor once named: the item fails "could not be verified", and the name holds either what
// it held (a line that came before the last check) or the download's own file as it stands, which
// the item's Retry replaces: it completes with the film's bytes alone, verified.
TEST_F(PacedTransferCommandsTest, ADownloadAnotherProgramKeepsAppendingToIsNeverCompletedAndRetryReplacesIt) {
    const struct {
        const char* label;
        // What stood at the chosen name (nothing: none).
        const char* before;
    } rows[] = {{"a new name", nullptr}, {"the user's own file, replaced", "mine"}};
    const auto driveToTheEnd = [&] {
        return pumpUntil([&] {
            if (link->waiting())
                link->advance(std::chrono::seconds(1));
            return !console->engine->isTransferring() && !console->model->hasOperationTask();
        });
    };
    const QByteArray film = pattern(12 << 20);
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const QString out = console->dataPath(QStringLiteral("appended-%1").arg(run++));
        ASSERT_TRUE(QDir().mkpath(out));
        const QString chosen = out + QStringLiteral("/film.bin");
        if (row.before)
            writeFile(chosen, row.before);
        browser.selected = {
            console->object(QStringLiteral("film.bin"), console->object(QStringLiteral("Films")).id)};
        fileDialogs.setNextAnswer(chosen);
        {
            const HiddenFileAppender appender(out);
            // The film's response is read after the last check of its file, before the name.
            std::atomic<bool> armed = false;
            std::atomic<bool> held = false;
            counter->setCommandHook(
                [&](quint16 operation) { armed = operation == quint16(MTPOperation::getObject); });
            counter->setReadHook([&](const QByteArray& bytes) {
                if (bytes.size() != 12 || qFromLittleEndian<quint16>(bytes.constData() + 4) != 3 ||
                    !armed.exchange(false))
                    return;
                const WaitingFor waiting("another append");
                const int seen = appender.appended();
                const QDeadlineTimer bound(std::chrono::seconds(10));
                while (appender.appended() == seen && !bound.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                held = appender.appended() > seen;
            });
            commands->downloadSelection();
            ASSERT_TRUE(driveToTheEnd());
            counter->setCommandHook({});
            counter->setReadHook({});
            EXPECT_TRUE(held) << "the other program appended while the worker was held";
        }
        ASSERT_EQ(states(), QList<State>{State::failed});
        EXPECT_EQ(console->engine->transferQueue().first().error.value_or(QString()).toStdString(),
                  "The downloaded file could not be verified on this computer.");
        EXPECT_EQ(
            QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList(QFileInfo::exists(chosen) ? QStringList{QStringLiteral("film.bin")} : QStringList{}))
            << "no hidden file stays";
        const QByteArray left = fileContents(chosen);
        if (left != QByteArray(row.before)) {
            EXPECT_TRUE(left.startsWith(film)) << "the download's own file";
            EXPECT_GT(left.size(), film.size());
            EXPECT_EQ(left.mid(film.size()).replace(HiddenFileAppender::line(), QByteArray()), QByteArray());
            // The journal knows it too, for a retry after a restart.
            const TransferJournalRecord* record = console->engine->transferJournalStore().findRecord(
                console->engine->transferQueue().first().id);
            ASSERT_TRUE(record);
            EXPECT_TRUE(record->request.replaceExisting);
            EXPECT_TRUE(record->request.localFingerprint.matchesCurrentItem(chosen));
        }

        commands->retryFailedTransfers();
        ASSERT_TRUE(driveToTheEnd());
        EXPECT_EQ(states(), QList<State>{State::completed});
        EXPECT_EQ(verifications(), QList<Verification>{Verification::localBytesVerified});
        for (const TransferQueueItem& item : console->engine->transferQueue())
            EXPECT_FALSE(item.error) << item.error.value_or(QString()).toStdString();
        EXPECT_EQ(fileContents(chosen), film);
        expectTheSameSessionWithoutAnAlert();
        console->engine->dismissTransferQueue();
    }
}

// A Share cancelled in the middle of a chunk ends quietly (nothing arrived, so nothing is offered,
// and that is no failure), and the next Share runs on the same session at once.
TEST_F(PacedTransferCommandsTest, ACancelledShareRaisesNoAlertAndTheNextShareWorks) {
    fileDialogs.setRevealResult(true);
    browser.selected = {
        console->object(QStringLiteral("film.bin"), console->object(QStringLiteral("Films")).id)};
    commands->stageSelection();
    waitInTheMiddleOfAChunk();
    const quint64 readBeforeStop = counter->bytesRead();

    console->engine->cancelTransfer();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(counter->bytesRead(), readBeforeStop);
    EXPECT_EQ(states(), QList<State>{State::interrupted});
    EXPECT_TRUE(fileDialogs.revealed().isEmpty());
    expectTheSameSessionWithoutAnAlert();

    browser.selected = {console->object(QStringLiteral("notes.txt"))};
    commands->stageSelection();
    ASSERT_TRUE(pumpUntil([&] { return link->waiting(); }));
    link->advance(std::chrono::seconds(1));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states().last(), State::completed);
    ASSERT_EQ(fileDialogs.revealed().size(), 1);
    EXPECT_EQ(fileContents(fileDialogs.revealed().first().first()), pattern(10));
    EXPECT_FALSE(console->model->errorMessage());
    EXPECT_EQ(console->session(), session);
}

} // namespace
} // namespace kestrune::testing
