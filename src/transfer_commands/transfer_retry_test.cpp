#include "testing/local_test_files.h"
#include "transfer_commands/testing/transfer_commands_fixture.h"
#include "transfers/transfer_queue_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utility>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

TEST_F(TransferCommandsTest, RetryAfterAnInterruptionKeepsThePartialFolderAndCopiesEveryByte) {
    writeFile(console->consolePath(QStringLiteral("dir/one.bin")), pattern(70000));
    writeFile(console->consolePath(QStringLiteral("dir/two.bin")), pattern(300));
    writeFile(console->consolePath(QStringLiteral("file.bin")), pattern(5000));
    connect();
    const QString folder = console->dataPath(QStringLiteral("out/dir"));
    const QString file = console->dataPath(QStringLiteral("out/file.bin"));
    const QList<QUuid> ids = console->engine->prepareTransferQueue(
        {downloadRequest(*console, console->object(QStringLiteral("dir")), folder),
         downloadRequest(*console, console->object(QStringLiteral("file.bin")), file)},
        Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 2);
    // What an earlier run left behind when its connection went away halfway.
    writeFile(folder + QStringLiteral("/one.bin"), pattern(100));
    console->engine->markQueueItem(ids.at(0), State::interrupted, QStringLiteral("lost"), false,
                                   Verification::unknownOutcome);
    console->engine->markQueueItem(ids.at(1), State::failed, QStringLiteral("broken"), false,
                                   Verification::notVerified);

    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
    const QString recovered = TransferCommands::recoveryFolder(folder, recoveryID());
    EXPECT_EQ(fileContents(recovered + QStringLiteral("/one.bin")), pattern(70000));
    EXPECT_EQ(fileContents(recovered + QStringLiteral("/two.bin")), pattern(300));
    EXPECT_EQ(fileContents(folder + QStringLiteral("/one.bin")), pattern(100));
    EXPECT_EQ(fileContents(file), pattern(5000));
    const TransferJournalRecord* record = console->journal->findRecord(ids.at(0));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->request.localPath, LocalFileFingerprint::standardizedPath(recovered));
    for (const TransferQueueItem& item : console->engine->transferQueue())
        EXPECT_FALSE(item.error.has_value());
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Transfer queue completed")));
    // Downloads change nothing on the device: the listing stays.
    EXPECT_EQ(browser.reloads, 0);

    // Nothing left to retry: nothing happens.
    commands->retryFailedTransfers();
    EXPECT_FALSE(console->model->operationToken().has_value());
}

TEST_F(TransferCommandsTest, ARetriedUploadIsListedInTheShownFolderOnceItRan) {
    connect();
    const QString source = console->dataPath(QStringLiteral("up/game.nsp"));
    writeFile(source, pattern(4000));
    const QList<QUuid> ids =
        console->engine->prepareTransferQueue({uploadRequest(*console, source)}, Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 1);
    console->engine->markQueueItem(ids.at(0), State::interrupted, QStringLiteral("lost"), false,
                                   Verification::unknownOutcome);

    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(fileContents(console->consolePath(QStringLiteral("game.nsp"))), pattern(4000));
    EXPECT_EQ(browser.reloads, 1);
}

