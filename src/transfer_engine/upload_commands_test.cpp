/*
 * Runs uploads from a local folder to a simulated console whose files lie on disk, then compares
 * the queue, the notices, the questions asked and the files that arrived. The fixture builds the
 * console, the item executor and UploadCommands in that order, fakes the browser, the clock and
 * the dialogs, and records signals in its fields. A test connects, calls upload, and turns the
 * event loop until the engine has stopped transferring and the model holds no task. Between
 * upload's return and that wait a test can still change a file, arm a transport failure or cancel.
 * UploadEndingTest adds three equal files and acts that fire when an item reaches a state.
 */
#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/local_file_fingerprint.h"
#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "mtp/mtp_protocol_error.h"
#include "testing/failing_mtp_transport.h"
#include "transfer_engine/file_dialogs.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfer_engine/transfer_browser.h"
#include "transfer_engine/upload_commands.h"
#include "transfer_engine/upload_execution.h"
#include "transfers/transfer_queue_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

// Storage ids as the simulated console lists them; storage() looks them up in the controller's
// snapshot.
constexpr quint32 sdCard = 1;
constexpr quint32 installStorage = 3;
constexpr quint32 root = 0xFFFFFFFF;

// Byte i is i * 7 + seed, cut to eight bits: with seed 3 that is 3, 10, 17 and so on, and after
// 255 at index 36 comes 6. A shorter pattern is the beginning of a longer one with the same seed,
// so pattern(20) and pattern(21) differ in length alone.
QByteArray pattern(qint64 size, int seed = 3) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 index = 0; index < size; ++index)
        bytes[index] = char(index * 7 + seed);
    return bytes;
}

// Creates the folders above the file and replaces what it held. The file is closed on return, so
// an upload started next sees all its bytes. A failed ASSERT leaves this helper but not the test
// that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty. That still fails a comparison with a pattern, but
// it cannot prove absence, so the tests for absence ask QFileInfo::exists.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The browser showing a folder of the SD card; a navigation moves its request id on. Its reload
// can be superseded the way the real browser's is: another navigation wins and the reload throws
// CancellationError.
class FakeBrowser final : public TransferBrowser, public BrowserPresentation {
public:
    std::optional<BrowserLocation> location() const override { return shown; }
    LoadPhase loadPhase() const override { return LoadPhase::idle; }
    QList<MTPObject> listedObjects() const override { return {}; }
    QList<MTPObject> selectedObjects() const override { return {}; }
    void clearSelection() override {}
    quint64 requestID() const override { return request; }
    QCoro::Task<void> reloadCurrentFolder() override {
        ++reloads;
        // A reload counts as a navigation. When it is superseded the id moves twice, for instance
        // from 1 to 2 here and to 3 in navigate, and the new location is in place before the
        // exception is thrown.
        ++request;
        if (supersedeReload) {
            navigate(BrowserLocation{sdCard, {{77, QStringLiteral("Elsewhere")}}});
            throw CancellationError{};
        }
        co_return;
    }
    // The id moves even when the location is the one already shown; the drop test relies on this
    // to tell a refresh from no change.
    void navigate(BrowserLocation location) {
        shown = std::move(location);
        ++request;
    }

    // Open to the tests: assigning it directly changes the folder without moving the request id,
    // which navigate would do.
    std::optional<BrowserLocation> shown = BrowserLocation{sdCard, {}};
    quint64 request = 1;
    int reloads = 0;
    bool supersedeReload = false;
};

