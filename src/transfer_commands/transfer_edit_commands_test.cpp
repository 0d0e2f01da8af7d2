/*
 * Runs the create folder, rename and delete commands against a console whose storage is a folder
 * on the local disk, so results are checked both in the app's model and in the files themselves. A
 * test usually writes its files, connects, puts objects into the browser's selection, queues the
 * user's answer and then starts the command. The answer has to be queued first because the command
 * asks its question as it runs. Checks on the disk, the messages and the reload count come after
 * operationEnded() where an operation was started. Prompts, alerts and reloads accumulate within a
 * test, so later counts include earlier steps.
 */
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "testing/local_test_files.h"
#include "transfer_commands/testing/transfer_commands_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

TEST_F(TransferCommandsTest, CreateFolderMakesTheTrimmedNameAndRefusesInvalidNamesBeforeTheDevice) {
    connect();
    // The spaces and the newline around the name must be gone by the time the folder exists: the
    // check below looks for exactly "Saves".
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

    // 254 characters is the longest name accepted here and comes back unchanged; the table below
    // refuses 255, which pins both sides of the limit.
    const QString longest(254, QLatin1Char('x'));
    EXPECT_EQ(edits::validatedName(longest), longest);
    const QString invalid = QStringLiteral("Enter a valid name without the “/” character.");
    // The last two rows take their expected text from consoleNameRefusal itself, so they check
    // that the command shows that reason, not how it is worded. Both names must have a refusal,
    // since the optional is dereferenced without a check.
    const struct {
        QString name;
        QString refusal;
    } refused[] = {
        {QStringLiteral("a/b"), invalid},
        {QStringLiteral(".."), invalid},
        {QStringLiteral("  "), invalid},
        // Names the console's card refuses say why.
        {QString(255, QLatin1Char('y')), *consoleNameRefusal(QString(255, QLatin1Char('y')))},
        {QStringLiteral("Save: 1"), *consoleNameRefusal(QStringLiteral("Save: 1"))},
    };
    for (const auto& [name, refusal] : refused) {
        // Eight characters are enough to tell the rows apart and keep the 255-character name out
        // of the failure output.
        SCOPED_TRACE(name.left(8).toStdString());
        // Three rows expect the same text, so a message left by the previous row would let the
        // next one pass without any refusal of its own.
        console->model->setErrorMessage(std::nullopt);
        const QStringList before = consoleNames();
        console->dialogs.setNextAnswer(UserDialogs::Answer::typing(name));
        commands->createFolder();
        ASSERT_TRUE(operationEnded());
        EXPECT_EQ(consoleNames(), before);
        EXPECT_EQ(console->model->errorMessage(), std::optional(refusal));
    }
    // Cancelling the prompt asks nothing more and takes no token.
    console->dialogs.setNextAnswer(UserDialogs::Answer::closing());
    commands->createFolder();
    EXPECT_FALSE(console->model->operationToken().has_value());
    // Still the one reload of the folder made at the start: the five refused names and the
    // cancelled prompt added none.
    EXPECT_EQ(browser.reloads, 1);
}

TEST_F(TransferCommandsTest, RenameAsksWithTheCurrentNameOnlyForASingleSelection) {
    writeFile(console->consolePath(QStringLiteral("old.txt")), pattern(5));
    writeFile(console->consolePath(QStringLiteral("other.txt")), pattern(6));
    connect();
    // With two objects selected the command returns without a prompt, which is why no answer is
    // queued for it.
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
    // The two files differ in length, 5 and 6 bytes, so the content also shows that the right one
    // was renamed.
    EXPECT_EQ(fileContents(console->consolePath(QStringLiteral("new.txt"))), pattern(5));
    EXPECT_FALSE(QFileInfo::exists(console->consolePath(QStringLiteral("old.txt"))));
    EXPECT_EQ(browser.selected.size(), 1);
    EXPECT_EQ(browser.reloads, 1);

    // Accepting the name as it stands (spaces aside) asks the device nothing and reports no error.
    browser.selected = {console->object(QStringLiteral("new.txt"))};
    console->dialogs.setNextAnswer(UserDialogs::Answer::typing(QStringLiteral("new.txt ")));
    commands->renameSelection();
    // The second prompt did appear: the name is found unchanged after the user answers, and the
    // command stops there.
    EXPECT_EQ(console->dialogs.askedPrompts().size(), 2);
    EXPECT_FALSE(console->model->operationToken().has_value());
    EXPECT_FALSE(console->model->errorMessage().has_value());
    EXPECT_EQ(browser.reloads, 1);
}

