#include "base/app_text_size.h"
#include "base/date_text.h"
#include "base/settings_store.h"
#include "base/transfer_estimate_text.h"
#include "ui/file_chooser_rows.h"
#include "ui/file_choosers.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The dialog's list of the shown folder, once its file system model has read it.
QAbstractItemView* loadedList(QFileDialog& dialog, int rows) {
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!list)
        return nullptr;
    QElapsedTimer elapsed;
    elapsed.start();
    while (list->model()->rowCount(list->rootIndex()) < rows && elapsed.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return list;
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
            QElapsedTimer elapsed;
            elapsed.start();
            while (dialog->result() != QDialog::Accepted && elapsed.elapsed() < 10000)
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

TEST(UploadSourceDialog, OpensWhereTheLastUploadWasChosenWhileThatFolderExists) {
    setInterfaceSettingsStore(SettingsStore::inMemory());
    QTemporaryDir folder;
    const QString games = folder.filePath(QStringLiteral("Games"));
    ASSERT_TRUE(QDir().mkpath(games + QStringLiteral("/Inner")));
    EXPECT_EQ(uploadStartFolder(), QDir::homePath());

    // The user picks "Inner" inside "Games" and uploads it.
    QTimer::singleShot(0, [games] {
        auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->directory().absolutePath(), QDir::homePath());
        shown->setDirectory(games);
        shown->selectFile(QStringLiteral("Inner"));
        // As a click of the user's: the button takes the focus from the name field first.
        QPushButton* upload = shown->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        upload->setFocus();
        upload->click();
        if (shown->isVisible())
            shown->reject();
    });
    const std::optional<QStringList> chosen =
        askUploadSources(nullptr, QStringLiteral("Choose files or folders"), QStringLiteral("Upload"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, QStringList{games + QStringLiteral("/Inner")});
    EXPECT_EQ(uploadStartFolder(), QDir(games).absolutePath());
    EXPECT_EQ(makeUploadSourceDialog(nullptr, {}, {})->directory().absolutePath(),
              QDir(games).absolutePath());

    // Gone since: the home folder again.
    ASSERT_TRUE(QDir(games).removeRecursively());
    EXPECT_EQ(uploadStartFolder(), QDir::homePath());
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
    QElapsedTimer elapsed;
    elapsed.start();
    while (cell(QStringLiteral("Dir"), 2).isEmpty() && elapsed.elapsed() < 10000)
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

} // namespace
} // namespace kestrune
