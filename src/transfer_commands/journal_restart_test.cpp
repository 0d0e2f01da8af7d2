#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "connection/device_connectors.h"
#include "connection/run_on_device.h"
#include "dialogs/file_dialogs.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "testing/local_test_files.h"
#include "testing/stalling_link.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_commands/testing/next_launch.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_queue_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;

TEST(JournalRestart, AnUploadCutShortByACrashIsRestoredAndARetryCompletesIt) {
    useEnglishInterface();
    const QByteArray bytes = pattern(300000);
    auto link = std::make_shared<StallingLink>(2);
    EngineConsole::Options options;
    options.pacer = link;
    EngineConsole first(std::move(options));
    const QString source = first.dataPath(QStringLiteral("up/game.nsp"));
    writeFile(source, bytes);
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(startRun(*first.engine, {uploadRequest(first, source)}, AppModel::OperationKind::mutate,
                         first.lease(), first.session()));
    ASSERT_TRUE(pumpUntil([&] { return link->stalled(); }));
    ASSERT_EQ(first.engine->transferQueue().first().state, State::transferring);

    // The crash: what the journal and the console hold at this moment is all that remains. The
    // console keeps the part it received under its hidden name.
    const QString journalPath = first.dataPath(QStringLiteral("transfer-journal.json"));
    const QByteArray journalled = fileContents(journalPath);
    QStringList hidden = folderEntries(first.console.path());
    hidden.removeIf([](const QString& name) { return !name.startsWith(QLatin1String(".kestrune-")); });
    ASSERT_EQ(hidden.size(), 1);
    const QString partialPath = first.consolePath(hidden.first());
    const QByteArray partial = fileContents(partialPath);
    ASSERT_GT(partial.size(), 0);
    ASSERT_LT(partial.size(), bytes.size());
    first.stop();
    writeFile(journalPath, journalled);
    writeFile(partialPath, partial);

    NextLaunch next(first.console.path(), first.data.path());
    next.restoration->restoreQueue();
    ASSERT_EQ(next.engine->transferQueue().size(), 1);
    const TransferQueueItem restored = next.engine->transferQueue().first();
    EXPECT_EQ(restored.name, QStringLiteral("game.nsp"));
    EXPECT_EQ(restored.state, State::interrupted);
    EXPECT_TRUE(next.engine->isTransferQueuePresented());
    ASSERT_EQ(next.model->reliabilityWarnings().size(), 1);
    EXPECT_EQ(next.model->reliabilityWarnings().first().title,
              QStringLiteral("Interrupted transfer recovered"));
    EXPECT_TRUE(next.engine->transferRequests().isEmpty());

    next.controller->connect(simulatorDeviceDescriptor(), false);
    ASSERT_TRUE(
        pumpUntil([&] { return next.controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }));
    ASSERT_TRUE(finish(next.restoration->restoreRequests(*next.controller->capturedLease())));
    ASSERT_TRUE(next.engine->transferRequests().contains(restored.id));
    EXPECT_FALSE(QFile::exists(partialPath));

    next.commands->retryFailedTransfers();
    ASSERT_TRUE(pumpUntil([&] { return !next.engine->isTransferring() && !next.model->hasOperationTask(); }));
    EXPECT_EQ(next.engine->transferQueue().first().state, State::completed);
    EXPECT_EQ(fileContents(first.consolePath(QStringLiteral("game.nsp"))), bytes);
    EXPECT_EQ(next.journal->findRecord(restored.id)->state, QStringLiteral("completed"));
    // Nothing interrupted is left: the card that announced it is gone.
    EXPECT_TRUE(next.model->reliabilityWarnings().isEmpty());
}

// The hidden names this application gives anywhere below a folder, as paths relative to it.
QStringList hiddenBelow(const QString& root) {
    QStringList found;
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (entries.fileName().contains(QLatin1String(".kestrune-")))
            found.append(QDir(root).relativeFilePath(path));
    }
    return found;
}