// A few turns of the event loop: enough for work started on the next turn to have run.
void settleEvents() {
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// Sets up one connected set of console, executor and upload commands per test, with the observers
// that note what happened. Nothing is connected until the test calls connect(), so files on the
// console and a transport wrapper can be put in place first.
class UploadCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The notices and questions are compared word for word in English.
        useEnglishInterface();
        EngineConsole::Options options;
        // The engine's waits run on the manual clock, so the cancel watchdog fires when a test
        // advances the clock and not by the passing of real time.
        options.engine.pause = clock.pause();
        // Takes the place of restoring the journalled requests and keeps the lease it was given,
        // so a test can see on which session the stale-handle recovery ran.
        options.engine.restoreJournalRequests = [this](SessionLease lease) -> QCoro::Task<void> {
            // Before the run's ending.
            EXPECT_TRUE(console->engine->isTransferring());
            restoredAfterStaleHandle.append(lease);
            co_return;
        };
        console = std::make_unique<EngineConsole>(std::move(options));
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
        uploads = std::make_unique<UploadCommands>(*console->engine, *executor, browser, fileDialogs);
        console->model->setBrowser(&browser, &browserLifetime);
        QObject::connect(console->controller.get(), &DeviceSessionController::snapshotDidChange,
                         [this](const DeviceSessionSnapshot&) { ++snapshotChanges; });
        QObject::connect(console->controller.get(), &DeviceSessionController::invalidated,
                         [this](ConnectionToken, bool reconnect) { disconnects.append(reconnect); });
        QObject::connect(console->engine.get(), &TransferEngine::browserReloadRequested,
                         [this] { ++recoveryReloads; });
        QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, [this] { queueChanged(); });
    }
    void TearDown() override {
        // A worker held at a transport call would keep the console from stopping.
        if (link)
            link->release();
        // UploadCommands holds references to the engine and the executor, and the executor was
        // built on the engine. They go in reverse order of their making, and the console that owns
        // the engine goes last.
        uploads.reset();
        if (console)
            console->stop();
        executor.reset();
        console.reset();
        // Waits still pending on the clock come due here instead of being left hanging after the
        // engine is gone.
        clock.advance(std::chrono::hours{1});
    }
    // The ASSERT leaves this helper alone; a test whose connection failed runs on and fails at its
    // next check.
    void connect() { ASSERT_TRUE(console->connect()); }
    // Waits for both ends of a run: the engine no longer transfers, and the model has let go of
    // the task. One may come before the other, so a check made after just one of them could still
    // see the run's ending at work.
    bool runEnded() {
        return pumpUntil(
            [&] { return !console->engine->isTransferring() && !console->model->hasOperationTask(); });
    }
    QString local(const QString& name) const { return console->dataPath(QStringLiteral("src/") + name); }
    QString device(const QString& relative) const { return console->consolePath(relative); }
    QList<State> states() const {
        QList<State> result;
        for (const TransferQueueItem& item : console->engine->transferQueue())
            result.append(item.state);
        return result;
    }
    QList<Verification> verifications() const {
        QList<Verification> result;
        for (const TransferQueueItem& item : console->engine->transferQueue())
            result.append(item.verification);
        return result;
    }
    // A copy from the controller's snapshot, or nullopt when no listed storage has the id. Tests
    // alter the copy's access or description to pose as another storage, which leaves the
    // console's own storage as it was.
    std::optional<MTPStorage> storage(quint32 id) const {
        for (const MTPStorage& listed : console->controller->snapshot().storages)
            if (listed.id == id)
                return listed;
        return std::nullopt;
    }
    // Sets the paths and leaves everything else absent, so the destination is the storage and
    // folder the browser shows.
    UploadCommands::Arguments sources(QStringList paths) const {
        UploadCommands::Arguments arguments;
        arguments.urls = std::move(paths);
        return arguments;
    }
    // Nothing was queued, no token is held, nothing was said.
    void expectUntouched() const {
        EXPECT_TRUE(console->engine->transferQueue().isEmpty());
        EXPECT_FALSE(console->model->operationToken().has_value());
        EXPECT_FALSE(console->model->noticeMessage().has_value());
    }

    // Every transport of the console from now on passes through `link`, which can fail or hold.
    void useFailingTransport() {
        // `link` stays null until the console makes a transport, so this has to be installed
        // before connect(), and the calls that arm a failure or a hold come after it.
        console->wrapTransport =
            [this](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
            link = std::make_shared<FailingMTPTransport>(std::move(inner));
            return link;
        };
    }
    // Runs `act` once, the first time item `index` is in `state`. An item is marked transferring
    // before its device work is sent off, so an act then comes before the item's first call.
    void onceItemIs(qsizetype index, State state, std::function<void()> act) {
        triggers.append({index, state, std::move(act)});
    }
    // Runs inside the queue's change signal. It first notes the names of items being sent, which
    // stay noted after the item's state moves on, and then runs at most one trigger that is due.
    // Another one that is due waits for the next change.
    void queueChanged() {
        const QList<TransferQueueItem>& queue = console->engine->transferQueue();
        for (const TransferQueueItem& item : queue)
            if (item.state == State::transferring)
                started.insert(item.name);
        for (qsizetype at = 0; at < triggers.size(); ++at) {
            const Trigger& trigger = triggers.at(at);
            if (trigger.index < queue.size() && queue.at(trigger.index).state == trigger.state) {
                // The act may change the queue or add triggers, for instance by cancelling, and so
                // enter this method again. It is copied out and its trigger removed first, so it
                // cannot run twice and `trigger` is not used after the list changed.
                const std::function<void()> act = trigger.act;
                triggers.removeAt(at);
                act();
                // The act may have changed both lists, so the loop does not go on with its old
                // position.
                return;
            }
        }
    }
    // The uploads' failure lines written to the diagnostic log so far.
    static qsizetype uploadFailureLines() {
        // The report keeps the lines of earlier cases, so a test compares the count before and
        // after its run.
        return KestruneLog::diagnosticReport().count(QStringLiteral(" upload.file file="));
    }

    // An act waiting for the item at `index` to reach `state`; an index beyond the end of the
    // queue simply waits.
    struct Trigger {
        qsizetype index;
        State state;
        std::function<void()> act;
    };

    ManualClock clock;
    LocalFileIO fileIO;
    FakeBrowser browser;
    QObject browserLifetime;
    FileDialogs fileDialogs;
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<UploadCommands> uploads;
    int snapshotChanges = 0;
    // The wrapper around the console's latest transport; null when the test did not ask for one.
    std::shared_ptr<FailingMTPTransport> link;
    QList<Trigger> triggers;
    // Names of the items that were ever sent.
    QSet<QString> started;
    // The reconnect flag of every connection the controller dropped.
    QList<bool> disconnects;
    QList<SessionLease> restoredAfterStaleHandle;
    int recoveryReloads = 0;
};

