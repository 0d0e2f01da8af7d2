#include "base/app_text_size.h"
#include "base/date_text.h"
#include "base/qt_own_settings.h"
#include "base/settings_store.h"
#include "base/transfer_estimate_text.h"
#include "testing/local_test_files.h"
#include "testing/planted_files.h"
#include "ui/file_chooser_rows.h"
#include "ui/file_choosers.h"
#include "ui/testing/chooser_typing.h"
#include "ui/testing/render_capture.h"
#include "ui/view_environment.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <gtest/gtest.h>

// Texts in failures as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kestrune {
namespace {

// The dialog's list of the shown folder, once its file system model has read it.
QAbstractItemView* loadedList(QFileDialog& dialog, int rows) {
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!list)
        return nullptr;
    while (list->model()->rowCount(list->rootIndex()) < rows)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return list;
}

// Points the desktop's folders at a scratch home for one test.
class ScratchHome {
public:
    ScratchHome()
        : home_(qgetenv("HOME"))
        , config_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("HOME", folder.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral(".config")).toLocal8Bit());
    }
    ~ScratchHome() {
        qputenv("HOME", home_);
        if (config_.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", config_);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    QTemporaryDir folder;

private:
    QByteArray home_;
    QByteArray config_;
};

// Makes each named item under `folder`: a name ending in "/" a folder, any other an empty file.
void makeItems(const QString& folder, const QStringList& names) {
    for (const QString& name : names) {
        if (name.endsWith(QLatin1Char('/'))) {
            ASSERT_TRUE(QDir(folder).mkpath(name)) << name.toStdString();
        } else {
            QFile file(QDir(folder).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        }
    }
}

TEST(TypedNames, ReadsEveryNameTypedInTheNameField) {
    ScratchHome scratch;
    makeItems(scratch.folder.path(), {QStringLiteral("home.txt")});
    QTemporaryDir folder;
    makeItems(folder.path(),
              {QStringLiteral("FolderA/"), QStringLiteral("FolderB/"), QStringLiteral("Probe Folder/"),
               QStringLiteral("file1.txt"), QStringLiteral("file2.txt"), QStringLiteral("single.bin"),
               QStringLiteral("say \"hi\".txt"), QStringLiteral("~x")});
    const QString other = QDir(scratch.folder.path()).filePath(QStringLiteral("home.txt"));
    const auto at = [&](const char* name) { return QDir(folder.path()).filePath(QString::fromUtf8(name)); };
    const struct {
        QString typed;
        QStringList paths;
        QStringList missing;
    } cases[] = {
        {QStringLiteral("file1.txt"), {at("file1.txt")}, {}},
        {QStringLiteral("\"file1.txt\" \"file2.txt\""), {at("file1.txt"), at("file2.txt")}, {}},
        {QStringLiteral("\"Probe Folder\" \"single.bin\""), {at("Probe Folder"), at("single.bin")}, {}},
        {QStringLiteral("\"FolderA\" \"FolderB\" \"file1.txt\" \"file2.txt\""),
         {at("FolderA"), at("FolderB"), at("file1.txt"), at("file2.txt")},
         {}},
        // Blanks: one unquoted name may hold them; around names they are no part of them.
        {QStringLiteral("Probe Folder"), {at("Probe Folder")}, {}},
        {QStringLiteral("  file1.txt "), {at("file1.txt")}, {}},
        {QStringLiteral("\"file1.txt\"\"file2.txt\""), {at("file1.txt"), at("file2.txt")}, {}},
        // A whole text that names an item is that item, quotes and all.
        {QStringLiteral("say \"hi\".txt"), {at("say \"hi\".txt")}, {}},
        // Words outside quotes are names too (Qt's dialog drops them), and so are unquoted words
        // that each name an item where no item has the whole text.
        {QStringLiteral("\"file1.txt\" file2.txt"), {at("file1.txt"), at("file2.txt")}, {}},
        {QStringLiteral("file1.txt file2.txt"), {at("file1.txt"), at("file2.txt")}, {}},
        {QStringLiteral("\"file1.txt"), {at("file1.txt")}, {}},
        // Absolute, from the home folder, through "..", repeated.
        {QStringLiteral("\"%1\" \"file2.txt\"").arg(at("FolderA")), {at("FolderA"), at("file2.txt")}, {}},
        {QStringLiteral("~/home.txt"), {other}, {}},
        {QStringLiteral("~x"), {at("~x")}, {}},
        {QStringLiteral("FolderA/../file1.txt"), {at("file1.txt")}, {}},
        {QStringLiteral("\"file1.txt\" \"file1.txt\" \"FolderA/\""), {at("file1.txt"), at("FolderA")}, {}},
        // Missing names, as typed.
        {QStringLiteral("\"file1.txt\" \"file3.txt\" \"FolderC\""),
         {at("file1.txt")},
         {QStringLiteral("file3.txt"), QStringLiteral("FolderC")}},
        {QStringLiteral("Probe Fold"), {}, {QStringLiteral("Probe Fold")}},
        {QStringLiteral("file1.txt file3.txt"), {}, {QStringLiteral("file1.txt file3.txt")}},
        {QStringLiteral("  "), {}, {}},
        {QStringLiteral("\"\""), {}, {}},
    };
    for (const auto& c : cases) {
        const TypedNames read = readTypedNames(c.typed, folder.path());
        EXPECT_EQ(read.paths, c.paths) << c.typed.toStdString();
        EXPECT_EQ(read.missing, c.missing) << c.typed.toStdString();
    }
}

// The two choosers a user types names into, on a folder of folders, files and packages: what each
// takes for what is typed, or what it opens, or why it stays open.
TEST(FileChoosers, TakeEveryTypedNameOrSayWhichOneIsMissing) {
    setInterfaceSettingsStore(SettingsStore::inMemory());
    QTemporaryDir folder;
    makeItems(folder.path(),
              {QStringLiteral("FolderA/Inner/"), QStringLiteral("FolderB/"), QStringLiteral("Probe Folder/"),
               QStringLiteral("file1.txt"), QStringLiteral("file2.txt"), QStringLiteral("single.bin"),
               QStringLiteral("a.nsp"), QStringLiteral("b.nsp"), QStringLiteral("My Game [v2].nsp"),
               QStringLiteral("say \"hi\".nsp")});
    const auto at = [&](const QString& name) { return QDir(folder.path()).filePath(name); };
    enum class Chooser { upload, packages };
    const struct Case {
        Chooser chooser;
        QString typed;
        QStringList chosen;  // relative to the folder; empty: the dialog stays open
        QString opened;      // the folder the dialog shows afterwards, when not the same
        QStringList problem; // what the word under the field names
    } cases[] = {
        {Chooser::upload, QStringLiteral("file1.txt"), {QStringLiteral("file1.txt")}, {}, {}},
        {Chooser::upload,
         QStringLiteral("\"file1.txt\" \"file2.txt\""),
         {QStringLiteral("file1.txt"), QStringLiteral("file2.txt")},
         {},
         {}},
        {Chooser::upload,
         QStringLiteral("\"Probe Folder\" \"single.bin\""),
         {QStringLiteral("Probe Folder"), QStringLiteral("single.bin")},
         {},
         {}},
        {Chooser::upload,
         QStringLiteral("\"FolderA\" \"FolderB\" \"file1.txt\" \"file2.txt\""),
         {QStringLiteral("FolderA"), QStringLiteral("FolderB"), QStringLiteral("file1.txt"),
          QStringLiteral("file2.txt")},
         {},
         {}},
        {Chooser::upload,
         QStringLiteral("\"My Game [v2].nsp\" \"Probe Folder\""),
         {QStringLiteral("My Game [v2].nsp"), QStringLiteral("Probe Folder")},
         {},
         {}},
        {Chooser::upload, QStringLiteral("say \"hi\".nsp"), {QStringLiteral("say \"hi\".nsp")}, {}, {}},
        // The button takes one typed folder, as it reads ("Upload").
        {Chooser::upload, QStringLiteral("Probe Folder"), {QStringLiteral("Probe Folder")}, {}, {}},
        {Chooser::upload,
         QStringLiteral("\"file1.txt\" \"file3.txt\""),
         {},
         {},
         {QStringLiteral("file3.txt")}},
        {Chooser::upload,
         QStringLiteral("\"FolderC\" \"file3.txt\""),
         {},
         {},
         {QStringLiteral("FolderC"), QStringLiteral("file3.txt")}},
        {Chooser::upload, QStringLiteral("file3.txt"), {}, {}, {QStringLiteral("file3.txt")}},
        {Chooser::packages, QStringLiteral("a.nsp"), {QStringLiteral("a.nsp")}, {}, {}},
        {Chooser::packages,
         QStringLiteral("\"a.nsp\" \"b.nsp\""),
         {QStringLiteral("a.nsp"), QStringLiteral("b.nsp")},
         {},
         {}},
        {Chooser::packages,
         QStringLiteral("\"My Game [v2].nsp\" a.nsp"),
         {QStringLiteral("My Game [v2].nsp"), QStringLiteral("a.nsp")},
         {},
         {}},
        {Chooser::packages, QStringLiteral("My Game [v2].nsp"), {QStringLiteral("My Game [v2].nsp")}, {}, {}},
        {Chooser::packages, QStringLiteral("say \"hi\".nsp"), {QStringLiteral("say \"hi\".nsp")}, {}, {}},
        // Only files are chosen here: one folder is opened, a folder among files is named.
        {Chooser::packages, QStringLiteral("FolderA"), {}, QStringLiteral("FolderA"), {}},
        {Chooser::packages, QStringLiteral("\"FolderA\" \"a.nsp\""), {}, {}, {QStringLiteral("FolderA")}},
        {Chooser::packages,
         QStringLiteral("\"FolderA\" \"FolderB\" \"a.nsp\" \"b.nsp\""),
         {},
         {},
         {QStringLiteral("FolderA")}},
        {Chooser::packages, QStringLiteral("\"a.nsp\" \"c.nsp\""), {}, {}, {QStringLiteral("c.nsp")}},
    };
    for (const Case& c : cases) {
        const std::string trace =
            (c.chooser == Chooser::upload ? "upload: " : "packages: ") + c.typed.toStdString();
        SCOPED_TRACE(trace);
        const std::unique_ptr<QFileDialog> dialog =
            c.chooser == Chooser::upload
                ? makeUploadSourceDialog(nullptr, QStringLiteral("Choose files or folders"),
                                         QStringLiteral("Upload"), folder.path())
                : makeFilesDialog(nullptr, QStringLiteral("Choose packages"), QStringLiteral("Continue"),
                                  QStringLiteral("Packages"), {QStringLiteral("*.nsp")});
        dialog->setDirectory(folder.path());
        dialog->show();
        ASSERT_NE(loadedList(*dialog, c.chooser == Chooser::upload ? 10 : 7), nullptr);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
        // Typed as a user does: the dialog selects in its list what it recognises as it goes.
        for (const QChar key : c.typed) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
            QCoreApplication::sendEvent(name, &press);
        }
        QCoreApplication::processEvents();
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->hide();
        ASSERT_EQ(name->text(), c.typed);
        // Pressed with the mouse, which gives the button the keyboard first.
        QPushButton* accept = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        ASSERT_NE(accept, nullptr);
        EXPECT_TRUE(accept->isEnabled()) << "a button that does nothing when pressed";
        accept->setFocus();
        accept->click();
        auto* problem = dialog->findChild<QLabel*>(QStringLiteral("chooserProblem"));
        ASSERT_NE(problem, nullptr);
        QStringList chosen;
        for (const QString& each : c.chosen)
            chosen.append(at(each));
        EXPECT_EQ(chosenPaths(*dialog), chosen);
        EXPECT_EQ(dialog->result() == QDialog::Accepted, !chosen.isEmpty());
        EXPECT_EQ(dialog->isVisible(), chosen.isEmpty());
        const QString shown = c.opened.isEmpty() ? folder.path() : at(c.opened);
        EXPECT_EQ(dialog->directory().absolutePath(), QDir(shown).absolutePath());
        EXPECT_EQ(problem->isVisibleTo(dialog.get()), !c.problem.isEmpty()) << problem->text().toStdString();
        for (const QString& each : c.problem)
            EXPECT_TRUE(problem->text().contains(QStringLiteral("“%1”").arg(each)))
                << problem->text().toStdString();
        if (c.problem.size() > 1)
            for (const bool dark : {false, true})
                render::renderInAppearance(*dialog, QStringLiteral("file-chooser-missing-names"), dark);
        if (!c.problem.isEmpty()) {
            // Typing again takes the word away.
            name->setFocus();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QCoreApplication::sendEvent(name, &press);
            EXPECT_FALSE(problem->isVisibleTo(dialog.get()));
        }
    }
    setInterfaceSettingsStore(nullptr);
}

// What is selected in the list is written in the field, folders too, and the field leads once
// typed in: the button takes what the field shows.
TEST(UploadSourceDialog, TheFieldShowsTheSelectionAndTypingInItLeads) {
    QTemporaryDir folder;
    makeItems(folder.path(), {QStringLiteral("Dir/"), QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    const std::unique_ptr<QFileDialog> dialog = makeUploadSourceDialog(
        nullptr, QStringLiteral("Choose files or folders"), QStringLiteral("Upload"), folder.path());
    dialog->show();
    QAbstractItemView* list = loadedList(*dialog, 3);
    ASSERT_NE(list, nullptr);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The user selects in the view shown (the list or the detailed view share their selection).
    QAbstractItemView* shown = list;
    if (auto* detail = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
        detail && detail->isVisible())
        shown = detail;
    const auto select = [&](const QStringList& names) {
        shown->setFocus();
        list->selectionModel()->clearSelection();
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            const QModelIndex item = list->model()->index(row, 0, root);
            if (names.contains(item.data().toString()))
                list->selectionModel()->select(item, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    };
    select({QStringLiteral("Dir")});
    EXPECT_EQ(name->text(), QStringLiteral("Dir"));
    select({QStringLiteral("Dir"), QStringLiteral("a.txt")});
    EXPECT_EQ(name->text(), QStringLiteral("\"Dir\" \"a.txt\""));

    // Another name added at the end of the field.
    name->setFocus();
    name->end(false);
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral(" \"b.txt\""));
    QCoreApplication::sendEvent(name, &typed);
    QPushButton* upload = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    upload->setFocus();
    upload->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(chosenPaths(*dialog), (QStringList{QDir(folder.path()).filePath(QStringLiteral("Dir")),
                                                 QDir(folder.path()).filePath(QStringLiteral("a.txt")),
                                                 QDir(folder.path()).filePath(QStringLiteral("b.txt"))}));

    // Selecting in the list again: the selection, whatever was typed before.
    dialog->setResult(0);
    dialog->show();
    select({QStringLiteral("b.txt")});
    EXPECT_EQ(name->text(), QStringLiteral("b.txt"));
    upload->setFocus();
    upload->click();
    EXPECT_EQ(chosenPaths(*dialog), QStringList{QDir(folder.path()).filePath(QStringLiteral("b.txt"))});
}

TEST(UploadSourceDialog, AcceptsFilesAndFoldersChosenTogether) {
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("Dir"));
    QFile file(folder.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const std::unique_ptr<QFileDialog> dialog =
        makeUploadSourceDialog(nullptr, QStringLiteral("Choose files or folders"), QStringLiteral("Upload"));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose files or folders"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Upload"));
    dialog->setDirectory(folder.path());
    dialog->show();
    QAbstractItemView* list = loadedList(*dialog, 2);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row)
        list->selectionModel()->select(list->model()->index(row, 0, root),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // Qt's own accept would open the selected folder instead of taking it.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QPushButton* upload = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->text(), QStringLiteral("Upload"));
    upload->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    QStringList chosen = dialog->selectedFiles();
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{folder.filePath(QStringLiteral("Dir")),
                                   folder.filePath(QStringLiteral("a.txt"))}));
}

