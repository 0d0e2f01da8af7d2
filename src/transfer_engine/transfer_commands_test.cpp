/*
 * Runs the user-facing transfer commands (download, staged export, create folder, rename, delete
 * and retry) against a simulated console whose SD card is a local folder, then checks queue
 * states, verification claims, files and messages. The fixture joins the engine, the executor and
 * the commands; a fake browser supplies the selection, and scripted dialogs supply the answer,
 * which a test sets before it calls the command. Work continues on the event loop after a command
 * returns, so tests pump until the transfer run or the operation token is finished before they
 * read results. Download verification and the recovery folder's name are also tested alone,
 * without a console.
 */
#include "backups/core/save_backup_integrity_error.h"
#include "base/errors.h"
#include "base/local_file_fingerprint.h"
#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "mtp/mtp_protocol_error.h"
#include "session/object_edits.h"
#include "testing/local_test_files.h"
#include "transfer_engine/file_dialogs.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfer_engine/transfer_browser.h"
#include "transfer_engine/transfer_commands.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

// The browser at the SD card's root, with a listing and a selection the test sets.
class FakeBrowser final : public TransferBrowser, public BrowserPresentation {
public:
    std::optional<BrowserLocation> location() const override { return BrowserLocation{1, {}}; }
    LoadPhase loadPhase() const override { return LoadPhase::idle; }
    QList<MTPObject> listedObjects() const override { return listed; }
    QList<MTPObject> selectedObjects() const override { return selected; }
    // Empties the same list the tests fill, so a test can read `selected` afterwards to see
    // whether a command dropped the selection: delete does, rename does not.
    void clearSelection() override { selected.clear(); }
    quint64 requestID() const override { return 1; }
    // The counter goes up before the possible throw, so a reload that fails is counted as well.
    QCoro::Task<void> reloadCurrentFolder() override {
        ++reloads;
        if (failReload)
            throw MTPProtocolError::malformedData(QStringLiteral("listing failed"));
        // This makes the function a coroutine although it awaits nothing. The exception above is
        // therefore kept in the task and reaches whoever awaits it, instead of being thrown
        // straight at the caller.
        co_return;
    }

    // Staged export takes these objects when `selected` is empty.
    QList<MTPObject> listed;
    QList<MTPObject> selected;
    int reloads = 0;
    bool failReload = false;
};

// The table below varies only size and format. In MTP, 0x3000 is an object of undefined format,
// used here for a plain file, and 0x3001 is an association, which is how a folder is listed.
MTPObject fileObject(quint64 size, quint16 format = 0x3000) {
    MTPObject object;
    object.id = 42;
    object.name = QStringLiteral("a.bin");
    object.format = format;
    object.size = size;
    return object;
}

// Each row checks a device object against a path on this computer, where the real file has 5
// bytes. A row either names the verification that may be claimed or expects a refusal with its
// exact text.
TEST(DownloadVerification, ClaimsOnlyWhatTheLocalCopyProves) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("five.bin"));
    writeFile(file, pattern(5));
    struct Case {
        const char* label;
        MTPObject object;
        QString path;
        // The size the device's property reported, or empty when there is no such answer. It
        // matters where the listed size is not conclusive.
        std::optional<quint64> confirmed;
        std::optional<Verification> verification; // nothing: refused
        const char* text;
    };
    // A listed size of 6 against 5 local bytes is refused. With 0xFFFFFFFF, the largest 32-bit
    // value, the listing gives no real size, so the confirmed one decides: 5 passes and 4 is
    // refused. A listed 0 without confirmation is accepted even though the file holds 5 bytes, but
    // it earns only `deviceAccepted`. A folder's size is not compared, yet the path must be a
    // folder.
    const QList<Case> cases = {
        {"listed size matches", fileObject(5), file, {}, Verification::localBytesVerified, ""},
        {"truncated copy",
         fileObject(6),
         file,
         {},
         std::nullopt,
         "The downloaded file size does not match the device."},
        {"unknown size, property agrees", fileObject(0xFFFFFFFF), file, 5, Verification::localBytesVerified,
         ""},
        {"unknown size, property disagrees", fileObject(0xFFFFFFFF), file, 4, std::nullopt,
         "The downloaded file size does not match the device."},
        {"zero size, nobody confirms", fileObject(0), file, {}, Verification::deviceAccepted, ""},
        {"folder arrived as a folder",
         fileObject(0, 0x3001),
         folder.path(),
         {},
         Verification::deviceAccepted,
         ""},
        {"folder arrived as a file",
         fileObject(0, 0x3001),
         file,
         {},
         std::nullopt,
         "The downloaded folder could not be verified on this computer."},
        {"file missing",
         fileObject(5),
         folder.filePath(QStringLiteral("gone")),
         {},
         std::nullopt,
         "The downloaded file could not be verified on this computer."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Rows that expect success end here. An unexpected exception would leave the test body and
        // be reported by the test framework as a failure.
        if (test.verification) {
            EXPECT_EQ(verifyDownloadedObject(test.object, test.path, test.confirmed), *test.verification);
            continue;
        }
        // A plain try block is used because both the error's case and its text are checked. If the
        // call returns normally, the line after it records the failure.
        try {
            verifyDownloadedObject(test.object, test.path, test.confirmed);
            ADD_FAILURE() << "accepted";
        } catch (const MTPProtocolError& error) {
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
            EXPECT_EQ(error.text(), QString::fromUtf8(test.text));
        }
    }
}