TEST_F(UploadCommandsTest, NewFilesArriveInTheShownFolderWhichIsReloadedAfterwards) {
    QDir().mkpath(device(QStringLiteral("Music")));
    writeFile(local(QStringLiteral("a.txt")), pattern(70000));
    writeFile(local(QStringLiteral("b.txt")), pattern(10, 5));
    connect();
    // The folder's id is the console's to give, so the folder is made on disk before connecting
    // and looked up afterwards.
    const MTPObject music = console->object(QStringLiteral("Music"));
    browser.navigate(BrowserLocation{sdCard, {{music.id, QStringLiteral("Music")}}});

    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("a.txt")), local(QStringLiteral("b.txt"))})));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
    EXPECT_EQ(verifications(), (QList<Verification>{Verification::remoteListingVerified,
                                                    Verification::remoteListingVerified}));
    EXPECT_EQ(readFile(device(QStringLiteral("Music/a.txt"))), pattern(70000));
    EXPECT_EQ(readFile(device(QStringLiteral("Music/b.txt"))), pattern(10, 5));
    // One reload for the whole batch, not one per file.
    EXPECT_EQ(browser.reloads, 1);
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Files uploaded to the device")));
    EXPECT_FALSE(console->model->errorMessage().has_value());
    // Every binding records where the browser stood, by names from the storage root.
    for (const TransferQueueRequest& request : console->engine->transferRequests())
        EXPECT_EQ(request.binding().remoteParentPath, std::optional(QStringList{QStringLiteral("Music")}));
}

// The folder is one queue item although it holds two files, and the notice counts items: it says
// “File uploaded”, in the singular.
TEST_F(UploadCommandsTest, AFolderIsSentWholeWithEverythingBelowIt) {
    writeFile(local(QStringLiteral("Mods/romfs/data.bin")), pattern(100000));
    writeFile(local(QStringLiteral("Mods/readme.txt")), pattern(12));
    connect();
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("Mods"))})));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(readFile(device(QStringLiteral("Mods/romfs/data.bin"))), pattern(100000));
    EXPECT_EQ(readFile(device(QStringLiteral("Mods/readme.txt"))), pattern(12));
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("File uploaded to the device")));
}

TEST_F(UploadCommandsTest, ReplacingAsksOnceAndTheAnswerDecidesForEveryFile) {
    struct Case {
        const char* label;
        UserDialogs::Answer answer;
        bool replaced;
    };
    const QList<Case> cases = {
        {"Replace All", UserDialogs::Answer::choosing(0), true},
        {"Cancel", UserDialogs::Answer::choosing(1), false},
        {"closed", UserDialogs::Answer::closing(), false},
    };
    connect();
    // The cases share one connection, so each of them first puts “old” back on the console and
    // fresh sources on this computer.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        for (const char* name : {"one.txt", "two.txt"}) {
            writeFile(device(QString::fromUtf8(name)), "old");
            writeFile(local(QString::fromUtf8(name)), pattern(300));
        }
        // The dialogs keep the questions of earlier cases. The check further down is therefore for
        // exactly one more, although two files are in the way.
        const qsizetype askedBefore = console->dialogs.askedAlerts().size();
        console->dialogs.setNextAnswer(test.answer);
        ASSERT_TRUE(
            uploads->upload(sources({local(QStringLiteral("one.txt")), local(QStringLiteral("two.txt"))})));
        ASSERT_TRUE(runEnded());
        ASSERT_EQ(console->dialogs.askedAlerts().size(), askedBefore + 1);
        EXPECT_EQ(console->dialogs.askedAlerts().last().message, QStringLiteral("Replace Existing Files?"));
        const QByteArray expected = test.replaced ? pattern(300) : QByteArray("old");
        EXPECT_EQ(readFile(device(QStringLiteral("one.txt"))), expected);
        EXPECT_EQ(readFile(device(QStringLiteral("two.txt"))), expected);
        const State state = test.replaced ? State::completed : State::cancelled;
        EXPECT_EQ(states(), (QList<State>{state, state}));
        EXPECT_EQ(console->model->noticeMessage(),
                  std::optional(test.replaced ? QStringLiteral("Files uploaded to the device")
                                              : QStringLiteral("Upload cancelled")));
        // Without this the next case would find these two items in the queue beside its own.
        console->engine->dismissTransferQueue();
    }
}

TEST_F(UploadCommandsTest, PackagesSentToTheInstallStorageGoToDBIWithoutReviewingReplacements) {
    writeFile(local(QStringLiteral("game.nsp")), pattern(90000));
    connect();
    UploadCommands::Arguments arguments = sources({local(QStringLiteral("game.nsp"))});
    // The browser shows the SD card, so the install storage has to be named. The purpose is left
    // at its default, a file transfer, and the storage alone turns it into an install.
    arguments.destinationStorage = storage(installStorage);
    ASSERT_TRUE(arguments.destinationStorage.has_value());
    arguments.parentID = root;
    // An empty path is the storage root; an absent one would mean that the path was not given.
    arguments.remoteParentPath = QStringList{};
    // Even a review that would ask about replacing is not shown for an install.
    UploadReplacementSnapshot asking;
    asking.requiresConfirmation = true;
    arguments.preparedReplacementSnapshots = QList<std::optional<UploadReplacementSnapshot>>{asking};
    ASSERT_TRUE(uploads->upload(arguments));
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(console->engine->transferQueue().size(), 1);
    EXPECT_EQ(console->engine->transferQueue().first().purpose, Purpose::dbiInstall);
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(verifications(), QList<Verification>{Verification::sentToDBIUnverified});
    EXPECT_TRUE(console->dialogs.askedAlerts().isEmpty());
    EXPECT_EQ(readFile(device(QStringLiteral(".KestruneSimulator/Install/game.nsp"))), pattern(90000));
    // The browser shows another storage: nothing to reload.
    EXPECT_EQ(browser.reloads, 0);
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("Packages sent to DBI. Confirm installation on the console.")));
}