TEST(JournalRestart, ADownloadCutShortByACrashLeavesNoPartialFileAfterRestoration) {
    useEnglishInterface();
    const QByteArray bytes = pattern(300000);
    auto link = std::make_shared<StallingLink>(2);
    EngineConsole::Options options;
    options.pacer = link;
    EngineConsole first(std::move(options));
    writeFile(first.consolePath(QStringLiteral("clip.mp4")), bytes);
    ASSERT_TRUE(first.connect());
    const QString destination = first.dataPath(QStringLiteral("down/clip.mp4"));
    QDir().mkpath(first.dataPath(QStringLiteral("down")));
    ASSERT_TRUE(startRun(*first.engine,
                         {downloadRequest(first, first.object(QStringLiteral("clip.mp4")), destination)},
                         AppModel::OperationKind::exportFiles, first.lease(), first.session()));
    ASSERT_TRUE(pumpUntil([&] { return link->stalled(); }));

    // The crash: the partial file stays where the download was writing it.
    const QString journalPath = first.dataPath(QStringLiteral("transfer-journal.json"));
    const QByteArray journalled = fileContents(journalPath);
    ASSERT_TRUE(pumpUntil([&] { return hiddenBelow(first.dataPath(QStringLiteral("down"))).size() == 1; }));
    const QString partialPath =
        first.dataPath(QStringLiteral("down/") + hiddenBelow(first.dataPath(QStringLiteral("down"))).first());
    first.stop();
    writeFile(journalPath, journalled);
    writeFile(partialPath, bytes.left(1000));

    NextLaunch next(first.console.path(), first.data.path());
    next.restoration->restoreQueue();
    ASSERT_EQ(next.engine->transferQueue().size(), 1);
    EXPECT_EQ(next.engine->transferQueue().first().state, State::interrupted);
    EXPECT_THAT(hiddenBelow(first.dataPath(QStringLiteral("down"))), ::testing::IsEmpty());

    next.controller->connect(simulatorDeviceDescriptor(), false);
    ASSERT_TRUE(
        pumpUntil([&] { return next.controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }));
    ASSERT_TRUE(finish(next.restoration->restoreRequests(*next.controller->capturedLease())));
    next.commands->retryFailedTransfers();
    ASSERT_TRUE(pumpUntil([&] { return !next.engine->isTransferring() && !next.model->hasOperationTask(); }));
    EXPECT_EQ(next.engine->transferQueue().first().state, State::completed);
    EXPECT_EQ(fileContents(destination), bytes);
    EXPECT_THAT(hiddenBelow(first.dataPath(QStringLiteral("down"))), ::testing::IsEmpty());
}

TEST(JournalRestart, AFolderUploadCutShortByACrashLeavesNothingHiddenAndARetryCompletesIt) {
    useEnglishInterface();
    const QByteArray bytes = pattern(300000);
    auto link = std::make_shared<StallingLink>(3);
    EngineConsole::Options options;
    options.pacer = link;
    EngineConsole first(std::move(options));
    const QString folder = first.dataPath(QStringLiteral("up/Pack"));
    writeFile(folder + QStringLiteral("/a/one.bin"), bytes);
    writeFile(folder + QStringLiteral("/a/two.bin"), bytes);
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(startRun(*first.engine, {uploadRequest(first, folder)}, AppModel::OperationKind::mutate,
                         first.lease(), first.session()));
    ASSERT_TRUE(pumpUntil([&] { return link->stalled(); }));

    const QString journalPath = first.dataPath(QStringLiteral("transfer-journal.json"));
    const QByteArray journalled = fileContents(journalPath);
    const QStringList hidden = hiddenBelow(first.console.path());
    ASSERT_EQ(hidden.size(), 1);
    ASSERT_TRUE(hidden.first().startsWith(QLatin1String("Pack/a/")));
    const QString partialPath = first.consolePath(hidden.first());
    const QByteArray partial = fileContents(partialPath);
    first.stop();
    writeFile(journalPath, journalled);
    writeFile(partialPath, partial);

    NextLaunch next(first.console.path(), first.data.path());
    next.restoration->restoreQueue();
    ASSERT_EQ(next.engine->transferQueue().size(), 1);
    const QUuid id = next.engine->transferQueue().first().id;
    next.controller->connect(simulatorDeviceDescriptor(), false);
    ASSERT_TRUE(
        pumpUntil([&] { return next.controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }));
    ASSERT_TRUE(finish(next.restoration->restoreRequests(*next.controller->capturedLease())));
    EXPECT_THAT(hiddenBelow(first.console.path()), ::testing::IsEmpty());
    ASSERT_TRUE(next.engine->transferRequests().contains(id));

    next.commands->retryFailedTransfers();
    ASSERT_TRUE(pumpUntil([&] { return !next.engine->isTransferring() && !next.model->hasOperationTask(); }));
    EXPECT_EQ(next.engine->transferQueue().first().state, State::completed);
    EXPECT_EQ(fileContents(first.consolePath(QStringLiteral("Pack/a/one.bin"))), bytes);
    EXPECT_EQ(fileContents(first.consolePath(QStringLiteral("Pack/a/two.bin"))), bytes);
    EXPECT_THAT(hiddenBelow(first.console.path()), ::testing::IsEmpty());
}