// Turns the executor's outcome into a value that a synchronous test can wait for. `result` stays
// empty while the work runs and is then set exactly once, to the verification or to the exception.
// The executor and the optional behind `result` are not copied, so both must outlive the
// coroutine; the request is taken by value and lives in the coroutine's own frame.
QCoro::Task<void> performInto(ItemExecutor& executor, TransferQueueRequest request, Purpose purpose,
                              SessionLease lease, std::shared_ptr<MTPDeviceSession> session,
                              std::optional<std::variant<Verification, std::exception_ptr>>* result) {
    try {
        auto performing = executor.perform(std::move(request), purpose, lease, std::move(session),
                                           QUuid::createUuid(), std::nullopt, {});
        *result = co_await std::move(performing);
    } catch (...) {
        *result = std::current_exception();
    }
}

// A fixed ID lets a test work out the recovery folder's path in advance and compare it exactly.
QUuid recoveryID() {
    return QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
}

// Gives every test its own console, engine, executor and commands. A test normally writes the
// console's files, connects, looks up objects by name, sets the dialog answer and then calls a
// command.
class TransferCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineConsole::Options options;
        // The engine's pauses go through the manual clock, so their length is governed by the test
        // and not by real time.
        options.engine.pause = clock.pause();
        console = std::make_unique<EngineConsole>(std::move(options));
        // The order of construction matters: the executor needs the console's engine, and the
        // commands need the engine and the executor.
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
        TransferCommands::Options chosen;
        chosen.temporaryRoot = console->dataPath(QStringLiteral("tmp"));
        // Every ID the commands ask for is the same one, which is what makes the recovery folder
        // in the retry test predictable.
        chosen.makeUUID = [] { return recoveryID(); };
        chosen.clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
        commands = std::make_unique<TransferCommands>(*console->engine, *executor, browser, console->dialogs,
                                                      fileDialogs, chosen);
        console->model->setBrowser(&browser, &browserLifetime);
    }
    // Takes things down in the reverse order of their use. The commands go first because they were
    // built on the engine and the executor; the console is stopped while the executor still
    // exists; the executor goes before the console that owns its engine. Moving the clock on by an
    // hour and settling the event loop then lets coroutines that still wait on a pause finish
    // while the clock is alive. The null check covers a set-up that ended before the console was
    // made.
    void TearDown() override {
        commands.reset();
        if (console)
            console->stop();
        executor.reset();
        console.reset();
        clock.advance(std::chrono::hours{1});
        settle();
    }
    // The assertion macro needs a function that returns nothing, so a failed connection is
    // recorded on the test instead of being returned.
    void connect() { ASSERT_TRUE(console->connect()); }
    // Waits for both conditions, because the engine can stop transferring while the command's own
    // task still has its notice or reveal to do. The result is false when the wait gives up, so
    // callers assert on it.
    bool runEnded() {
        return pumpUntil(
            [&] { return !console->engine->isTransferring() && !console->model->hasOperationTask(); });
    }
    // The list follows queue order, so its indexes match the order in which objects were selected
    // or requests were prepared.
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
    // Runs the executor to its end; the verification, or the error it threw.
    std::variant<Verification, std::exception_ptr> perform(TransferQueueRequest request, Purpose purpose) {
        // The coroutine writes here through a pointer, so this variable has to stay in place until
        // the pump below has seen a value.
        std::optional<std::variant<Verification, std::exception_ptr>> result;
        auto running = performInto(*executor, std::move(request), purpose, console->lease(),
                                   console->session(), &result);
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        // If the wait gave up, this yields a null exception pointer. A test that expects a
        // verification then fails on its own check, and no exception comes from reading an empty
        // optional.
        return result.value_or(std::exception_ptr{});
    }

    // The edits run as one operation: its token is back when the task ended.
    bool operationEnded() {
        // This is a useful wait only if the command has already taken the token when it returns;
        // otherwise the condition would hold at once.
        return pumpUntil([&] { return !console->model->operationToken().has_value(); });
    }
    // What the test put on the SD card's root, beside the console's own folders.
    QStringList consoleNames() const {
        // Sorting by name gives the result a fixed order, so tests can compare it with a literal
        // list or with an earlier result.
        return QDir(console->console.path())
            .entryList({QStringLiteral("*.txt"), QStringLiteral("Saves*")},
                       QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Members are destroyed from the bottom up, so the clock, the file access, the browser and the
    // dialogs are declared before the objects that use them. `browserLifetime` comes after
    // `browser` and so is gone before the browser is.
    ManualClock clock;
    LocalFileIO fileIO;
    FakeBrowser browser;
    QObject browserLifetime;
    FileDialogs fileDialogs;
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<TransferCommands> commands;
};

// Only the listed size is falsified; the file really has 70000 bytes. To claim
// `localBytesVerified`, the executor has to get the true size from the device itself, since the
// listing cannot confirm it.
TEST_F(TransferCommandsTest, PerformChecksAnUnknownListedSizeAgainstTheDevice) {
    writeFile(console->consolePath(QStringLiteral("big.nsp")), pattern(70000));
    connect();
    MTPObject object = console->object(QStringLiteral("big.nsp"));
    // As a package of 4 GiB and more is listed: the ObjectSize property tells the real size.
    object.size = 0xFFFFFFFF;
    const QString destination = console->dataPath(QStringLiteral("big.nsp"));
    const auto result = perform(downloadRequest(*console, object, destination), Purpose::fileTransfer);
    ASSERT_TRUE(std::holds_alternative<Verification>(result));
    EXPECT_EQ(std::get<Verification>(result), Verification::localBytesVerified);
    EXPECT_EQ(fileContents(destination), pattern(70000));
}

// The `saveBackup` purpose adds a check that runs once the bytes have arrived. The test therefore
// expects two things together: the integrity error, and a destination that still holds all 9
// downloaded bytes.
TEST_F(TransferCommandsTest, PerformRefusesASaveBackupWithoutItsManifestAfterTheDownload) {
    writeFile(console->consolePath(QStringLiteral("save.bin")), pattern(9));
    connect();
    const QString destination = console->dataPath(QStringLiteral("save.bin"));
    TransferQueueRequest request =
        downloadRequest(*console, console->object(QStringLiteral("save.bin")), destination);
    // The request holds one of several kinds in a variant. `std::get` would throw for another
    // kind, so this relies on `downloadRequest` having built a download.
    std::get<TransferQueueRequest::Download>(request.value).binding.backupManifestPath = QStringLiteral("/x");
    const auto result = perform(request, Purpose::saveBackup);
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(result));
    EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(result)), SaveBackupIntegrityError);
    EXPECT_EQ(fileContents(destination), pattern(9));
}