// A file chosen for an upload that changed since (another mode, an extended attribute, other bytes,
// another date, another file in its place) never matches what was prepared again: a retry of that
// upload fails the same way every time. Retried once, after a failure a retry could mend, it loses
// its request, which is what the panel offers Retry for, and its record comes back after no
// restart. A source that is gone (its disk unplugged) keeps its retry, which sends it once the
// source is back as it was.
TEST_F(TransferCommandsTest, AnUploadWhoseSourceChangedIsNotOfferedAgainButAGoneSourceKeepsItsRetry) {
    connect();
    const QString up = console->dataPath(QStringLiteral("up"));
    const auto inUp = [&](const char* name) { return up + QLatin1Char('/') + QString::fromUtf8(name); };
    const QString goneFolder = console->dataPath(QStringLiteral("stick"));
    const QString gone = goneFolder + QStringLiteral("/gone.bin");
    struct Case {
        const char* what;
        QString source;
        std::function<void(const QString&)> change;
    };
    const QList<Case> cases = {
        {"another mode", inUp("mode.bin"),
         [](const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0); }},
        {"an extended attribute", inUp("attribute.bin"),
         [](const QString& path) {
             ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), "user.kestrune.tag", "1", 1, 0), 0)
                 << "the test's folder takes no extended attributes: " << std::strerror(errno);
         }},
        {"other bytes", inUp("bytes.bin"), [](const QString& path) { writeFile(path, pattern(5000)); }},
        {"another date", inUp("date.bin"),
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC),
                                          QFileDevice::FileModificationTime));
         }},
        {"another file in its place", inUp("replaced.bin"),
         [](const QString& path) {
             writeFile(path + QStringLiteral(".new"), pattern(4000));
             ASSERT_TRUE(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                  QFile::encodeName(path).constData()) == 0);
         }},
        {"gone with its disk", gone,
         [&](const QString&) {
             ASSERT_TRUE(QDir().rename(goneFolder, goneFolder + QStringLiteral("-away")));
         }},
    };
    QList<TransferQueueRequest> requests;
    for (const Case& test : cases) {
        writeFile(test.source, pattern(4000));
        requests.append(uploadRequest(*console, test.source));
    }
    const QList<QUuid> ids = console->engine->prepareTransferQueue(requests, Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), cases.size());
    // The connection went away before any of them ran.
    for (const QUuid& id : ids)
        console->engine->markQueueItem(id, State::interrupted, QStringLiteral("lost"), false,
                                       Verification::unknownOutcome);
    // Which items a retry runs. In the first, each source changes as its item starts: after the
    // retry looked at what the uploads would replace, as when a disk is unplugged halfway.
    QSet<QUuid> ran;
    bool changing = true;
    QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, console->queue.get(), [&] {
        for (qsizetype index = 0; index < ids.size(); ++index) {
            const TransferQueueItem* item = console->engine->queueItem(ids.at(index));
            if (!item || item->state != State::transferring || ran.contains(item->id))
                continue;
            ran.insert(item->id);
            if (changing)
                cases.at(index).change(cases.at(index).source);
        }
    });

    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    changing = false;
    EXPECT_EQ(ran, QSet<QUuid>(ids.cbegin(), ids.cend()));
    for (qsizetype index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases.at(index).what);
        const QUuid& id = ids.at(index);
        const bool gone = index == cases.size() - 1;
        EXPECT_EQ(console->engine->queueItem(id)->state, State::failed);
        EXPECT_EQ(console->engine->queueItem(id)->error,
                  std::optional(QStringLiteral(
                      "The upload source changed after the transfer was prepared. Start a new upload.")));
        EXPECT_EQ(console->engine->transferRequests().contains(id), gone);
        EXPECT_EQ(console->journal->findRecord(id)->recoveryDismissedAt.has_value(), !gone);
    }

    // The disk is back with the file as it was: the one item still offered runs, alone, and sends it.
    ASSERT_TRUE(QDir().rename(goneFolder + QStringLiteral("-away"), goneFolder));
    ran.clear();
    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(ran, QSet<QUuid>{ids.last()});
    EXPECT_EQ(console->engine->queueItem(ids.last())->state, State::completed);
    EXPECT_EQ(fileContents(console->consolePath(QStringLiteral("gone.bin"))), pattern(4000));
    for (const Case& test : cases)
        if (test.source != gone) {
            EXPECT_FALSE(QFile::exists(console->consolePath(QFileInfo(test.source).fileName())));
        }
    // Nothing is left that a retry could send.
    commands->retryFailedTransfers();
    EXPECT_FALSE(console->model->operationToken().has_value());
}

