// The upload dialog as a user meets it: shown on a real X server (xvfb-run), typed into, walked
// and answered with Enter through key events, with the name field's completer and its pop-up at
// work.
// Without an X display the tests skip.

#include "base/qt_own_settings.h"
#include "base/settings_store.h"
#include "testing/test_watchdog.h"
#include "testing/window_waits.h"
#include "ui/file_choosers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

using kestrune::testing::waitUntil;
using kestrune::testing::waitUntilActive;
using kestrune::testing::waitUntilExposed;

// A chooser shown on a real X server with the keyboard in its name field.
class ChooserUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        setInterfaceSettingsStore(SettingsStore::inMemory());
    }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }

    void show(std::unique_ptr<QFileDialog> shown) {
        dialog = std::move(shown);
        dialog->setDirectory(folder.path());
        accepted = std::make_unique<QSignalSpy>(dialog.get(), &QDialog::accepted);
        dialog->show();
        // Without a window manager nobody else gives the new window the keyboard.
        ASSERT_TRUE(waitUntilExposed(*dialog));
        dialog->activateWindow();
        ASSERT_TRUE(waitUntilActive(*dialog));
        name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setFocus();
        ASSERT_TRUE(
            waitUntil("the keyboard in the name field", [&] { return QApplication::focusWidget() == name; }));
    }

    // Keys go where the window system sends them: to the completer's pop-up while it is shown.
    static QWidget* keyTarget() {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup;
        return QApplication::focusWidget();
    }
    void type(const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        // The completer looks the folder up in the background and then shows its pop-up.
        QTest::qWait(0);
        (void)QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 1000);
    }
    void pressEnter() {
        QTest::keyClick(keyTarget(), Qt::Key_Return);
        // The default button answers Enter with an animated click; let it run out.
        QTest::qWait(0);
        (void)QTest::qWaitFor([&] { return !accepted->isEmpty(); }, 500);
    }
    QString shownFolder() const { return QDir(dialog->directory().absolutePath()).canonicalPath(); }

    QTemporaryDir folder;
    std::unique_ptr<QFileDialog> dialog;
    std::unique_ptr<QSignalSpy> accepted;
    QLineEdit* name = nullptr;
};

// A folder with "Games/Inner" and "a.txt", and the upload dialog shown on it with the keyboard
// in the name field.
class UploadDialogUnderX : public ChooserUnderX {
protected:
    void SetUp() override {
        ChooserUnderX::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Games/Inner")));
        QFile file(folder.filePath(QStringLiteral("a.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        show(makeUploadSourceDialog(nullptr, QStringLiteral("Choose files or folders"),
                                    QStringLiteral("Upload"), folder.path()));
    }
};

TEST_F(UploadDialogUnderX, EnterOnATypedFolderOpensItAndUploadsNothing) {
    const QString games = QDir(folder.filePath(QStringLiteral("Games"))).canonicalPath();
    for (const QString& typed : {QStringLiteral("Games"), games + QStringLiteral("/Inner"),
                                 games + QStringLiteral("/"), QStringLiteral("\"Games\"")}) {
        SCOPED_TRACE(typed.toStdString());
        dialog->setDirectory(folder.path());
        name->clear();
        type(typed);
        pressEnter();
        EXPECT_TRUE(accepted->isEmpty()) << "uploaded on Enter";
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        const QString expected =
            typed.endsWith(QLatin1String("Inner")) ? games + QStringLiteral("/Inner") : games;
        EXPECT_EQ(shownFolder().toStdString(), expected.toStdString());
        EXPECT_TRUE(name->text().isEmpty()) << name->text().toStdString();
    }
}

TEST_F(UploadDialogUnderX, TheUploadButtonTakesATypedFolder) {
    type(QStringLiteral("Games"));
    // Tab by Tab from the name field to the button, then Space: the keyboard's own click.
    QPushButton* upload = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_TRUE(upload);
    // Escape closes the pop-up only (without one it would close the dialog).
    if (QWidget* popup = QApplication::activePopupWidget())
        QTest::keyClick(popup, Qt::Key_Escape);
    ASSERT_TRUE(dialog->isVisible());
    for (int step = 0; step < 12 && QApplication::focusWidget() != upload; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), upload);
    QTest::keyClick(upload, Qt::Key_Space);
    ASSERT_TRUE(waitUntil("the dialog to accept", [&] { return !accepted->isEmpty(); }));
    EXPECT_EQ(dialog->selectedFiles(), QStringList{QDir(folder.path()).filePath(QStringLiteral("Games"))});
}

