/*
 * Drives the upload dialog as a user would, without exec: it shows the dialog on a temporary
 * folder, selects a file and a folder together, and clicks the accept button. The result is then
 * read from the dialog itself. Because nothing blocks, the test has to pump events until the
 * listing arrives.
 */
#include "ui/file_dialogs.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTemporaryDir>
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
    // QFileSystemModel fills in asynchronously, so rows appear only while events are processed.
    // After ten seconds the list is returned even if it is still short, leaving the caller's
    // checks to fail instead of hanging.
    while (list->model()->rowCount(list->rootIndex()) < rows && elapsed.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return list;
}

TEST(UploadSourceDialog, AcceptsFilesAndFoldersChosenTogether) {
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("Dir"));
    QFile file(folder.filePath(QStringLiteral("a.txt")));
    // Opening for writing is what creates the file; with the folder above, the listing should
    // reach two rows.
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
    // The Select flag adds to the selection without clearing it, so both rows end up chosen.
    for (int row = 0; row < list->model()->rowCount(root); ++row)
        list->selectionModel()->select(list->model()->index(row, 0, root),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // Qt's own accept would open the selected folder instead of taking it.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QPushButton* upload = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(upload, nullptr);
    // Checked with a folder already in the selection, the state in which Qt would rename the
    // button.
    EXPECT_EQ(upload->text(), QStringLiteral("Upload"));
    upload->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    QStringList chosen = dialog->selectedFiles();
    // The order of selection is not part of the check. Sorting compares code units, so "Dir" comes
    // before "a.txt", as uppercase letters precede lowercase ones.
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{folder.filePath(QStringLiteral("Dir")),
                                   folder.filePath(QStringLiteral("a.txt"))}));
}

} // namespace
} // namespace kestrune