// The installer and the card differ in their description alone, so that is what marks the
// installer storage. It takes effect with the DBI profile and a writable storage; in the other
// rows the requested purpose comes back unchanged.
TEST(UploadPurpose, DBIsInstallerStorageTakesPackageInstallsWhateverWasAsked) {
    MTPStorage installer;
    installer.description = QStringLiteral("1: SD Card install");
    MTPStorage readOnlyInstaller = installer;
    readOnlyInstaller.accessCapability = 1;
    MTPStorage card;
    card.description = QStringLiteral("SD Card");
    struct Case {
        const char* label;
        Purpose requested;
        MTPDeviceProfile profile;
        MTPStorage storage;
        Purpose resolved;
    };
    const QList<Case> cases = {
        {"installer", Purpose::fileTransfer, MTPDeviceProfile::dbi, installer, Purpose::dbiInstall},
        {"any purpose", Purpose::saveBackup, MTPDeviceProfile::dbi, installer, Purpose::dbiInstall},
        {"not DBI", Purpose::fileTransfer, MTPDeviceProfile::generic, installer, Purpose::fileTransfer},
        {"read-only", Purpose::fileTransfer, MTPDeviceProfile::dbi, readOnlyInstaller, Purpose::fileTransfer},
        {"other storage", Purpose::fileTransfer, MTPDeviceProfile::dbi, card, Purpose::fileTransfer},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(UploadCommands::resolvedUploadPurpose(test.requested, test.profile, test.storage),
                  test.resolved);
    }
}

TEST_F(UploadCommandsTest, MetadataFilesAreDroppedAndPreparedElementsMoveWithTheirURLs) {
    for (const char* name : {".DS_Store", "._a.txt", "._", "a.txt"})
        writeFile(local(QString::fromUtf8(name)), pattern(20));
    connect();

    // Nothing but metadata: the notice, and nothing else.
    EXPECT_FALSE(
        uploads->upload(sources({local(QStringLiteral(".DS_Store")), local(QStringLiteral("._a.txt"))})));
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("macOS metadata files are excluded from uploads.")));
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
    // An empty list is refused as well, but it holds no metadata file to give notice of.
    EXPECT_FALSE(uploads->upload(sources({})));

    // The fingerprint at index 1 belongs to the one URL that stays; a shifted list would pair it
    // with the wrong file and refuse.
    UploadCommands::Arguments arguments =
        sources({local(QStringLiteral(".DS_Store")), local(QStringLiteral("a.txt"))});
    arguments.preparedSourceFingerprints = QList<LocalFileFingerprint>{
        LocalFileFingerprint{}, LocalFileFingerprint::read(local(QStringLiteral("a.txt")))};
    ASSERT_TRUE(uploads->upload(arguments));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(readFile(device(QStringLiteral("a.txt"))), pattern(20));
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral(".DS_Store"))));

    // A name of just "._" is an ordinary file.
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("._"))})));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(readFile(device(QStringLiteral("._"))), pattern(20));
}

// Each case changes one thing in an upload of a single file that would otherwise be accepted, and
// checks that the refusal left no queue item, token or notice.
TEST_F(UploadCommandsTest, RefusalsBeforeTheTokenLeaveNothingBehind) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    writeFile(local(QStringLiteral("b.txt")), pattern(30));
    connect();
    const QString a = local(QStringLiteral("a.txt"));
    // Taken while the file has 20 bytes, before one of the cases rewrites it.
    const LocalFileFingerprint planned = LocalFileFingerprint::read(a);
    struct Case {
        const char* label;
        std::function<void(UploadCommands::Arguments&)> change;
    };
    const QList<Case> cases = {
        {"fingerprints longer than the URLs",
         [&](UploadCommands::Arguments& arguments) {
             arguments.preparedSourceFingerprints = QList<LocalFileFingerprint>{planned, planned};
         }},
        {"snapshots shorter than the URLs",
         [&](UploadCommands::Arguments& arguments) {
             arguments.preparedReplacementSnapshots = QList<std::optional<UploadReplacementSnapshot>>{};
         }},
        {"source changed since it was planned",
         [&](UploadCommands::Arguments& arguments) {
             arguments.preparedSourceFingerprints = QList<LocalFileFingerprint>{planned};
             // The later cases run with the 21-byte file, which does not matter to them: they
             // carry no fingerprint.
             writeFile(a, pattern(21));
         }},
        {"read-only storage",
         [&](UploadCommands::Arguments& arguments) {
             // Access is judged by the storage handed in; the console's own SD card is still
             // writable.
             MTPStorage readOnly = *storage(sdCard);
             readOnly.accessCapability = 1;
             arguments.destinationStorage = readOnly;
         }},
        {"no storage shown",
         [&](UploadCommands::Arguments&) {
             // The console lists no storage 99, and no other destination is given.
             browser.shown = BrowserLocation{99, {}};
         }},
        {"approval without the agent feature",
         [&](UploadCommands::Arguments& arguments) {
             arguments.agentApproval =
                 UploadApproval{UploadApproval::Kind::unattended, QStringLiteral("plan")};
             // One snapshot for the one URL, so the refusal cannot come from a missing or
             // miscounted list. What stops the plan is that the fixture passes no agent options.
             arguments.preparedReplacementSnapshots =
                 QList<std::optional<UploadReplacementSnapshot>>{UploadReplacementSnapshot{}};
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Undoes the change made by the case without a shown storage.
        browser.shown = BrowserLocation{sdCard, {}};
        UploadCommands::Arguments arguments = sources({a});
        test.change(arguments);
        EXPECT_FALSE(uploads->upload(arguments));
        expectUntouched();
    }
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("a.txt"))));
}