// A refused upload keeps its request, and with it Retry, unless the refusal comes back whatever the
// user does; the next launch restores exactly the requests the last one kept. A full storage is the
// refusal a user can clear: once space is freed (the next launch's console has plenty), Retry sends
// the same file to the same place. A source changed after it was chosen never matches what was
// prepared again, whatever the user does; one whose disk went away and came back is the same file.
TEST(JournalRestart, ARefusedUploadKeepsItsRetryAcrossARestartOnlyWhereARetryCanWork) {
    useEnglishInterface();
    const QString installFolder = QStringLiteral(".KestruneSimulator/Install/");
    constexpr quint32 sdCard = 1;
    constexpr quint32 installStorage = 3;
    struct Case {
        const char* label;
        QString name;
        quint32 storage;
        // Space runs out after the upload was planned: the storage's description still shows plenty.
        bool full = false;
        // The install storage already holds a package of that name.
        bool present = false;
        bool keepsRetry;
        // Done to the source as its item starts, once the upload was prepared; and before the next
        // launch.
        std::function<void(const QString& source)> change = {};
        std::function<void(const QString& source)> mend = {};
        // The file a folder source holds; none: the source is the file.
        QString inner = {};
        // The item's text, where the case says.
        QString error = {};
    };
    const QString changedSource =
        QStringLiteral("The upload source changed after the transfer was prepared. Start a new upload.");
    const auto chmodOf = [](const QString& path) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    };
    const auto away = [](const QString& source) {
        return QFileInfo(source).path() + QStringLiteral("-away");
    };
    const QList<Case> cases = {
        {"a full storage", QStringLiteral("save.bin"), sdCard, true, false, true},
        {"a full install storage", QStringLiteral("game.nsp"), installStorage, true, false, true},
        {"a name the console refuses", QStringLiteral("what?.bin"), sdCard, false, false, false},
        {"a package already in the install storage", QStringLiteral("game.nsp"), installStorage, false, true,
         false},
        {.label = "a source given another mode",
         .name = QStringLiteral("mode.bin"),
         .storage = sdCard,
         .keepsRetry = false,
         .change = chmodOf,
         .error = changedSource},
        {.label = "a package given an extended attribute",
         .name = QStringLiteral("game.nsp"),
         .storage = installStorage,
         .keepsRetry = false,
         .change =
             [](const QString& source) {
                 ASSERT_EQ(::setxattr(QFile::encodeName(source).constData(), "user.kestrune.tag", "1", 1, 0),
                           0)
                     << "the test's folder takes no extended attributes: " << std::strerror(errno);
             },
         .error = changedSource},
        {.label = "a source whose disk went away and came back",
         .name = QStringLiteral("stick.bin"),
         .storage = sdCard,
         .keepsRetry = true,
         .change =
             [&](const QString& source) {
                 ASSERT_TRUE(QDir().rename(QFileInfo(source).path(), away(source)));
             },
         .mend =
             [&](const QString& source) {
                 ASSERT_TRUE(QDir().rename(away(source), QFileInfo(source).path()));
             },
         .error = changedSource},
        // The folder itself still matches: the retry reads what is in it afresh.
        {.label = "a file in a folder source given another mode",
         .name = QStringLiteral("Album"),
         .storage = sdCard,
         .keepsRetry = true,
         .change = [&](const QString& source) { chmodOf(source + QStringLiteral("/inner.bin")); },
         .inner = QStringLiteral("inner.bin"),
         .error =
             QStringLiteral("The upload source tree changed after it was prepared. Start a new upload.")},
    };
    const QByteArray bytes = pattern(100000);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        EngineConsole::Options options;
        options.freeSpace = std::make_shared<std::atomic<quint64>>(quint64(1) << 40);
        const std::shared_ptr<std::atomic<quint64>> freeSpace = options.freeSpace;
        EngineConsole first(std::move(options));
        const QString source = first.dataPath(QStringLiteral("up/") + test.name);
        const QString below = test.inner.isEmpty() ? QString() : QLatin1Char('/') + test.inner;
        writeFile(source + below, bytes);
        const QString onConsole = first.consolePath(
            (test.storage == installStorage ? installFolder : QString()) + test.name + below);
        if (test.present)
            writeFile(onConsole, "old");
        ASSERT_TRUE(first.connect());

        LocalFileIO fileIO;
        RootBrowser browser;
        FileDialogs fileDialogs;
        ItemExecutor executor(*first.engine, fileIO);
        UploadCommands uploads(*first.engine, executor, browser, fileDialogs);
        UploadCommands::Arguments arguments;
        arguments.localPaths = QStringList{source};
        for (const MTPStorage& storage : first.controller->snapshot().storages)
            if (storage.id == test.storage)
                arguments.destinationStorage = storage;
        ASSERT_TRUE(arguments.destinationStorage.has_value());
        arguments.parentID = mtp::rootParent;
        arguments.remoteParentPath = QStringList();
        if (test.full)
            freeSpace->store(1000);
        bool changed = !test.change;
        QObject::connect(first.queue.get(), &TransferQueueStore::itemsChanged, first.queue.get(), [&] {
            if (!changed && !first.engine->transferQueue().isEmpty() &&
                first.engine->transferQueue().first().state == State::transferring) {
                changed = true;
                test.change(source);
            }
        });
        ASSERT_TRUE(uploads.upload(arguments));
        ASSERT_TRUE(
            pumpUntil([&] { return !first.engine->isTransferring() && !first.model->hasOperationTask(); }));
        ASSERT_EQ(first.engine->transferQueue().size(), 1);
        const TransferQueueItem refused = first.engine->transferQueue().first();
        EXPECT_EQ(refused.state, State::failed);
        if (test.full) {
            EXPECT_TRUE(refused.error.value_or(QString()).endsWith(
                QStringLiteral("Free some space on the device, then try again.")))
                << refused.error.value_or(QString()).toStdString();
        }
        if (!test.error.isEmpty()) {
            EXPECT_EQ(refused.error, std::optional(test.error));
        }
        EXPECT_EQ(first.engine->transferRequests().contains(refused.id), test.keepsRetry);
        first.journal->flush();
        first.stop();
        if (test.mend)
            test.mend(source);

        NextLaunch next(first.console.path(), first.data.path());
        next.restoration->restoreQueue();
        const auto restored = [&]() -> std::optional<TransferQueueItem> {
            for (const TransferQueueItem& item : next.engine->transferQueue())
                if (item.id == refused.id)
                    return item;
            return std::nullopt;
        };
        EXPECT_EQ(restored().has_value(), test.keepsRetry);
        next.controller->connect(simulatorDeviceDescriptor(), false);
        ASSERT_TRUE(pumpUntil(
            [&] { return next.controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }));
        ASSERT_TRUE(finish(next.restoration->restoreRequests(*next.controller->capturedLease())));
        EXPECT_EQ(next.engine->transferRequests().contains(refused.id), test.keepsRetry);
        if (!test.keepsRetry) {
            EXPECT_EQ(fileContents(onConsole), test.present ? QByteArray("old") : QByteArray());
            continue;
        }
        EXPECT_EQ(restored()->state, State::failed);
        next.commands->retryFailedTransfers();
        ASSERT_TRUE(
            pumpUntil([&] { return !next.engine->isTransferring() && !next.model->hasOperationTask(); }));
        EXPECT_EQ(restored()->state, State::completed);
        EXPECT_EQ(fileContents(onConsole), bytes);
    }
}