TEST(UploadSourceDialog, EnterOnATypedFolderOpensItInsteadOfUploading) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Dir/Inner")));
    QFile file(folder.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        const char* name;
        QString typed;
        QString opened; // empty: Enter takes the typed item
    };
    const Case cases[] = {
        {"name under the shown folder", QStringLiteral("Dir"), folder.filePath(QStringLiteral("Dir"))},
        {"absolute path", folder.filePath(QStringLiteral("Dir/Inner")),
         folder.filePath(QStringLiteral("Dir/Inner"))},
        {"a name in quotes", QStringLiteral("\"Dir\""), folder.filePath(QStringLiteral("Dir"))},
        {"a file", QStringLiteral("a.txt"), {}},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<QFileDialog> dialog = makeUploadSourceDialog(
            nullptr, QStringLiteral("Choose files or folders"), QStringLiteral("Upload"));
        dialog->setDirectory(folder.path());
        dialog->show();
        ASSERT_NE(loadedList(*dialog, 2), nullptr) << c.name;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr) << c.name;
        name->setFocus();
        name->setText(c.typed);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr) << c.name;
        int pressed = 0;
        QObject::connect(buttons->button(QDialogButtonBox::Open), &QPushButton::pressed, [&] { ++pressed; });
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(name, &enter);
        if (c.opened.isEmpty()) {
            // The default button answers Enter with an animated click.
            while (dialog->result() != QDialog::Accepted)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_EQ(dialog->result(), QDialog::Accepted) << c.name;
            EXPECT_EQ(dialog->selectedFiles(), QStringList{folder.filePath(QStringLiteral("a.txt"))})
                << c.name;
        } else {
            // Enter never reached the upload button, which takes Enter with an animated click.
            EXPECT_EQ(pressed, 0) << c.name;
            EXPECT_TRUE(dialog->isVisible()) << c.name;
            EXPECT_NE(dialog->result(), QDialog::Accepted) << c.name;
            EXPECT_EQ(dialog->directory().absolutePath(), QDir(c.opened).absolutePath()) << c.name;
            EXPECT_TRUE(name->text().isEmpty()) << c.name;
        }
    }
}