// Rename opens with the name selected as desktop file managers select it: a file's extension stays
// out of the selection, so typing keeps the file's type; a folder's name is selected whole.
TEST_F(TransferCommandsTest, RenameSelectsAFilesNameWithoutItsExtensionAndAFoldersWholeName) {
    // The count is of characters from the start of the name. "Game v1.2 [Update].nsp" gives 18, so
    // the dot inside "v1.2" does not begin the extension, while "Save Data.tar.gz" gives 9 because
    // both parts of ".tar.gz" are left out. A leading dot, as in ".profile", or a trailing one, as
    // in "notes.", leaves the whole name selected.
    const struct {
        const char* name;
        bool folder;
        qsizetype selected;
    } cases[] = {
        {"old.txt", false, 3},          {"Game v1.2 [Update].nsp", false, 18},
        {"Save Data.tar.gz", false, 9}, {"README", false, 6},
        {".profile", false, 8},         {"notes.", false, 6},
        {"My.Saves", true, 8},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        if (c.folder)
            ASSERT_TRUE(QDir().mkpath(console->consolePath(name)));
        else
            writeFile(console->consolePath(name), pattern(3));
    }
    connect();
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        browser.selected = {console->object(name)};
        // Closing the prompt leaves the name as it was, so the cases do not affect each other.
        console->dialogs.setNextAnswer(UserDialogs::Answer::closing());
        commands->renameSelection();
        ASSERT_FALSE(console->dialogs.askedPrompts().isEmpty());
        const UserDialogs::Prompt asked = console->dialogs.askedPrompts().last();
        EXPECT_EQ(asked.initialValue, name);
        EXPECT_EQ(asked.selectedLength, std::optional(c.selected));
    }
}

TEST_F(TransferCommandsTest, DeleteAsksOnceAndACancelledAlertTouchesNothing) {
    writeFile(console->consolePath(QStringLiteral("a.txt")), pattern(5));
    connect();
    browser.selected = {console->object(QStringLiteral("a.txt"))};
    // The number is the position in the alert's buttons, checked below: 0 is Delete and 1 is
    // Cancel.
    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(1));
    commands->deleteSelection();
    ASSERT_EQ(console->dialogs.askedAlerts().size(), 1);
    const UserDialogs::Alert alert = console->dialogs.askedAlerts().first();
    EXPECT_EQ(alert.style, UserDialogs::Style::critical);
    EXPECT_EQ(alert.message, QStringLiteral("Delete “a.txt”?"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("The items will be deleted from the device without being moved to the Trash."));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Delete"), QStringLiteral("Cancel")}));
    EXPECT_FALSE(console->model->operationToken().has_value());
    EXPECT_TRUE(QFileInfo::exists(console->consolePath(QStringLiteral("a.txt"))));

    // The selection is not set again: it has to survive the cancelled alert for this second delete
    // to find a.txt.
    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    commands->deleteSelection();
    ASSERT_TRUE(operationEnded());
    EXPECT_FALSE(QFileInfo::exists(console->consolePath(QStringLiteral("a.txt"))));
    EXPECT_TRUE(browser.selected.isEmpty());
    EXPECT_FALSE(console->model->noticeMessage().has_value());
    EXPECT_FALSE(console->model->errorMessage().has_value());
}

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
    // a.txt is deleted, then b.txt no longer matches its listing (5 bytes then, 50 now) and ends
    // the run. c.txt is unchanged yet stays, so the delete does not skip a failed object and carry
    // on; hence "1 of 3".
    EXPECT_EQ(consoleNames(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    const QString partial = QStringLiteral("Deleted 1 of 3; remaining items were not changed.");
    EXPECT_EQ(console->model->noticeMessage(), std::optional(partial));
    ASSERT_TRUE(console->model->errorMessage().has_value());
    EXPECT_TRUE(
        console->model->errorMessage()->startsWith(partial + QStringLiteral(" The destination changed")));
    // The selection is emptied even though b.txt and c.txt are still on the console, and the
    // partial delete still reloads the browser once.
    EXPECT_TRUE(browser.selected.isEmpty());
    EXPECT_EQ(browser.reloads, 1);
}

TEST_F(TransferCommandsTest, DeleteWhoseReloadFailsStillCountsEveryObject) {
    writeFile(console->consolePath(QStringLiteral("a.txt")), pattern(5));
    writeFile(console->consolePath(QStringLiteral("b.txt")), pattern(5));
    connect();
    browser.selected = {console->object(QStringLiteral("a.txt")), console->object(QStringLiteral("b.txt"))};
    // Set after connecting, so that it is the reload following the delete that fails.
    browser.failReload = true;
    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    commands->deleteSelection();
    ASSERT_TRUE(operationEnded());
    EXPECT_TRUE(consoleNames().isEmpty());
    // The failed reload does not lower the count, but it does bring up the notice, which a delete
    // with a working reload does not show.
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("Deleted 2 of 2; remaining items were not changed.")));
    EXPECT_TRUE(browser.selected.isEmpty());
}