TEST_F(UploadCommandsTest, AHandedInTokenMustBeTheModelsAndStaysUntouchedWhenItIsNot) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    connect();
    // Taken from the admission directly: the model does not own it.
    const auto acquired = console->admission->acquire(AppModel::OperationKind::mutate);
    ASSERT_TRUE(std::holds_alternative<AppModel::OperationToken>(acquired));
    const AppModel::OperationToken held = std::get<AppModel::OperationToken>(acquired);
    UploadCommands::Arguments arguments = sources({local(QStringLiteral("a.txt"))});
    arguments.admission = held;
    EXPECT_FALSE(uploads->upload(arguments));
    // The refused upload neither took the token over nor gave it back.
    EXPECT_EQ(console->admission->current(), std::optional(held));
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
}

// The description alone makes this a system storage, since the id is still the SD card's. The
// question is asked inside the call to upload, so the answer is set beforehand and the alert can
// be read without turning the event loop.
TEST_F(UploadCommandsTest, ASystemStorageIsNamedInTheQuestionAndDecliningRefuses) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    connect();
    MTPStorage system = *storage(sdCard);
    system.description = QStringLiteral("NAND System");
    UploadCommands::Arguments arguments = sources({local(QStringLiteral("a.txt"))});
    arguments.destinationStorage = system;
    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(1));
    EXPECT_FALSE(uploads->upload(arguments));
    ASSERT_EQ(console->dialogs.askedAlerts().size(), 1);
    EXPECT_EQ(console->dialogs.askedAlerts().first().message, QStringLiteral("Modify System Storage"));
    // Compares the beginning, which names the action and the storage, and leaves the rest of the
    // text open.
    EXPECT_TRUE(console->dialogs.askedAlerts().first().informativeText.startsWith(
        QStringLiteral("You are about to upload files in “NAND System”.")));
    expectUntouched();
}

TEST_F(UploadCommandsTest, AnItemThatFailsWithTheSessionOpenFailsAloneAndTheRunReportsIt) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeFile(local(QString::fromUtf8(name)), pattern(40));
    connect();
    ASSERT_TRUE(uploads->upload(sources(
        {local(QStringLiteral("a.txt")), local(QStringLiteral("b.txt")), local(QStringLiteral("c.txt"))})));
    // Changed after it was planned: the session refuses it when its turn comes.
    writeFile(local(QStringLiteral("b.txt")), pattern(41));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::completed, State::failed, State::completed}));
    EXPECT_EQ(verifications().at(1), Verification::notVerified);
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("b.txt"))));
    EXPECT_EQ(readFile(device(QStringLiteral("c.txt"))), pattern(40));
    // A queue with a failure ends in the run's error: no reload, no completion notice.
    EXPECT_TRUE(console->model->errorMessage().has_value());
    EXPECT_EQ(browser.reloads, 0);
    // Rules out the completion text and leaves open whether some other notice is shown.
    EXPECT_NE(console->model->noticeMessage(), std::optional(QStringLiteral("Files uploaded to the device")));
}

// The reload throws CancellationError after the files have arrived. That must not be taken for a
// cancelled upload: the item stays completed and the usual notice appears.
TEST_F(UploadCommandsTest, AFinishedUploadStaysFinishedWhenTheUserOpensAnotherFolderDuringTheReload) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    connect();
    browser.supersedeReload = true;
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("a.txt"))})));
    // Taken after upload returned, so the changes counted later are those of the run itself.
    const int changesBefore = snapshotChanges;
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(browser.reloads, 1);
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("File uploaded to the device")));
    EXPECT_FALSE(console->model->errorMessage().has_value());
    // The storages were still refreshed.
    EXPECT_GT(snapshotChanges, changesBefore);
}

TEST_F(UploadCommandsTest, FileChoiceAsksForFilesAndFoldersAndUploadsWhatWasChosen) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    writeFile(local(QStringLiteral("Dir/b.txt")), pattern(30));
    connect();
    // No value stands for a dialog closed without a choice.
    fileDialogs.setNextSources(std::nullopt);
    uploads->chooseFilesToUpload();
    ASSERT_EQ(fileDialogs.askedUploadSources().size(), 1);
    EXPECT_EQ(fileDialogs.askedUploadSources().first(),
              (FileDialogs::ChooseUploadSources{QStringLiteral("Choose files or folders"),
                                                QStringLiteral("Upload")}));
    expectUntouched();

    // A file and a folder chosen together become two items.
    fileDialogs.setNextSources(QStringList{local(QStringLiteral("a.txt")), local(QStringLiteral("Dir"))});
    uploads->chooseFilesToUpload();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
    EXPECT_EQ(readFile(device(QStringLiteral("Dir/b.txt"))), pattern(30));
}