TEST_F(UploadDialogUnderX, EnterOnATypedFileUploadsIt) {
    type(QStringLiteral("a.txt"));
    pressEnter();
    ASSERT_TRUE(waitUntil("the dialog to accept", [&] { return !accepted->isEmpty(); }));
    EXPECT_EQ(dialog->selectedFiles(), QStringList{QDir(folder.path()).filePath(QStringLiteral("a.txt"))});
}

// Keys in the dialog's list of the shown folder ("Games" above "a.txt": folders come first).
class UploadDialogListUnderX : public UploadDialogUnderX {
protected:
    void SetUp() override {
        UploadDialogUnderX::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The list or the detailed view, whichever the dialog shows.
        for (const char* name : {"listView", "treeView"})
            if (auto* view = dialog->findChild<QAbstractItemView*>(QString::fromLatin1(name));
                view && view->isVisible())
                list = view;
        ASSERT_TRUE(list);
        focusList();
    }
    void focusList() {
        // The folder is read in the background.
        ASSERT_TRUE(waitUntil("the folder's two items listed",
                              [&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
        list->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(
            waitUntil("the keyboard in the list", [&] { return QApplication::focusWidget() == list; }));
        QTest::keyClick(list, Qt::Key_Home);
        ASSERT_EQ(list->currentIndex().data().toString(), QStringLiteral("Games"));
    }
    QString path(const char* name) const { return QDir(folder.path()).filePath(QString::fromLatin1(name)); }

    QAbstractItemView* list = nullptr;
};

TEST_F(UploadDialogListUnderX, EnterOnSeveralItemsWithAFolderUploadsThemAll) {
    // The folder under the cursor, the file below it added with Shift+Down.
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil("the dialog to accept", [&] { return !accepted->isEmpty(); }))
        << "opened the folder";
    QStringList chosen = dialog->selectedFiles();
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{path("Games"), path("a.txt")}));

    // The cursor on the file this time, the folder above it added with Shift+Up.
    accepted->clear();
    dialog->show();
    ASSERT_TRUE(waitUntilExposed(*dialog));
    dialog->activateWindow();
    focusList();
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil("the dialog to accept", [&] { return !accepted->isEmpty(); }));
    chosen = dialog->selectedFiles();
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{path("Games"), path("a.txt")}));
}

// However the one folder came to be selected, Enter uploads it, as the button reads.
TEST_F(UploadDialogListUnderX, EnterOnOneSelectedFolderUploadsItHoweverItWasSelected) {
    const struct {
        const char* way;
        std::function<void(QAbstractItemView*)> select;
    } ways[] = {
        {"Home and Space", [](QAbstractItemView* view) { QTest::keyClick(view, Qt::Key_Space); }},
        {"Down and Up",
         [](QAbstractItemView* view) {
             QTest::keyClick(view, Qt::Key_Down);
             QTest::keyClick(view, Qt::Key_Up);
         }},
        // The cursor moved apart from the selection (Ctrl+arrow), then Ctrl+Space selects what it is
        // on, as picking an item by its name does.
        {"the cursor and Ctrl+Space",
         [](QAbstractItemView* view) {
             QTest::keyClick(view, Qt::Key_End);
             QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
             QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
             QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
         }},
    };
    for (const auto& each : ways) {
        SCOPED_TRACE(each.way);
        accepted->clear();
        dialog->setDirectory(folder.path());
        dialog->show();
        ASSERT_TRUE(waitUntilExposed(*dialog));
        dialog->activateWindow();
        focusList();
        each.select(list);
        QStringList selected;
        for (const QModelIndex& row : list->selectionModel()->selectedRows())
            selected.append(row.data().toString());
        ASSERT_EQ(selected, QStringList{QStringLiteral("Games")});
        QPushButton* upload = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        ASSERT_TRUE(upload);
        EXPECT_EQ(upload->text(), QStringLiteral("Upload"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil("the dialog to accept", [&] { return !accepted->isEmpty(); }))
            << "opened the folder";
        EXPECT_EQ(dialog->selectedFiles(), QStringList{path("Games")});
    }
}

TEST_F(UploadDialogListUnderX, EnterWithNothingSelectedOpensTheFolderUnderTheCursor) {
    // Home puts the cursor on the folder and selects nothing.
    ASSERT_FALSE(list->selectionModel()->hasSelection());
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil("the dialog to show the folder",
                          [&] { return shownFolder() == QDir(path("Games")).canonicalPath(); }));
    QTest::qWait(50);
    EXPECT_TRUE(accepted->isEmpty()) << "uploaded with nothing selected";
    EXPECT_TRUE(dialog->isVisible());
}