// The retry is the run the panel sums up: what the earlier batch finished leaves the queue, so
// neither the summary nor the completion notice counts it again.
TEST_F(TransferCommandsTest, ARetryLeavesOutWhatTheEarlierBatchFinished) {
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        writeFile(console->consolePath(QString::fromUtf8(name)), pattern(300));
    connect();
    QList<TransferQueueRequest> requests;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        requests.append(downloadRequest(*console, console->object(QString::fromUtf8(name)),
                                        console->dataPath(QStringLiteral("out/") + QString::fromUtf8(name))));
    QDir().mkpath(console->dataPath(QStringLiteral("out")));
    const QList<QUuid> ids = console->engine->prepareTransferQueue(requests, Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 3);
    console->engine->markQueueItem(ids.at(0), State::completed, std::nullopt, false,
                                   Verification::localBytesVerified);
    console->engine->markQueueItem(ids.at(1), State::cancelled);
    console->engine->markQueueItem(ids.at(2), State::interrupted, QStringLiteral("lost"), false,
                                   Verification::unknownOutcome);

    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(console->engine->transferQueue().size(), 1);
    EXPECT_EQ(console->engine->transferQueue().first().id, ids.at(2));
    EXPECT_EQ(states(), QList<State>{State::completed});
}

TEST_F(TransferCommandsTest, ANewTransferKeepsOnlyTheRetryableItemsOfTheLastQueueOffered) {
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        writeFile(console->consolePath(QString::fromUtf8(name)), pattern(300));
    connect();
    const auto request = [&](const char* name) {
        return downloadRequest(*console, console->object(QString::fromUtf8(name)),
                               console->dataPath(QStringLiteral("out/") + QString::fromUtf8(name)));
    };
    const QList<QUuid> first = console->engine->prepareTransferQueue(
        {request("a.bin"), request("b.bin"), request("c.bin")}, Purpose::fileTransfer);
    ASSERT_EQ(first.size(), 3);
    console->engine->markQueueItem(first.at(0), State::interrupted, QStringLiteral("lost"), false,
                                   Verification::unknownOutcome);
    // Failed without a request left to run again, and completed: neither is offered any more.
    console->engine->markQueueItem(first.at(1), State::failed, QStringLiteral("broken"), false,
                                   Verification::notVerified);
    console->engine->removeTransferRequest(first.at(1));
    console->engine->markQueueItem(first.at(2), State::completed, std::nullopt, false,
                                   Verification::localBytesVerified);

    const QList<QUuid> second =
        console->engine->prepareTransferQueue({request("d.bin")}, Purpose::fileTransfer);
    ASSERT_EQ(second.size(), 1);
    QList<QUuid> queued;
    for (const TransferQueueItem& item : console->engine->transferQueue())
        queued.append(item.id);
    EXPECT_EQ(queued, (QList<QUuid>{first.at(0), second.at(0)}));
    EXPECT_EQ(console->engine->queueItem(first.at(0))->state, State::interrupted);
    EXPECT_TRUE(console->engine->transferRequests().contains(first.at(0)));
    EXPECT_FALSE(console->engine->transferRequests().contains(first.at(1)));
    EXPECT_TRUE(console->engine->transferRequests().contains(second.at(0)));
    // The kept item stands apart from the new batch until it runs again.
    EXPECT_TRUE(console->engine->isCarriedOver(first.at(0)));
    EXPECT_FALSE(console->engine->isCarriedOver(second.at(0)));
    console->engine->markQueueItem(second.at(0), State::completed, std::nullopt, false,
                                   Verification::localBytesVerified);
    commands->retryTransfers({first.at(0)});
    ASSERT_TRUE(runEnded());
    EXPECT_FALSE(console->engine->isCarriedOver(first.at(0)));
    EXPECT_EQ(console->engine->queueItem(first.at(0))->state, State::completed);
}

// The transfer card retries a group of items: only those run again, the others keep their state
// and their request.
TEST_F(TransferCommandsTest, RetryingSomeItemsRunsOnlyThose) {
    for (const char* name : {"a.bin", "b.bin"})
        writeFile(console->consolePath(QString::fromUtf8(name)), pattern(300));
    connect();
    QList<TransferQueueRequest> requests;
    for (const char* name : {"a.bin", "b.bin"})
        requests.append(downloadRequest(*console, console->object(QString::fromUtf8(name)),
                                        console->dataPath(QStringLiteral("out/") + QString::fromUtf8(name))));
    QDir().mkpath(console->dataPath(QStringLiteral("out")));
    const QList<QUuid> ids = console->engine->prepareTransferQueue(requests, Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 2);
    for (const QUuid& id : ids)
        console->engine->markQueueItem(id, State::failed, QStringLiteral("broken"), false,
                                       Verification::notVerified);

    commands->retryTransfers({ids.at(1)});
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::failed, State::completed}));
    EXPECT_FALSE(QFileInfo::exists(console->dataPath(QStringLiteral("out/a.bin"))));
    EXPECT_EQ(fileContents(console->dataPath(QStringLiteral("out/b.bin"))), pattern(300));
    EXPECT_TRUE(console->engine->transferRequests().contains(ids.at(0)));
}