TEST_F(UploadCommandsTest, ADropGoesToItsFolderOnlyWhileNothingChangedBeforeItsURLsWereHandled) {
    QDir().mkpath(device(QStringLiteral("Music")));
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    connect();
    const MTPObject music = console->object(QStringLiteral("Music"));
    const BrowserLocation musicFolder{sdCard, {{music.id, QStringLiteral("Music")}}};
    // The drop takes URLs rather than paths; this one is local, and the one below is there to be
    // ignored.
    const QUrl file = QUrl::fromLocalFile(local(QStringLiteral("a.txt")));
    const QUrl remote(QStringLiteral("https://example.com/a.txt"));

    // Only local files count.
    EXPECT_FALSE(uploads->acceptDrop({remote}));
    EXPECT_FALSE(uploads->acceptDrop({}));

    // The user opens another folder before the URLs were handled: nothing happens at all.
    browser.navigate(musicFolder);
    ASSERT_TRUE(uploads->acceptDrop({file}));
    browser.navigate(BrowserLocation{sdCard, {}});
    // The handler needs its turns of the event loop. Without them the queue would be empty because
    // nothing had run yet, and the check would prove nothing.
    settleEvents();
    expectUntouched();
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("a.txt"))));

    // A refresh of the same folder is a navigation too.
    browser.navigate(musicFolder);
    ASSERT_TRUE(uploads->acceptDrop({file}));
    // Location and folder id are the same as at the drop; the browser's request id is what
    // differs.
    browser.navigate(musicFolder);
    settleEvents();
    expectUntouched();

    // Left alone, the drop lands in the folder it was dropped on; other URLs are ignored.
    ASSERT_TRUE(uploads->acceptDrop({remote, file}));
    // The upload starts on a later turn, and until then no run exists. runEnded() would report an
    // end at once, so the test first waits for the queue to fill.
    ASSERT_TRUE(pumpUntil([&] { return !console->engine->transferQueue().isEmpty(); }));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(readFile(device(QStringLiteral("Music/a.txt"))), pattern(20));
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("a.txt"))));
}

// The upload task's endings other than a finished queue. Each case runs on a fresh console: three
// files of the same size go to the folder Music, which the browser shows, and the console's
// transport can be made to fail or hold at a chosen call.
class UploadEndingTest : public UploadCommandsTest {
protected:
    // A fresh console, model and engine for the next case.
    void restart() {
        TearDown();
        // Comes after TearDown, which still needs the link to release a held call.
        link.reset();
        triggers.clear();
        started.clear();
        disconnects.clear();
        restoredAfterStaleHandle.clear();
        recoveryReloads = 0;
        browser.reloads = 0;
        SetUp();
    }
    // The order matters: the folder and the wrapper are in place before connecting, so the
    // session's calls pass through `link` and Music can be looked up. The lease is kept to tell
    // later whether the session is still the same.
    void connectWithMusicShown() {
        QDir().mkpath(device(QStringLiteral("Music")));
        for (const QString& name : names)
            writeFile(local(name), pattern(100000));
        useFailingTransport();
        connect();
        const MTPObject music = console->object(QStringLiteral("Music"));
        browser.navigate(BrowserLocation{sdCard, {{music.id, QStringLiteral("Music")}}});
        lease = console->lease();
    }
    bool uploadAll() {
        QStringList paths;
        for (const QString& name : names)
            paths.append(local(name));
        return uploads->upload(sources(paths));
    }
    bool onDevice(const QString& name) const {
        return QFileInfo::exists(device(QStringLiteral("Music/") + name));
    }
    void deleteMusicOnTheConsole() { ASSERT_TRUE(QDir(device(QStringLiteral("Music"))).removeRecursively()); }
    // Calls `act` as the second item starts, with the number of transport calls the first item
    // took: the items are alike, so half of it lands in the middle of the second.
    void atSecondItem(std::function<void(quint64 firstItemCalls)> act) {
        // Shared by both triggers, because they run long after this method has returned.
        auto firstStart = std::make_shared<quint64>(0);
        onceItemIs(0, State::transferring, [this, firstStart] { *firstStart = link->calls(); });
        // If, say, the first item started after 40 calls and the second starts after 52, the act
        // is given 12. A failure armed then at call 12 / 2 = 6 falls in the middle of the second
        // item, since the link counts from the moment it is armed.
        onceItemIs(1, State::transferring,
                   [this, firstStart, act = std::move(act)] { act(link->calls() - *firstStart); });
    }
    // Reads the live queue, so the reference should not be kept while the event loop turns.
    const TransferQueueItem& item(qsizetype index) const {
        return console->engine->transferQueue().at(index);
    }
    // The run is over, the token given back, and the session dropped for a fresh connection
    // exactly when it was lost.
    void expectRunOver(bool sessionLost) const {
        EXPECT_FALSE(console->model->operationToken().has_value());
        EXPECT_FALSE(console->engine->hasCancelWatchdog());
        // A lost session is dropped once, with a reconnect asked for; otherwise the controller
        // drops nothing, and the lease below must still be the one taken after connecting.
        EXPECT_EQ(disconnects, sessionLost ? QList<bool>{true} : QList<bool>{});
        if (!sessionLost) {
            EXPECT_EQ(console->controller->capturedLease(), std::optional(lease));
        }
    }

    const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
    SessionLease lease;
};