// A single selected file leads to a save dialog with the device's name as the suggestion. The user
// picks an exact path there, so an existing file at that path is overwritten, unlike in the folder
// case below.
TEST_F(TransferCommandsTest, DownloadOfOneFileUsesTheSaveDialogAndReplacesTheChosenFile) {
    writeFile(console->consolePath(QStringLiteral("photo.jpg")), pattern(1234));
    connect();
    browser.selected = {console->object(QStringLiteral("photo.jpg"))};
    const QString chosen = console->dataPath(QStringLiteral("mine.jpg"));
    writeFile(chosen, "old");
    // The answer has to be in place before the command runs, because the command asks while it is
    // being carried out.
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

// Two selected objects lead to one folder dialog instead of a save dialog for each. The user has
// not chosen the single file names here, so the existing `a.txt` keeps its text "mine" and the
// arriving file becomes `a (2).txt`.
TEST_F(TransferCommandsTest, DownloadIntoAFolderNeverReplacesAndCopiesFoldersWhole) {
    writeFile(console->consolePath(QStringLiteral("a.txt")), pattern(10));
    writeFile(console->consolePath(QStringLiteral("dir/inner.txt")), pattern(20));
    connect();
    // The folder is selected first, so the first state and the first verification below belong to
    // it.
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

// Covers two ways to ask for nothing. An empty selection never reaches a dialog; a dismissed
// dialog is counted as asked, but must leave the queue empty and the operation token free.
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

// Nothing is selected, so the export takes both listed files. They are copied into a folder below
// the temporary root and then shown to the user.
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
    // The mask picks out three permission bits, group read, others' read and others' execute. The
    // result is 0 only if all three are clear.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    EXPECT_EQ(console->model->noticeMessage(), QStringLiteral("Items are ready to share"));

    const QString root = console->dataPath(QStringLiteral("tmp"));
    // The cleanup takes the current time as an argument, so the test moves that time and does not
    // have to age the folder. At 23 hours the folder stays and at 25 hours it goes, so the age
    // limit lies between the two.
    TransferCommands::removeStaleStagedFolders(root, QDateTime::currentDateTimeUtc().addSecs(23 * 3600));
    EXPECT_TRUE(folder.exists());
    TransferCommands::removeStaleStagedFolders(root, QDateTime::currentDateTimeUtc().addSecs(25 * 3600));
    // The static call asks the file system again, whereas a `QFileInfo` object may answer from
    // data it has cached.
    EXPECT_FALSE(QFileInfo::exists(folder.absoluteFilePath()));
}

// The typed name is trimmed before use, so "  Saves \n" makes a folder called `Saves`, followed by
// one reload of the listing.
TEST_F(TransferCommandsTest, CreateFolderMakesTheTrimmedNameAndRefusesInvalidNamesBeforeTheDevice) {
    connect();
    console->dialogs.setNextAnswer(UserDialogs::Answer::typing(QStringLiteral("  Saves \n")));
    commands->createFolder();
    ASSERT_TRUE(operationEnded());
    ASSERT_EQ(console->dialogs.askedPrompts().size(), 1);
    EXPECT_EQ(console->dialogs.askedPrompts().first(),
              (UserDialogs::Prompt{QStringLiteral("New Folder"), QStringLiteral("Enter a folder name:"),
                                   QStringLiteral("New Folder")}));
    EXPECT_TRUE(QFileInfo(console->consolePath(QStringLiteral("Saves"))).isDir());
    EXPECT_EQ(browser.reloads, 1);
    EXPECT_FALSE(console->model->errorMessage().has_value());

    // This is the upper edge of the length rule: 254 characters pass unchanged, and the 255 in the
    // loop below are refused. The other refused names hold a slash, are the parent-folder name, or
    // are empty once trimmed.
    const QString longest(254, QLatin1Char('x'));
    EXPECT_EQ(edits::validatedName(longest), longest);
    for (const QString& name : {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("  "),
                                QString(255, QLatin1Char('y'))}) {
        // Eight characters are enough to tell the cases apart and keep the 255-character name out
        // of the failure output.
        SCOPED_TRACE(name.left(8).toStdString());
        // Clearing the message first makes sure that the one checked below comes from this name
        // and not from the round before.
        console->model->setErrorMessage(std::nullopt);
        const QStringList before = consoleNames();
        console->dialogs.setNextAnswer(UserDialogs::Answer::typing(name));
        commands->createFolder();
        ASSERT_TRUE(operationEnded());
        EXPECT_EQ(consoleNames(), before);
        EXPECT_EQ(console->model->errorMessage(),
                  std::optional(QStringLiteral("Enter a valid name without the “/” character.")));
    }
    // Cancelling the prompt asks nothing more and takes no token.
    console->dialogs.setNextAnswer(UserDialogs::Answer::closing());
    commands->createFolder();
    EXPECT_FALSE(console->model->operationToken().has_value());
    // The count is still 1 from the first, successful creation, so neither the refused names nor
    // the cancelled prompt caused a reload.
    EXPECT_EQ(browser.reloads, 1);
}

// With two objects selected the command returns without asking, since one typed name cannot serve
// both. With one, the prompt starts with the object's current name.
TEST_F(TransferCommandsTest, RenameAsksWithTheCurrentNameOnlyForASingleSelection) {
    writeFile(console->consolePath(QStringLiteral("old.txt")), pattern(5));
    writeFile(console->consolePath(QStringLiteral("other.txt")), pattern(6));
    connect();
    browser.selected = {console->object(QStringLiteral("old.txt")),
                        console->object(QStringLiteral("other.txt"))};
    commands->renameSelection();
    EXPECT_TRUE(console->dialogs.askedPrompts().isEmpty());

    browser.selected = {console->object(QStringLiteral("old.txt"))};
    console->dialogs.setNextAnswer(UserDialogs::Answer::typing(QStringLiteral("new.txt")));
    commands->renameSelection();
    ASSERT_TRUE(operationEnded());
    ASSERT_EQ(console->dialogs.askedPrompts().size(), 1);
    EXPECT_EQ(console->dialogs.askedPrompts().first().initialValue, QStringLiteral("old.txt"));
    EXPECT_EQ(fileContents(console->consolePath(QStringLiteral("new.txt"))), pattern(5));
    EXPECT_FALSE(QFileInfo::exists(console->consolePath(QStringLiteral("old.txt"))));
    // Rename keeps the selection, while delete empties it.
    EXPECT_EQ(browser.selected.size(), 1);
    EXPECT_EQ(browser.reloads, 1);
}

TEST_F(TransferCommandsTest, DeleteAsksOnceAndACancelledAlertTouchesNothing) {
    writeFile(console->consolePath(QStringLiteral("a.txt")), pattern(5));
    connect();
    browser.selected = {console->object(QStringLiteral("a.txt"))};
    // The number is an index into the alert's buttons, which are checked below: 0 is Delete and 1
    // is Cancel.
    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(1));
    commands->deleteSelection();
    ASSERT_EQ(console->dialogs.askedAlerts().size(), 1);
    const UserDialogs::Alert alert = console->dialogs.askedAlerts().first();
    EXPECT_EQ(alert.style, UserDialogs::Style::critical);
    EXPECT_EQ(alert.message, QStringLiteral("Delete “a.txt”?"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("The items will be deleted from the device without being moved to the Trash."));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Delete"), QStringLiteral("Cancel")}));
    // This is read without pumping the event loop, so a cancelled alert must leave no token held
    // when the command returns.
    EXPECT_FALSE(console->model->operationToken().has_value());
    EXPECT_TRUE(QFileInfo::exists(console->consolePath(QStringLiteral("a.txt"))));

    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    commands->deleteSelection();
    ASSERT_TRUE(operationEnded());
    EXPECT_FALSE(QFileInfo::exists(console->consolePath(QStringLiteral("a.txt"))));
    EXPECT_TRUE(browser.selected.isEmpty());
    // A delete that succeeds completely shows no message; the counting notice appears when
    // something went wrong on the way.
    EXPECT_FALSE(console->model->noticeMessage().has_value());
    EXPECT_FALSE(console->model->errorMessage().has_value());
}

// All three objects are looked up while each file has 5 bytes; `b.txt` then grows to 50. The
// delete removes `a.txt`, finds that the second object no longer matches what was listed and
// stops, which gives "1 of 3".
TEST_F(TransferCommandsTest, DeleteOnlyRemovesWhatWasListedAndReportsHowFarItGot) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeFile(console->consolePath(QString::fromUtf8(name)), pattern(5));
    connect();
    browser.selected = {console->object(QStringLiteral("a.txt")), console->object(QStringLiteral("b.txt")),
                        console->object(QStringLiteral("c.txt"))};
    // The second object changed after it was listed: the checked delete leaves it alone.
    writeFile(console->consolePath(QStringLiteral("b.txt")), pattern(50));
    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    commands->deleteSelection();
    ASSERT_TRUE(operationEnded());

    EXPECT_EQ(console->dialogs.askedAlerts().first().message, QStringLiteral("Delete 3 items?"));
    // `c.txt` is still there although it never changed, because the run ends at the first mismatch
    // and does not skip past it.
    EXPECT_EQ(consoleNames(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    const QString partial = QStringLiteral("Deleted 1 of 3; remaining items were not changed.");
    EXPECT_EQ(console->model->noticeMessage(), std::optional(partial));
    ASSERT_TRUE(console->model->errorMessage().has_value());
    // The error repeats the count and adds the reason. Only the start of the reason is compared.
    EXPECT_TRUE(
        console->model->errorMessage()->startsWith(partial + QStringLiteral(" The destination changed")));
    // After a partial delete the selection is still dropped and the folder is still reloaded,
    // because part of what was selected no longer exists.
    EXPECT_TRUE(browser.selected.isEmpty());
    EXPECT_EQ(browser.reloads, 1);
}

// The reload comes after the deletions, so its failure must not lower the count. Both files are
// gone and the notice says 2 of 2, but it does appear, unlike after a fully successful delete.
TEST_F(TransferCommandsTest, DeleteWhoseReloadFailsStillCountsEveryObject) {
    writeFile(console->consolePath(QStringLiteral("a.txt")), pattern(5));
    writeFile(console->consolePath(QStringLiteral("b.txt")), pattern(5));
    connect();
    browser.selected = {console->object(QStringLiteral("a.txt")), console->object(QStringLiteral("b.txt"))};
    browser.failReload = true;
    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    commands->deleteSelection();
    ASSERT_TRUE(operationEnded());
    EXPECT_TRUE(consoleNames().isEmpty());
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("Deleted 2 of 2; remaining items were not changed.")));
    EXPECT_TRUE(browser.selected.isEmpty());
}