// Names typed key by key, with the completer at work, and Enter: every one is taken, or the
// dialog stays open and says which name it could not find.
TEST_F(ChooserUnderX, EnterTakesEveryTypedNameOrSaysWhichOneIsMissing) {
    for (const char* item : {"FolderA/", "FolderB/", "Probe Folder/", "file1.txt", "file2.txt", "single.bin",
                             "a.nsp", "b.nsp"}) {
        const QString path = folder.filePath(QString::fromLatin1(item));
        if (path.endsWith(QLatin1Char('/'))) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    const struct {
        bool upload;
        const char* typed;
        QStringList chosen; // empty: the dialog stays open and names the missing names
        QStringList missing;
    } cases[] = {
        {true,
         "\"FolderA\" \"FolderB\" \"file1.txt\" \"file2.txt\"",
         {QStringLiteral("FolderA"), QStringLiteral("FolderB"), QStringLiteral("file1.txt"),
          QStringLiteral("file2.txt")},
         {}},
        {true,
         "\"Probe Folder\" \"single.bin\"",
         {QStringLiteral("Probe Folder"), QStringLiteral("single.bin")},
         {}},
        {true, "\"file1.txt\" \"file2.txt\"", {QStringLiteral("file1.txt"), QStringLiteral("file2.txt")}, {}},
        {true, "\"file1.txt\" \"file3.txt\"", {}, {QStringLiteral("file3.txt")}},
        {false, "\"a.nsp\" \"b.nsp\"", {QStringLiteral("a.nsp"), QStringLiteral("b.nsp")}, {}},
        {false, "b.nsp", {QStringLiteral("b.nsp")}, {}},
        {false, "\"a.nsp\" \"c.nsp\"", {}, {QStringLiteral("c.nsp")}},
        {false, "c.nsp", {}, {QStringLiteral("c.nsp")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.upload ? "upload: " : "packages: ") + c.typed);
        show(c.upload
                 ? makeUploadSourceDialog(nullptr, QStringLiteral("Choose files or folders"),
                                          QStringLiteral("Upload"), folder.path())
                 : makeFilesDialog(nullptr, QStringLiteral("Choose packages"), QStringLiteral("Continue"),
                                   QStringLiteral("Packages"), {QStringLiteral("*.nsp")}));
        if (HasFatalFailure())
            return;
        type(QString::fromLatin1(c.typed));
        pressEnter();
        QStringList chosen;
        for (const QString& each : c.chosen)
            chosen.append(QDir(folder.path()).filePath(each));
        if (!chosen.isEmpty()) {
            ASSERT_TRUE(waitUntil("the dialog to accept", [&] { return !accepted->isEmpty(); }))
                << "not accepted";
        }
        EXPECT_EQ(chosenPaths(*dialog), chosen);
        auto* problem = dialog->findChild<QLabel*>(QStringLiteral("chooserProblem"));
        ASSERT_TRUE(problem);
        if (c.missing.isEmpty())
            continue;
        EXPECT_TRUE(accepted->isEmpty());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(problem->isVisible());
        for (const QString& each : c.missing)
            EXPECT_TRUE(problem->text().contains(each)) << problem->text().toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    // The real window system when there is one; the tests skip on any other platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // A test launch keeps nothing between runs, Qt's file dialogs' settings included.
    kestrune::QtOwnSettings::keepIn(std::nullopt);
    ::testing::InitGoogleTest(&argc, argv);
    return kestrune::testing::runAllTestsWatched();
}