TEST_F(TransferCommandsTest, RetryRefusesAgentTransfersAndAsksBeforeAnInterruptedDBIInstall) {
    writeFile(console->consolePath(QStringLiteral("file.bin")), pattern(50));
    connect();
    const QString file = console->dataPath(QStringLiteral("file.bin"));
    TransferQueueRequest request =
        downloadRequest(*console, console->object(QStringLiteral("file.bin")), file);
    const QList<QUuid> ids = console->engine->prepareTransferQueue({request}, Purpose::dbiInstall);
    ASSERT_EQ(ids.size(), 1);
    console->engine->markQueueItem(ids.first(), State::interrupted, QStringLiteral("lost"));

    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(1));
    commands->retryFailedTransfers();
    ASSERT_EQ(console->dialogs.askedAlerts().size(), 1);
    EXPECT_EQ(console->dialogs.askedAlerts().first().message,
              QStringLiteral("Retry interrupted DBI transfer?"));
    EXPECT_EQ(states(), QList<State>{State::interrupted});
    EXPECT_FALSE(console->model->operationToken().has_value());

    std::get<TransferQueueRequest::Download>(request.value).binding.agentOperationID = QStringLiteral("op-1");
    console->engine->setTransferRequest(ids.first(), request);
    commands->retryFailedTransfers();
    const QString refusal = QStringLiteral(
        "This agent transfer cannot be retried from the queue. Create a new transfer plan and confirm it.");
    EXPECT_EQ(console->model->errorMessage(), std::optional(refusal));
    EXPECT_EQ(console->model->noticeMessage(), std::optional(refusal));
    EXPECT_EQ(console->dialogs.askedAlerts().size(), 1);
    EXPECT_EQ(states(), QList<State>{State::interrupted});
}

TEST_F(TransferCommandsTest, ARetryConfirmedAfterTheConsoleReconnectedRunsNothingAndEnds) {
    writeFile(console->consolePath(QStringLiteral("file.bin")), pattern(50));
    connect();
    const QString file = console->dataPath(QStringLiteral("file.bin"));
    const QList<QUuid> ids = console->engine->prepareTransferQueue(
        {downloadRequest(*console, console->object(QStringLiteral("file.bin")), file)}, Purpose::dbiInstall);
    ASSERT_EQ(ids.size(), 1);
    console->engine->markQueueItem(ids.first(), State::interrupted, QStringLiteral("lost"));
    const SessionLease old = console->lease();

    answerAfterReconnecting(0);
    commands->retryFailedTransfers();
    ASSERT_EQ(console->dialogs.askedAlerts().size(), 1);
    const SessionLease replacement = console->lease();
    ASSERT_NE(replacement.token.rawValue, 0u);
    ASSERT_NE(replacement, old);
    EXPECT_FALSE(console->controller->isCurrent(old));
    // Nothing ran on the closed session: the item keeps its reason, nothing was written, and the
    // engine is free for Retry, Dismiss and Cancel.
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::interrupted});
    EXPECT_EQ(console->engine->transferQueue().first().error, std::optional(QStringLiteral("lost")));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(console->engine->isTransferring());
    EXPECT_FALSE(console->model->operationToken().has_value());
}

// Every file below a folder, hidden ones too, with its bytes, keyed by its path below the folder.
QMap<QString, QByteArray> filesBelow(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        files.insert(QDir(root).relativeFilePath(path), fileContents(path));
    }
    return files;
}