// Retries two unfinished entries that are treated differently. The interrupted folder is copied
// from the start into a new recovery folder beside the old one, so the partial copy survives; the
// failed file goes to its original path.
TEST_F(TransferCommandsTest, RetryAfterAnInterruptionKeepsThePartialFolderAndCopiesEveryByte) {
    writeFile(console->consolePath(QStringLiteral("dir/one.bin")), pattern(70000));
    writeFile(console->consolePath(QStringLiteral("dir/two.bin")), pattern(300));
    writeFile(console->consolePath(QStringLiteral("file.bin")), pattern(5000));
    connect();
    const QString folder = console->dataPath(QStringLiteral("out/dir"));
    const QString file = console->dataPath(QStringLiteral("out/file.bin"));
    // The returned IDs are in the order of the requests: index 0 is the folder and index 1 the
    // single file.
    const QList<QUuid> ids = console->engine->prepareTransferQueue(
        {downloadRequest(*console, console->object(QStringLiteral("dir")), folder),
         downloadRequest(*console, console->object(QStringLiteral("file.bin")), file)},
        Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 2);
    // What an earlier run left behind when its connection went away halfway.
    writeFile(folder + QStringLiteral("/one.bin"), pattern(100));
    // The states are set directly, so the test needs no real interruption. Together with the
    // 100-byte `one.bin` above, they reproduce the result of one.
    console->engine->markQueueItem(ids.at(0), State::interrupted, QStringLiteral("lost"), false,
                                   Verification::unknownOutcome);
    console->engine->markQueueItem(ids.at(1), State::failed, QStringLiteral("broken"), false,
                                   Verification::notVerified);

    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
    // Built from the fixture's fixed ID, so this is the very path the retry has to choose.
    const QString recovered = TransferCommands::recoveryFolder(folder, recoveryID());
    EXPECT_EQ(fileContents(recovered + QStringLiteral("/one.bin")), pattern(70000));
    EXPECT_EQ(fileContents(recovered + QStringLiteral("/two.bin")), pattern(300));
    // The old folder still has its 100 bytes, while the recovered copy has all 70000.
    EXPECT_EQ(fileContents(folder + QStringLiteral("/one.bin")), pattern(100));
    EXPECT_EQ(fileContents(file), pattern(5000));
    // The journal entry keeps its ID but must now point to the recovery folder. Otherwise the
    // record would still name the partial copy.
    const TransferJournalRecord* record = console->journal->findRecord(ids.at(0));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->request.localPath, LocalFileFingerprint::standardizedPath(recovered));
    // The texts "lost" and "broken" set above must be gone once the entries have completed.
    for (const TransferQueueItem& item : console->engine->transferQueue())
        EXPECT_FALSE(item.error.has_value());
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Transfer queue completed")));

    // Nothing left to retry: nothing happens.
    commands->retryFailedTransfers();
    EXPECT_FALSE(console->model->operationToken().has_value());
}