// Each chooser opens on the folder it is given (the home folder when none), and a path typed into
// its name field that names an item of another folder is taken as typed: the caller remembers the
// folder of what was chosen, not the one the dialog showed.
TEST(FileChoosers, OpenOnTheGivenFolderAndTakeAPathTypedElsewhere) {
    QTemporaryDir folder;
    const QString shown = QDir(folder.filePath(QStringLiteral("Shown"))).absolutePath();
    const QString games = QDir(folder.filePath(QStringLiteral("Games"))).absolutePath();
    ASSERT_TRUE(QDir().mkpath(shown));
    ASSERT_TRUE(QDir().mkpath(games));
    makeItems(games, {QStringLiteral("a.nsp")});
    const QString typed = games + QStringLiteral("/a.nsp");
    struct Case {
        const char* name;
        std::function<std::optional<QStringList>(const QString& folder)> ask;
    };
    const Case cases[] = {
        {"upload sources",
         [](const QString& folder) {
             return askUploadSources(nullptr, QStringLiteral("Choose files or folders"),
                                     QStringLiteral("Upload"), folder);
         }},
        {"files",
         [](const QString& folder) {
             return askFiles(nullptr, QStringLiteral("Choose packages"), QStringLiteral("Continue"),
                             QStringLiteral("Packages"), {QStringLiteral("*.nsp")}, folder);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList openedOn;
        // The user types the whole path into the name field and presses the button.
        testing::answerChooserWhenShown(openedOn, typed);
        EXPECT_EQ(c.ask(shown), std::optional(QStringList{typed}));
        testing::answerChooserWhenShown(openedOn, typed);
        EXPECT_EQ(c.ask(QString()), std::optional(QStringList{typed}));
        EXPECT_EQ(openedOn, (QStringList{shown, QDir::homePath()}));
    }
}

// Qt's dialog reads its own settings as it opens and writes them as it closes. Kept in the launch's
// folder, they are Qt's while the file is fit; a FIFO there, or a lock a live process holds, never
// holds a chooser up (the open waited for good, the write half a minute) and is left as it is.
TEST(FileChoosers, NeverWaitOnQtsOwnSettingsAndKeepThemInTheLaunchFolder) {
    QTemporaryDir folder;
    QtOwnSettings::keepIn(folder.path());
    const QString file = folder.filePath(QStringLiteral("QtProject.conf"));
    const QString lock = file + QStringLiteral(".lock");
    const struct {
        const char* name;
        std::function<void()> ask;
    } choosers[] = {
        {"save", [] { (void)askSaveFile(nullptr, QStringLiteral("Save"), QStringLiteral("a.txt")); }},
        {"folder",
         [] { (void)askFolder(nullptr, QStringLiteral("Choose a folder"), QStringLiteral("Save Here")); }},
        {"upload sources",
         [] {
             (void)askUploadSources(nullptr, QStringLiteral("Choose files or folders"),
                                    QStringLiteral("Upload"));
         }},
        {"files",
         [] {
             (void)askFiles(nullptr, QStringLiteral("Choose packages"), QStringLiteral("Continue"),
                            QStringLiteral("Packages"), {QStringLiteral("*.nsp")});
         }},
    };
    const QByteArray liveLock = testing::plantLiveLock(lock);
    ASSERT_FALSE(liveLock.isEmpty());
    QFile::remove(lock);
    for (const auto& chooser : choosers) {
        SCOPED_TRACE(chooser.name);
        QStringList openedOn;
        QFile::remove(file);
        testing::answerChooserWhenShown(openedOn, QString());
        chooser.ask();
        EXPECT_TRUE(testing::fileContents(file).contains("[FileDialog]"))
            << "Qt's own, in the launch's folder";

        QFile::remove(file);
        testing::plant(file, testing::PlantedItem::fifo);
        const testing::ItemSnapshot fifo = testing::snapshotOf(file);
        testing::answerChooserWhenShown(openedOn, QString());
        chooser.ask();
        EXPECT_EQ(testing::snapshotOf(file), fifo);

        QFile::remove(file);
        testing::writeFile(file, "[FileDialog]\nviewMode=List\n");
        testing::writeFile(lock, liveLock);
        testing::answerChooserWhenShown(openedOn, QString());
        chooser.ask();
        EXPECT_EQ(testing::fileContents(file), "[FileDialog]\nviewMode=List\n");
        EXPECT_EQ(testing::fileContents(lock), liveLock);
        QFile::remove(lock);
        EXPECT_EQ(openedOn.size(), 3) << "each chooser opened every time";
    }
    QtOwnSettings::keepIn(std::nullopt);
}

// A press of the left button on the list at `where`, as the window system delivers it; twice over
// and the second a double click with `twice`.
void clickList(QAbstractItemView& list, const QModelIndex& row, bool twice = false) {
    const QPointF where = list.visualRect(row).center();
    const auto send = [&](QEvent::Type type) {
        QMouseEvent event(type, where, list.viewport()->mapToGlobal(where), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &event);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    if (twice) {
        send(QEvent::MouseButtonDblClick);
        send(QEvent::MouseButtonRelease);
    }
    QCoreApplication::processEvents();
}

void pressKey(QWidget& widget, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&widget, &release);
}

// Qt names the accept button "Open" whenever a folder is selected or typed; the files chooser's
// reads as it was told ("Continue") on every road by which the user meets a folder: selected with
// the mouse or the keys, typed, among files (where it is refused with a word), opened by the button
// or by a double click, and left again.
TEST(FilesDialog, TheAcceptButtonKeepsItsLabelWhateverIsSelected) {
    setInterfaceSettingsStore(SettingsStore::inMemory());
    QTemporaryDir folder;
    makeItems(folder.path(),
              {QStringLiteral("Games/Inner/"), QStringLiteral("Games/b.nsp"), QStringLiteral("a.nsp")});
    const std::unique_ptr<QFileDialog> dialog =
        makeFilesDialog(nullptr, QStringLiteral("Choose packages"), QStringLiteral("Continue"),
                        QStringLiteral("Packages"), {QStringLiteral("*.nsp")}, folder.path());
    // Qt keeps the view a user last chose: the list here, whatever an earlier dialog showed.
    dialog->setViewMode(QFileDialog::List);
    dialog->show();
    QAbstractItemView* list = loadedList(*dialog, 2);
    ASSERT_NE(list, nullptr);
    QPushButton* accept = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(accept && name);
    const auto row = [&](const QString& shown) {
        const QModelIndex root = list->rootIndex();
        for (int index = 0; index < list->model()->rowCount(root); ++index)
            if (list->model()->index(index, 0, root).data().toString() == shown)
                return list->model()->index(index, 0, root);
        return QModelIndex();
    };
    const auto expectLabel = [&](const char* when) {
        QCoreApplication::processEvents();
        EXPECT_EQ(accept->text(), QStringLiteral("Continue")) << when;
    };
    expectLabel("as it opens");

    list->setFocus();
    const QModelIndex games = row(QStringLiteral("Games"));
    ASSERT_TRUE(games.isValid());
    clickList(*list, games);
    ASSERT_EQ(name->text(), QStringLiteral("Games"));
    expectLabel("a folder clicked in the list");
    pressKey(*list, Qt::Key_Down);
    pressKey(*list, Qt::Key_Up);
    expectLabel("a folder reached with the keys");
    list->selectionModel()->select(row(QStringLiteral("a.nsp")),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    accept->click();
    auto* problem = dialog->findChild<QLabel*>(QStringLiteral("chooserProblem"));
    ASSERT_TRUE(problem && problem->isVisibleTo(dialog.get())) << "a folder among files is refused";
    expectLabel("a folder among files, refused");

    name->setFocus();
    name->clear();
    for (const QChar key : QStringLiteral("Games"))
        pressKey(*name, Qt::Key_unknown, QString(key));
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->hide();
    expectLabel("a folder typed");
    accept->click();
    ASSERT_EQ(dialog->directory().absolutePath(),
              QDir(folder.filePath(QStringLiteral("Games"))).absolutePath());
    ASSERT_NE(loadedList(*dialog, 2), nullptr);
    expectLabel("a typed folder opened by the button");

    list->setFocus();
    const QModelIndex inner = row(QStringLiteral("Inner"));
    ASSERT_TRUE(inner.isValid());
    clickList(*list, inner, true);
    ASSERT_EQ(dialog->directory().absolutePath(),
              QDir(folder.filePath(QStringLiteral("Games/Inner"))).absolutePath());
    expectLabel("a folder opened by a double click");
    if (auto* back = dialog->findChild<QAbstractButton*>(QStringLiteral("backButton")))
        back->click();
    ASSERT_EQ(dialog->directory().absolutePath(),
              QDir(folder.filePath(QStringLiteral("Games"))).absolutePath());
    ASSERT_NE(loadedList(*dialog, 2), nullptr);
    expectLabel("back in the folder before");
    clickList(*list, row(QStringLiteral("b.nsp")));
    expectLabel("a file clicked");
    setInterfaceSettingsStore(nullptr);
}

TEST(DownloadDialogs, StartInTheDownloadFolderOnlyWhenItExists) {
    ScratchHome scratch;
    const QString home = QDir(scratch.folder.path()).absolutePath();
    const QString downloads = QDir(home).filePath(QStringLiteral("Downloads"));

    // No download folder made yet: the home folder, whose accept button works.
    EXPECT_EQ(QDir(downloadStartFolder()).absolutePath(), home);
    std::unique_ptr<QFileDialog> dialog =
        makeFolderDialog(nullptr, QStringLiteral("Choose a folder"), QStringLiteral("Save Here"));
    EXPECT_EQ(dialog->directory().absolutePath(), home);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Save Here"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);

    ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("Downloads")));
    EXPECT_EQ(QDir(downloadStartFolder()).absolutePath(), downloads);
    dialog = makeFolderDialog(nullptr, QStringLiteral("Choose a folder"), QStringLiteral("Save Here"));
    EXPECT_EQ(dialog->directory().absolutePath(), downloads);
}

TEST(FileChoosers, OpenAtASizeThatGrowsWithTheTextWithinTheScreen) {
    auto store = SettingsStore::inMemory();
    setInterfaceSettingsStore(store);
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(40, 80);
    for (const char* size : {"default", "large"}) {
        SCOPED_TRACE(size);
        store->setValue(QStringLiteral("textSize"), QString::fromLatin1(size));
        const QSize expected =
            AppTextSize::fromRawValue(QString::fromLatin1(size))->grown(fileChooserSize, room);
        const std::unique_ptr<QFileDialog> dialogs[] = {
            makeUploadSourceDialog(nullptr, QStringLiteral("Choose files or folders"),
                                   QStringLiteral("Upload")),
            makeFolderDialog(nullptr, QStringLiteral("Choose a folder"), QStringLiteral("Save Here")),
            makeFilesDialog(nullptr, QStringLiteral("Choose packages"), QStringLiteral("Choose"),
                            QStringLiteral("Packages"), {QStringLiteral("*.nsp")}),
        };
        for (const std::unique_ptr<QFileDialog>& dialog : dialogs)
            EXPECT_EQ(dialog->size(), expected) << dialog->windowTitle().toStdString();
    }
    EXPECT_GT(AppTextSize(AppTextSize::large).grown(fileChooserSize).width(), fileChooserSize.width());
    setInterfaceSettingsStore(SettingsStore::inMemory());
}

// In Russian the choosers' rows are Russian: a folder's kind, a file's size and its date as the
// rest of the application writes them, not in the system's locale nor in Qt's untranslated words.
TEST(FileChoosers, WriteTheirRowsInTheInterfaceLanguage) {
    auto store = SettingsStore::inMemory();
    store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    setInterfaceSettingsStore(store);
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Dir")));
    QFile file(folder.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, 'a'));
    file.close();

    const std::unique_ptr<QFileDialog> dialog =
        makeUploadSourceDialog(nullptr, QStringLiteral("Choose files or folders"), QStringLiteral("Upload"));
    dialog->setDirectory(folder.path());
    dialog->show();
    QAbstractItemView* list = loadedList(*dialog, 2);
    ASSERT_NE(list, nullptr);
    const QAbstractItemModel& rows = *list->model();
    const QModelIndex root = list->rootIndex();
    const auto cell = [&](const QString& name, int column) {
        for (int row = 0; row < rows.rowCount(root); ++row)
            if (rows.index(row, 0, root).data().toString() == name)
                return rows.index(row, column, root).data().toString();
        return QStringLiteral("(no row %1)").arg(name);
    };
    // The kinds arrive once Qt has read the folder.
    while (cell(QStringLiteral("Dir"), 2).isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(cell(QStringLiteral("Dir"), 2), QStringLiteral("Папка"));
    EXPECT_EQ(cell(QStringLiteral("Dir"), 1), QString()) << "a folder's size is not known";
    EXPECT_EQ(cell(QStringLiteral("a.txt"), 1),
              TransferEstimateText::byteCount(5000, QLocale(QStringLiteral("ru"))));
    EXPECT_FALSE(cell(QStringLiteral("a.txt"), 1).contains(QStringLiteral("KiB")));
    EXPECT_EQ(cell(QStringLiteral("a.txt"), 3),
              DateText::string(QFileInfo(folder.filePath(QStringLiteral("a.txt"))).lastModified()));
    if (auto* details = dialog->findChild<QAbstractButton*>(QStringLiteral("detailModeButton")))
        details->click();
    for (const bool dark : {false, true})
        render::renderInAppearance(*dialog, QStringLiteral("file-chooser-ru"), dark);
    dialog->hide();

    // Every chooser has those rows.
    const std::unique_ptr<QFileDialog> others[] = {
        makeFolderDialog(nullptr, QStringLiteral("Choose a folder"), QStringLiteral("Save Here")),
        makeFilesDialog(nullptr, QStringLiteral("Choose packages"), QStringLiteral("Choose"),
                        QStringLiteral("Packages"), {QStringLiteral("*.nsp")}),
    };
    for (const std::unique_ptr<QFileDialog>& other : others)
        EXPECT_TRUE(qobject_cast<FileChooserRows*>(other->proxyModel()))
            << other->windowTitle().toStdString();
    setInterfaceSettingsStore(SettingsStore::inMemory());
}

// Each column of the detailed view whose text does not fit it: the header's title, or a cell of a
// row shown. The size, kind and date of a row are plain text, drawn in the view's font with the
// style's margin on each side.
QStringList cutColumns(QTreeView& view) {
    QStringList cut;
    const QHeaderView& header = *view.header();
    const QAbstractItemModel& rows = *view.model();
    const QModelIndex root = view.rootIndex();
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    for (int column = 1; column < header.count(); ++column) {
        if (header.isSectionHidden(column))
            continue;
        const int width = header.sectionSize(column);
        const QString title = rows.headerData(column, Qt::Horizontal).toString();
        if (header.sectionSizeHint(column) > width)
            cut.append(QStringLiteral("header \"%1\" needs %2 of %3")
                           .arg(title)
                           .arg(header.sectionSizeHint(column))
                           .arg(width));
        for (int row = 0; row < rows.rowCount(root); ++row) {
            const QString text = rows.index(row, column, root).data().toString();
            const int needs = view.fontMetrics().horizontalAdvance(text) + 2 * margin;
            if (needs > width)
                cut.append(QStringLiteral("%1 \"%2\" needs %3 of %4").arg(title, text).arg(needs).arg(width));
        }
    }
    return cut;
}

// Both choosers a user meets with file rows (the upload's and the packages'), in every language
// and text size: the size, kind and date columns as wide as their texts, the name the rest.
TEST(FileChoosers, ShowEveryColumnWholeInEveryLanguageAndTextSize) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Saves")));
    // Sizes with a decimal and a two-digit day and month: the widest texts of their columns.
    const QDateTime modified(QDate(2026, 12, 14), QTime(16, 16));
    const struct {
        const char* name;
        qint64 size;
    } files[] = {
        {"Game Base [0100000000010000].nsp", 36175872},
        {"notes.txt", 5000},
        {"manual.pdf", 1234567},
    };
    for (const auto& each : files) {
        QFile file(folder.filePath(QString::fromLatin1(each.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(each.size));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(40, 80);
    const QFont applicationFont = QApplication::font();
    const QPalette applicationPalette = QApplication::palette();
    for (const char* language : {"en", "ru", "es", "pt-BR"}) {
        for (const char* size : {"default", "large"}) {
            const QString variant = QStringLiteral("%1-%2").arg(QLatin1String(language), QLatin1String(size));
            SCOPED_TRACE(variant.toStdString());
            auto settings = SettingsStore::inMemory();
            settings->setValue(QStringLiteral("language"), QString::fromLatin1(language));
            settings->setValue(QStringLiteral("textSize"), QString::fromLatin1(size));
            setInterfaceSettingsStore(settings);
            // As the application shows them: its font and Qt's own texts in the interface language.
            ViewEnvironment environment;
            environment.applyToApplication();
            const struct {
                const char* name;
                std::unique_ptr<QFileDialog> dialog;
                int rows;
            } choosers[] = {
                {"upload",
                 makeUploadSourceDialog(nullptr, QStringLiteral("Choose files or folders"),
                                        QStringLiteral("Upload"), folder.path()),
                 4},
                {"packages",
                 makeFilesDialog(nullptr, QStringLiteral("Choose packages"), QStringLiteral("Choose"),
                                 QStringLiteral("Packages"), {QStringLiteral("*.nsp")}),
                 2},
            };
            for (const auto& chooser : choosers) {
                SCOPED_TRACE(chooser.name);
                QFileDialog& dialog = *chooser.dialog;
                dialog.setDirectory(folder.path());
                dialog.setViewMode(QFileDialog::Detail);
                dialog.show();
                auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
                ASSERT_TRUE(view);
                // Every cell of every row read: Qt learns the kinds after the names.
                const auto complete = [&] {
                    const QModelIndex root = view->rootIndex();
                    if (view->model()->rowCount(root) != chooser.rows)
                        return false;
                    for (int row = 0; row < chooser.rows; ++row)
                        for (int column = 2; column < 4; ++column)
                            if (view->model()->index(row, column, root).data().toString().isEmpty())
                                return false;
                    return true;
                };
                while (!complete())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                ASSERT_TRUE(complete());
                // The header sizes its columns, and then the name column, on later turns of the
                // event loop.
                const QHeaderView& header = *view->header();
                const auto settled = [&] {
                    return header.length() ==
                               std::max(view->viewport()->width(), header.length() - header.sectionSize(0) +
                                                                       nameColumnMinimum(dialog)) &&
                           cutColumns(*view).isEmpty();
                };
                while (!settled())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

                const QStringList cut = cutColumns(*view);
                EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
                // The name takes the room the others leave, up to the view's edge, and never less
                // than its least width: a view too narrow for that scrolls to the last column.
                EXPECT_GE(header.sectionSize(0), nameColumnMinimum(dialog));
                if (header.length() > view->viewport()->width()) {
                    EXPECT_EQ(header.sectionSize(0), nameColumnMinimum(dialog));
                    EXPECT_EQ(view->horizontalScrollBar()->maximum(),
                              header.length() - view->viewport()->width());
                } else {
                    EXPECT_EQ(header.length(), view->viewport()->width());
                }
                // A chooser the screen had room to widen opened wide enough for every column.
                if (dialog.width() < room.width()) {
                    EXPECT_LE(header.length(), view->viewport()->width()) << dialog.width();
                }
                if (variant == QLatin1String("ru-default") || variant == QLatin1String("ru-large"))
                    for (const bool dark : {false, true})
                        render::renderInAppearance(
                            dialog,
                            QStringLiteral("file-chooser-%1-%2").arg(QLatin1String(chooser.name), variant),
                            dark);
                dialog.hide();
            }
        }
    }
    setInterfaceSettingsStore(SettingsStore::inMemory());
    QApplication::setFont(applicationFont);
    QApplication::setPalette(applicationPalette);
}

} // namespace
} // namespace kestrune