// A folder uploaded twice into the SD card's root, both uploads cut short, as the journal restores
// them after a restart: a partial copy stands on the console, with a file to replace.
class RetriedFolderUploads : public TransferCommandsTest {
protected:
    void SetUp() override {
        TransferCommandsTest::SetUp();
        QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, [this] {
            const QList<TransferQueueItem>& queue = console->engine->transferQueue();
            if (onSecondStarting && queue.size() == 2 && queue.at(1).state == State::transferring)
                std::exchange(onSecondStarting, nullptr)();
        });
    }
    // The folder `name` twice on this computer ("first" and "second", which has one file more),
    // and its partial copy on the console.
    void makeFolders(const QString& name) {
        for (const QString& copy : {QStringLiteral("first/"), QStringLiteral("second/")}) {
            writeFile(console->dataPath(copy + name + QStringLiteral("/a.bin")), pattern(3000));
            writeFile(console->dataPath(copy + name + QStringLiteral("/c.bin")), pattern(500));
            writeFile(console->dataPath(copy + name + QStringLiteral("/sub/b.bin")), pattern(70000));
        }
        writeFile(console->dataPath(QStringLiteral("second/") + name + QStringLiteral("/z.bin")),
                  pattern(40));
        writeFile(console->consolePath(name + QStringLiteral("/a.bin")), pattern(100));
    }
    // Queues the uploads of the folders at `first` and `second`, both ended interrupted.
    void queueInterrupted(const QString& first, const QString& second) {
        const QList<QUuid> ids = console->engine->prepareTransferQueue(
            {uploadRequest(*console, first), uploadRequest(*console, second)}, Purpose::fileTransfer);
        ASSERT_EQ(ids.size(), 2);
        for (const QUuid& id : ids)
            console->engine->markQueueItem(id, State::interrupted, QStringLiteral("lost"), false,
                                           Verification::unknownOutcome);
    }
    // Retries both, answering "Replace" to the one question.
    void retry() {
        const qsizetype asked = console->dialogs.askedAlerts().size();
        console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
        commands->retryFailedTransfers();
        ASSERT_TRUE(runEnded());
        ASSERT_EQ(console->dialogs.askedAlerts().size(), asked + 1);
        EXPECT_EQ(console->dialogs.askedAlerts().last().message, QStringLiteral("Replace Existing Files?"));
    }
    std::optional<QString> error(qsizetype index) const {
        return console->engine->transferQueue().at(index).error;
    }

    // Runs once, when the second item is marked transferring: before its first device call.
    std::function<void()> onSecondStarting;
};

// The second upload finds the first one's files where the review saw the old ones, and its folder
// with the dates the first one's writes gave it: those are this retry's own writes, not a change.
TEST_F(RetriedFolderUploads, TwoUploadsOfOneFolderBothCompleteAndTheDeviceHoldsTheSource) {
    makeFolders(QStringLiteral("Saves"));
    connect();
    const QString source = console->dataPath(QStringLiteral("first/Saves"));
    queueInterrupted(source, source);
    retry();
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
    EXPECT_EQ(verifications(), (QList<Verification>{Verification::remoteListingVerified,
                                                    Verification::remoteListingVerified}));
    EXPECT_EQ(error(0), std::nullopt);
    EXPECT_EQ(error(1), std::nullopt);
    EXPECT_EQ(filesBelow(console->consolePath(QStringLiteral("Saves"))), filesBelow(source));
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Transfer queue completed")));

    // Nothing is left to retry.
    commands->retryFailedTransfers();
    EXPECT_FALSE(console->model->operationToken().has_value());
}