// A reload replaced by another navigation is the user browsing on: each edit ends as done, and a
// delete does not report itself as partly done.
TEST_F(TransferCommandsTest, AnEditWhoseReloadIsSupersededEndsAsDone) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeFile(console->consolePath(QString::fromUtf8(name)), pattern(5));
    connect();
    browser.supersedeReload = true;
    struct Case {
        const char* name;
        std::function<void()> start;
        QStringList after;
    };
    // The cases run in order on the same files, each listing being the starting point of the next:
    // "Saves" is added, a.txt becomes d.txt, then b.txt and c.txt go. Objects are looked up inside
    // the lambdas, when the edit starts, not when this list is built.
    const QList<Case> cases{
        {"create folder",
         [this] {
             console->dialogs.setNextAnswer(UserDialogs::Answer::typing(QStringLiteral("Saves")));
             commands->createFolder();
         },
         {QStringLiteral("Saves"), QStringLiteral("a.txt"), QStringLiteral("b.txt"),
          QStringLiteral("c.txt")}},
        {"rename",
         [this] {
             browser.selected = {console->object(QStringLiteral("a.txt"))};
             console->dialogs.setNextAnswer(UserDialogs::Answer::typing(QStringLiteral("d.txt")));
             commands->renameSelection();
         },
         {QStringLiteral("Saves"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
          QStringLiteral("d.txt")}},
        {"delete",
         [this] {
             browser.selected = {console->object(QStringLiteral("b.txt")),
                                 console->object(QStringLiteral("c.txt"))};
             console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
             commands->deleteSelection();
         },
         {QStringLiteral("Saves"), QStringLiteral("d.txt")}},
    };
    for (const Case& edit : cases) {
        SCOPED_TRACE(edit.name);
        // Reset for each edit, so the 1 expected below is that edit's own reload, attempted even
        // though it is superseded.
        browser.reloads = 0;
        edit.start();
        ASSERT_TRUE(operationEnded());
        EXPECT_EQ(browser.reloads, 1);
        EXPECT_EQ(consoleNames(), edit.after);
        // This is what separates a superseded reload from a failed one, after which a delete shows
        // its "Deleted 2 of 2" notice.
        EXPECT_FALSE(console->model->noticeMessage().has_value());
        EXPECT_FALSE(console->model->errorMessage().has_value());
    }
    EXPECT_TRUE(browser.selected.isEmpty());
}

} // namespace
} // namespace kestrune::testing
