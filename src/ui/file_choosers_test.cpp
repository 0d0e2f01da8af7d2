#include "base/app_text_size.h"
#include "base/date_text.h"
#include "base/settings_store.h"
#include "base/transfer_estimate_text.h"
#include "ui/file_chooser_rows.h"
#include "ui/file_choosers.h"
#include "ui/testing/render_capture.h"
#include "ui/view_environment.h"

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
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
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
                QElapsedTimer elapsed;
                elapsed.start();
                while (!complete() && elapsed.elapsed() < 10000)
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
                elapsed.restart();
                while (!settled() && elapsed.elapsed() < 10000)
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