// What someone else changes after the review is refused, also where this retry wrote before.
TEST_F(RetriedFolderUploads, AChangeBySomeoneElseBetweenTheReviewAndTheSecondUploadIsStillRefused) {
    struct Case {
        const char* what;
        // A folder of its own: the session has never seen it.
        QString folder;
        // Below it, written by someone else just before the second upload.
        QString changed;
    };
    const QList<Case> cases = {
        {"a file the first upload wrote is rewritten", QStringLiteral("Saves1"), QStringLiteral("sub/b.bin")},
        {"a file appears where the review saw none and only the second upload writes",
         QStringLiteral("Saves2"), QStringLiteral("z.bin")},
    };
    for (const Case& test : cases)
        makeFolders(test.folder);
    connect();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        console->engine->dismissTransferQueue();
        const QString foreign = console->consolePath(test.folder + QLatin1Char('/') + test.changed);
        onSecondStarting = [&] { writeFile(foreign, QByteArray("someone else's")); };
        queueInterrupted(console->dataPath(QStringLiteral("first/") + test.folder),
                         console->dataPath(QStringLiteral("second/") + test.folder));
        retry();
        EXPECT_EQ(states(), (QList<State>{State::completed, State::failed}));
        EXPECT_EQ(error(0), std::nullopt);
        EXPECT_EQ(error(1), std::optional(QStringLiteral("The destination changed after replacement was "
                                                         "reviewed. Refresh the folder and try again.")));
        EXPECT_EQ(fileContents(foreign), QByteArray("someone else's"));
        EXPECT_EQ(fileContents(console->consolePath(test.folder + QStringLiteral("/a.bin"))), pattern(3000));
    }
}

TEST(RecoveryFolder, HasOneNameForm) {
    const QUuid id = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
    EXPECT_EQ(TransferCommands::recoveryFolder(QStringLiteral("/home/u/Saves/"), id),
              QStringLiteral("/home/u/Saves-Recovered-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
}

TEST(RecoveryFolder, HasOneSuffixAndAtMost255Bytes) {
    const QUuid id = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
    const QString suffix = QStringLiteral("-Recovered-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    const QString earlier = QStringLiteral("-Recovered-6D8F1A2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B");
    // 47 bytes of suffix leave 208 for the folder's own name.
    const QString ascii208 = QString(208, QLatin1Char('a'));
    // "é" is two bytes: 104 fit exactly, and a cut never splits one.
    const QString accented = QString(150, QChar(0x00E9));
    struct Case {
        const char* what;
        QString name;
        QString expected;
    };
    const Case cases[] = {
        {"a plain folder gains the suffix", QStringLiteral("Saves"), QStringLiteral("Saves") + suffix},
        {"an earlier suffix is replaced", QStringLiteral("Saves") + earlier,
         QStringLiteral("Saves") + suffix},
        {"a lower-case earlier suffix is replaced", QStringLiteral("Saves") + earlier.toLower(),
         QStringLiteral("Saves") + suffix},
        {"suffixes grown by earlier retries collapse", QStringLiteral("Saves") + earlier + earlier + suffix,
         QStringLiteral("Saves") + suffix},
        {"a word that only looks alike stays", QStringLiteral("Saves-Recovered-notes"),
         QStringLiteral("Saves-Recovered-notes") + suffix},
        {"a suffix inside the name stays", QStringLiteral("Saves") + earlier + QStringLiteral(" copy"),
         QStringLiteral("Saves") + earlier + QStringLiteral(" copy") + suffix},
        {"a name that just fits is kept", ascii208, ascii208 + suffix},
        {"a longer name is cut", ascii208 + QStringLiteral("bcd"), ascii208 + suffix},
        {"a long recovered name is cut once", ascii208 + QStringLiteral("bcd") + earlier, ascii208 + suffix},
        {"a cut keeps whole characters", accented, accented.left(104) + suffix},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        const QString folder = TransferCommands::recoveryFolder(QStringLiteral("/home/u/") + item.name, id);
        EXPECT_EQ(folder, QStringLiteral("/home/u/") + item.expected);
        EXPECT_LE(QFileInfo(folder).fileName().toUtf8().size(), 255);
    }

    // Retried again and again, the name stays the same length.
    QString folder = QStringLiteral("/home/u/") + ascii208 + QStringLiteral("bcd");
    for (int retry = 0; retry < 10; ++retry)
        folder = TransferCommands::recoveryFolder(folder, QUuid::createUuid());
    EXPECT_EQ(QFileInfo(folder).fileName().toUtf8().size(), 255);
    EXPECT_TRUE(folder.startsWith(QStringLiteral("/home/u/") + ascii208 + QStringLiteral("-Recovered-")));
}

} // namespace
} // namespace kestrune::testing