// The request itself is an ordinary download. The question comes from the entry's `dbiInstall`
// purpose together with its interrupted state, and declining it leaves the entry as it was.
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

    // Giving the same entry an agent operation ID changes the outcome: the retry is refused
    // outright with a message. No dialog answer is set for this call because none should be
    // needed, and the alert count below stays at 1.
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

// An object listed once whose handle the device no longer knows.
MTPObject vanished(const MTPObject& listed) {
    // Only the handle changes. Name, size and format stay plausible, so a command accepts the
    // object and the failure first appears when the device is asked for it.
    MTPObject object = listed;
    object.id = 0x7FFF0000;
    return object;
}

// Two objects are selected, so the dialog answer is a folder. The first read fails in a way that
// leaves its outcome unknown, and the run stops there: `b.txt` is valid but is never written.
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
    // The test fixes only that the second entry is not completed, not which waiting state it has.
    EXPECT_NE(states().at(1), State::completed);
    EXPECT_FALSE(QFileInfo::exists(console->dataPath(QStringLiteral("out/b.txt"))));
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
    // The two copies that arrived are still offered, in one reveal, although the run as a whole
    // was cut short.
    ASSERT_EQ(fileDialogs.revealed().size(), 1);
    ASSERT_EQ(fileDialogs.revealed().first().size(), 2);
    EXPECT_EQ(QFileInfo(fileDialogs.revealed().first().at(1)).fileName(), QStringLiteral("one (2).txt"));
    EXPECT_EQ(fileContents(fileDialogs.revealed().first().at(1)), pattern(3));
    // The dead session is dropped for a fresh connection.
    EXPECT_TRUE(pumpUntil([&] { return !console->controller->capturedLease().has_value(); }));
}

// When not one object arrives, there is nothing to show. The command reports an error and does not
// reveal an empty folder, even though the reveal would have succeeded.
TEST_F(TransferCommandsTest, StagedExportWithNothingArrivedSaysSoAndRevealsNothing) {
    writeFile(console->consolePath(QStringLiteral("one.txt")), pattern(3));
    connect();
    browser.selected = {vanished(console->object(QStringLiteral("one.txt")))};
    fileDialogs.setRevealResult(true);
    commands->stageSelection();
    ASSERT_TRUE(runEnded());
    EXPECT_TRUE(fileDialogs.revealed().isEmpty());
    EXPECT_EQ(console->model->errorMessage(), std::optional(QStringLiteral("No items could be shared.")));
}

// The trailing slash is dropped before the suffix is added, so the recovery folder sits beside the
// original and not inside it. The ID is written in upper case and without braces: `{0f1e2d3c-…}`
// becomes `0F1E2D3C-…`.
TEST(RecoveryFolder, HasOneNameForm) {
    const QUuid id = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
    EXPECT_EQ(TransferCommands::recoveryFolder(QStringLiteral("/home/u/Saves/"), id),
              QStringLiteral("/home/u/Saves-Recovered-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
}

} // namespace
} // namespace kestrune::testing
