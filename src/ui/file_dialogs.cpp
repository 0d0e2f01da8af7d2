/*
 * Runs Qt's file dialogs modally and hands back what was picked: a save path, one folder, or a mix
 * of files and folders to upload. The first two configure a dialog on the stack and share one
 * helper that turns a dismissal or an empty choice into nullopt. The upload dialog is built
 * separately from being run, so it can also be shown and driven without exec. It depends on Qt's
 * own widgets, since its selection mode and button label are adjusted on child widgets.
 */
#include "ui/file_dialogs.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

namespace kestrune {

namespace {

QString downloadFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt returns an empty string when it cannot determine the location; home then serves as the
    // starting folder.
    return folder.isEmpty() ? QDir::homePath() : folder;
}

// Blocks in a nested event loop until the dialog closes. Only the first path is taken, which suits
// the single-choice modes its callers set.
std::optional<QString> chosenPath(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

// Accepts files and folders together. QFileDialog's own accept opens a selected folder in the
// files modes and refuses files in the folder mode, so the selection is taken here as it is.
class UploadSourceDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.isEmpty())
            return;
        // One path that no longer exists, or a mistyped name, leaves the dialog open with nothing
        // accepted, so a partial set is never returned.
        for (const QString& path : chosen)
            if (!QFileInfo::exists(path))
                return;
        // Calls the QDialog version on purpose: going through QFileDialog::accept would bring back
        // the folder handling this class replaces.
        QDialog::accept();
    }
};

} // namespace

std::optional<QString> askSaveFile(QWidget* parent, const QString& title, const QString& suggestedName) {
    QFileDialog dialog(parent, title, downloadFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(suggestedName);
    return chosenPath(dialog);
}

std::optional<QString> askFolder(QWidget* parent, const QString& title, const QString& acceptLabel) {
    QFileDialog dialog(parent, title, downloadFolder());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    return chosenPath(dialog);
}

std::unique_ptr<QFileDialog> makeUploadSourceDialog(QWidget* parent, const QString& title,
                                                    const QString& acceptLabel) {
    auto dialog = std::make_unique<UploadSourceDialog>(parent, title, QDir::homePath());
    // Must precede the child lookups below: a native dialog has no Qt list, name field or button
    // box to find, and would not be governed by the accept override.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    // Several items at once, folders as much as files.
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Qt names the button "Open" while a folder is selected; here that folder is uploaded. These
    // connections run after the dialog's own, which set the text.
    QFileDialog* target = dialog.get();
    // Capturing the raw pointer holds because the dialog is also the context object of each
    // connection, so the connections end with it. The text comparison skips a needless setText
    // when the label is already right.
    const auto keepLabel = [target, acceptLabel] {
        auto* buttons = target->findChild<QDialogButtonBox*>();
        QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (accept && accept->text() != acceptLabel)
            accept->setText(acceptLabel);
    };
    // Selection, typed name and entered folder are the three events after which the label is put
    // back.
    if (auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView")))
        QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, target, keepLabel);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        QObject::connect(name, &QLineEdit::textChanged, target, keepLabel);
    QObject::connect(target, &QFileDialog::directoryEntered, target, keepLabel);
    return dialog;
}

std::optional<QStringList> askUploadSources(QWidget* parent, const QString& title,
                                            const QString& acceptLabel) {
    const std::unique_ptr<QFileDialog> dialog = makeUploadSourceDialog(parent, title, acceptLabel);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace kestrune