TEST_F(UploadEndingTest, AnItemThatStopsTheQueueIsInterruptedAndTheRunEndsWithItsError) {
    struct Case {
        const char* label;
        // Acts when the second item starts.
        std::function<void(quint64 firstItemCalls)> act;
        // The item failed on a stale handle: the session stays open, but the folder's id no longer
        // leads anywhere.
        bool stale;
        bool sessionLost;
    };
    const QList<Case> cases = {
        {"the console unplugged before the item's first call", [this](quint64) { link->failAtCall(1); },
         false, true},
        {"the console unplugged halfway through the item",
         [this](quint64 calls) { link->failAtCall(calls / 2); }, false, true},
        {"the destination folder deleted on the console behind the batch",
         [this](quint64) { deleteMusicOnTheConsole(); }, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        restart();
        connectWithMusicShown();
        // Armed before the upload, so the first item's start is seen and its calls can be counted.
        atSecondItem(test.act);
        const qsizetype linesBefore = uploadFailureLines();
        ASSERT_TRUE(uploadAll());
        ASSERT_TRUE(runEnded());

        EXPECT_EQ(item(0).state, State::completed);
        // The first file arrived in each case, but deleting the folder took it away again. Its
        // item stays completed all the same.
        EXPECT_EQ(onDevice(names.at(0)), !test.stale);
        // The failing item's outcome on the device is not known; it is the run's error.
        EXPECT_EQ(item(1).state, State::interrupted);
        EXPECT_EQ(item(1).verification, Verification::unknownOutcome);
        ASSERT_TRUE(item(1).error.has_value());
        EXPECT_EQ(console->model->errorMessage(), item(1).error);
        // One line for the item that failed; the item stopped behind it adds none.
        EXPECT_EQ(uploadFailureLines(), linesBefore + 1);
        // The queue stopped there.
        EXPECT_FALSE(started.contains(names.at(2)));
        EXPECT_FALSE(onDevice(names.at(2)));
        // Interrupted although it was never sent, because the queue stopped before its turn.
        EXPECT_EQ(item(2).state, State::interrupted);
        // No end-of-queue work.
        EXPECT_EQ(browser.reloads, 0);
        EXPECT_FALSE(console->model->noticeMessage().has_value());

        // The stale-handle recovery ran before the ending, on the run's own session.
        const QString staleText = QStringLiteral(
            "The queue stopped after a stale device handle. Inspect the destination before retrying.");
        // Compares two truths: the text must be there in the stale case and must not be there in
        // the others.
        EXPECT_EQ(item(2).error == std::optional(staleText), test.stale);
        EXPECT_EQ(restoredAfterStaleHandle, test.stale ? QList<SessionLease>{lease} : QList<SessionLease>{});
        EXPECT_EQ(recoveryReloads, test.stale ? 1 : 0);
        // The failed item's request is dropped in the stale case, where its destination can no
        // longer be relied on, and kept after a lost connection.
        EXPECT_EQ(console->engine->transferRequests().contains(item(1).id), !test.stale);
        expectRunOver(test.sessionLost);
    }
}

TEST_F(UploadEndingTest, ACancelledUploadSaysSoAndEndsEveryActiveItem) {
    struct Case {
        const char* label;
        // Arranges the cancel; called once the upload was queued.
        std::function<void()> arrange;
        // The expected end of each item, in queue order. The checks below also read from it what
        // was sent and what arrived.
        QList<State> states;
    };
    const QList<Case> cases = {
        {"before the first item",
         [this] { console->engine->cancelTransfer(); },
         {State::cancelled, State::cancelled, State::cancelled}},
        // The user's cancel is taken in as the first item is marked done: the check before the next
        // item finds it, as it finds a cancel that arrived while the first item's last call ran.
        {"between items",
         [this] { onceItemIs(0, State::completed, [this] { console->engine->cancelTransfer(); }); },
         {State::completed, State::cancelled, State::cancelled}},
        // The second item is held halfway until the cancel is in; how it ends is the engine's rule
        // for an item cancelled after it started.
        {"while an item is sent",
         [this] { atSecondItem([this](quint64 firstItemCalls) { link->holdAtCall(firstItemCalls / 2); }); },
         {State::completed, State::interrupted, State::cancelled}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        restart();
        connectWithMusicShown();
        ASSERT_TRUE(uploadAll());
        // The event loop has not turned since the upload was queued, so a cancel made here comes
        // before the first item, and a trigger added here is still in time.
        test.arrange();
        // An interrupted second item marks the case that holds the transport; the other two have
        // nothing to wait for.
        if (test.states.at(1) == State::interrupted) {
            ASSERT_TRUE(pumpUntil([&] { return link->isHolding(); }));
            console->engine->cancelTransfer();
            // Released after the cancel is in. The other way round, the item could finish first
            // and end as completed.
            link->release();
        }
        ASSERT_TRUE(runEnded());
        if (test.states.at(1) == State::interrupted) {
            EXPECT_EQ(item(1).verification, Verification::unknownOutcome);
            EXPECT_EQ(item(1).error, std::optional(QStringLiteral("Cancellation occurred after the transfer "
                                                                  "started. Inspect the destination before "
                                                                  "retrying.")));
        }

        EXPECT_EQ(states(), test.states);
        // Only what ran before the cancel was ever sent.
        for (qsizetype index = 0; index < names.size(); ++index)
            EXPECT_EQ(started.contains(names.at(index)), test.states.at(index) != State::cancelled) << index;
        // An interrupted item leaves no file under its name either, so in the same case a.bin
        // alone is on the console.
        for (qsizetype index = 0; index < names.size(); ++index)
            EXPECT_EQ(onDevice(names.at(index)), test.states.at(index) == State::completed) << index;
        EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Upload cancelled")));
        EXPECT_FALSE(console->model->errorMessage().has_value());
        // A cancel that the run takes in by itself costs no connection: the session stays the
        // same.
        expectRunOver(false);
    }
}

// The preparation covers the whole batch before the first file is sent, so one missing source,
// here b.bin, also keeps a.bin and c.bin from being sent.
TEST_F(UploadEndingTest, APreparationThatFailsUploadsNothingAndLeavesTheItemsAlone) {
    struct Case {
        const char* label;
        // Called once the upload was queued, before its task runs.
        std::function<void()> arrange;
        // Decides what becomes of the items: three waiting ones when the session survives, three
        // interrupted ones when it does not.
        bool sessionLost;
    };
    const QList<Case> cases = {
        {"a source removed after it was planned", [this] { ASSERT_TRUE(QFile::remove(local(names.at(1)))); },
         false},
        {"the destination folder deleted before its snapshot", [this] { deleteMusicOnTheConsole(); }, false},
        {"the console unplugged before the snapshots", [this] { link->failAtCall(1); }, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        restart();
        connectWithMusicShown();
        ASSERT_TRUE(uploadAll());
        test.arrange();
        ASSERT_TRUE(runEnded());

        EXPECT_TRUE(started.isEmpty());
        for (const QString& name : names)
            EXPECT_FALSE(onDevice(name)) << name.toStdString();
        // A lost connection interrupts the waiting items; the task itself leaves them be.
        EXPECT_EQ(states(),
                  QList<State>(names.size(), test.sessionLost ? State::interrupted : State::waiting));
        EXPECT_TRUE(console->model->errorMessage().has_value());
        EXPECT_FALSE(console->model->noticeMessage().has_value());
        EXPECT_EQ(browser.reloads, 0);
        expectRunOver(test.sessionLost);
    }
}

// The outcome is written while the second item's call is still held. When the call returns
// afterwards, the task must not put an ending of its own over it.
TEST_F(UploadEndingTest, AnItemWhoseConnectionWentAwayKeepsTheOutcomeItWasGiven) {
    const QString connectionLost = QStringLiteral(
        "Connection lost. Retry starts from the beginning; byte-range resume is not available.");
    const QString watchdog = QStringLiteral(
        "Cancellation timed out. Kestrune closed the USB session; inspect the destination before retrying.");
    struct Case {
        const char* label;
        // Acts while the second item is held halfway.
        std::function<void()> act;
        QString itemError;
        // The third item was not sent. It ends as interrupted when the connection drops, and as
        // cancelled when the user's cancel came before the cut.
        State lastState;
    };
    const QList<Case> cases = {
        {"the connection dropped", [this] { console->controller->disconnect(true); }, connectionLost,
         State::interrupted},
        {"the cancel watchdog cut the session",
         [this] {
             console->engine->cancelTransfer();
             // Moves the clock by exactly the watchdog's delay, so it fires now, with the call
             // still held.
             clock.advance(TransferEngine::cancelWatchdogDelay);
         },
         watchdog, State::cancelled},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        restart();
        connectWithMusicShown();
        atSecondItem([this](quint64 firstItemCalls) { link->holdAtCall(firstItemCalls / 2); });
        ASSERT_TRUE(uploadAll());
        ASSERT_TRUE(pumpUntil([&] { return link->isHolding(); }));
        test.act();
        // Lets the held call return to a task whose session is already gone.
        link->release();
        // Waits for the task alone, and the next line then requires the engine to have finished
        // too. Waiting for both at once would hide an engine that is still transferring.
        ASSERT_TRUE(pumpUntil([&] { return !console->model->hasOperationTask(); }));
        EXPECT_FALSE(console->engine->isTransferring());

        EXPECT_EQ(states(), (QList<State>{State::completed, State::interrupted, test.lastState}));
        EXPECT_EQ(item(1).error.value_or(QString()).toStdString(), test.itemError.toStdString());
        EXPECT_EQ(item(1).verification, Verification::unknownOutcome);
        EXPECT_FALSE(started.contains(names.at(2)));
        // The task says nothing of its own and leaves the connection to whoever dropped it.
        EXPECT_NE(console->model->noticeMessage(), std::optional(QStringLiteral("Upload cancelled")));
        // One drop, the one made by the case's act; a second entry would mean that the task had
        // dropped the connection again.
        EXPECT_EQ(disconnects, QList<bool>{true});
        EXPECT_FALSE(console->model->operationToken().has_value());
        // The run is over for the panel too: the queue can be cleared.
        console->engine->dismissTransferQueue();
        EXPECT_TRUE(console->engine->transferQueue().isEmpty());
    }
}

// Folder names A and B with the source f.txt give /A/B/f.txt. When the parent path is absent or
// empty the result is “/” alone, without the file's name.
TEST(AgentScopeDestination, NamesTheParentPathAndTheSourceOrTheRoot) {
    const QString source = QStringLiteral("/home/u/f.txt");
    EXPECT_EQ(agentScopeDestination(std::nullopt, source), QStringLiteral("/"));
    EXPECT_EQ(agentScopeDestination(QStringList{}, source), QStringLiteral("/"));
    EXPECT_EQ(agentScopeDestination(QStringList{QStringLiteral("A"), QStringLiteral("B")}, source),
              QStringLiteral("/A/B/f.txt"));
}

} // namespace
} // namespace kestrune::testing