// The agent cancels its own upload while a chunk is on its way (what operation.cancel does), and the
// application quits. The next launch must neither call the item interrupted by the restart nor offer
// to run again what the agent cancelled.
TEST(JournalRestart, AnUploadTheAgentCancelledStaysCancelledAfterARestart) {
    useEnglishInterface();
    auto link = std::make_shared<StallingLink>(2);
    EngineConsole::Options options;
    options.pacer = link;
    EngineConsole first(std::move(options));
    const QString source = first.dataPath(QStringLiteral("up/game.nsp"));
    writeFile(source, pattern(300000));
    ASSERT_TRUE(first.connect());

    LocalFileIO fileIO;
    RootBrowser browser;
    FileDialogs fileDialogs;
    ItemExecutor executor(*first.engine, fileIO);
    QList<UploadAgentState> agentStates;
    UploadCommands::Options uploadOptions;
    uploadOptions.agent.commandOperationID = [] { return std::optional(QStringLiteral("AGENT-OPERATION")); };
    uploadOptions.agent.clearCommandOperationID = [] {};
    uploadOptions.agent.updateOperation = [&](const QString&, UploadAgentState state,
                                              std::optional<QString>) { agentStates.append(state); };
    UploadCommands uploads(*first.engine, executor, browser, fileDialogs, uploadOptions);
    UploadCommands::Arguments arguments;
    arguments.localPaths = QStringList{source};
    arguments.destinationStorage = first.controller->snapshot().storages.first();
    arguments.parentID = mtp::rootParent;
    arguments.remoteParentPath = QStringList();
    ASSERT_TRUE(uploads.upload(arguments));
    ASSERT_TRUE(pumpUntil([&] { return link->stalled(); }));
    const QUuid id = first.engine->transferQueue().first().id;
    ASSERT_TRUE(first.engine->transferRequests().constFind(id)->binding().agentOperationID.has_value());

    first.engine->cancelTransfer();
    link->interrupt();
    ASSERT_TRUE(
        pumpUntil([&] { return !first.engine->isTransferring() && !first.model->hasOperationTask(); }));
    EXPECT_EQ(agentStates, QList<UploadAgentState>{UploadAgentState::cancelled});
    EXPECT_EQ(first.engine->transferQueue().first().state, State::cancelled);
    first.journal->flush();
    first.stop();

    NextLaunch next(first.console.path(), first.data.path());
    next.restoration->restoreQueue();
    for (const TransferQueueItem& item : next.engine->transferQueue())
        if (item.id == id) {
            EXPECT_EQ(item.state, State::cancelled);
        }
    EXPECT_TRUE(next.model->reliabilityWarnings().isEmpty());
    next.controller->connect(simulatorDeviceDescriptor(), false);
    ASSERT_TRUE(
        pumpUntil([&] { return next.controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }));
    ASSERT_TRUE(finish(next.restoration->restoreRequests(*next.controller->capturedLease())));
    EXPECT_FALSE(next.engine->transferRequests().contains(id));
    EXPECT_FALSE(QFile::exists(first.consolePath(QStringLiteral("game.nsp"))));
    EXPECT_THAT(hiddenBelow(first.console.path()), ::testing::IsEmpty());
}

} // namespace
} // namespace kestrune::testing
