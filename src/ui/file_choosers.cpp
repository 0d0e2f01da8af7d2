#include "ui/file_choosers.h"

#include "base/app_text_size.h"
#include "ui/file_chooser_rows.h"
#include "ui/sheet_room.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

namespace kestrune {

namespace {

// Qt's own dialog opens at a size meant for small text, which at the larger text sizes leaves a
// few rows and cut columns: it opens at a size that grows with the text, within the screen.
void sizeForText(QFileDialog& dialog, const QWidget* parent) {
    const QSize room = sheetRoom(parent);
    dialog.resize(AppTextSize::current().grown(fileChooserSize, room));
    widenForColumns(dialog, room);
}

std::optional<QString> chosenPath(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

// The folder a typed name stands for, read as the dialog's own field does: absolute, from "~", or
// under the shown folder. Empty when the text names no existing folder.
QString typedFolder(const QFileDialog& dialog, const QString& typed) {
    QString path = typed.trimmed();
    if (path.isEmpty() || path.startsWith(QLatin1Char('"')))
        return {};
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    else if (QDir::isRelativePath(path))
        path = dialog.directory().absoluteFilePath(path);
    const QFileInfo info(path);
    return info.isDir() ? info.absoluteFilePath() : QString();
}

// Accepts files and folders together. QFileDialog's own accept opens a selected folder in the
// files modes and refuses files in the folder mode, so the selection is taken here as it is.
//
// Enter in the name field reaches accept() by more than one road: the default button's click, or
// the completer's pop-up, which hands the key to the field directly, past any event filter. So the
// typed folder is judged here, where every road ends: with the keyboard focus still in the name
// field it was Enter, and a typed folder is opened; from the accept button (which takes the focus
// when clicked) it is uploaded.
class UploadSourceDialog final : public QFileDialog {
public:
    UploadSourceDialog(QWidget* parent, const QString& title, const QString& folder)
        : QFileDialog(parent, title, folder) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        nameEdit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        for (const char* name : {"listView", "treeView"})
            if (auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name)))
                view->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Enter in the list does what the accept button says ("Upload") to whatever is selected,
        // one folder as much as several items, however they were selected: the list would
        // otherwise open the item under the cursor when that is a folder (and drop the rest of the
        // selection) whenever the cursor and the selection were set apart, as typing a name and
        // Ctrl+Space does. With nothing selected the button has nothing to take, and Enter opens
        // the folder under the cursor.
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            auto* view = qobject_cast<QAbstractItemView*>(watched);
            if (view && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                view->selectionModel() && view->selectionModel()->hasSelection()) {
                accept();
                return true;
            }
        }
        return QFileDialog::eventFilter(watched, event);
    }

    void accept() override {
        if (nameEdit_ && enteredInNameField()) {
            const QString folder = typedFolder(*this, nameEdit_->text());
            if (!folder.isEmpty()) {
                nameEdit_->clear();
                setDirectory(folder);
                return;
            }
        }
        const QStringList chosen = selectedFiles();
        if (chosen.isEmpty())
            return;
        for (const QString& path : chosen)
            if (!QFileInfo::exists(path))
                return;
        QDialog::accept();
    }

private:
    // The dialog's own focus child: the completer's pop-up, a window of its own, leaves it on the
    // name field while it has the keyboard.
    bool enteredInNameField() const { return focusWidget() == nameEdit_; }

    QLineEdit* nameEdit_ = nullptr;
};

std::unique_ptr<QFileDialog> makeFolderDialogIn(QWidget* parent, const QString& title,
                                                const QString& acceptLabel) {
    auto dialog = std::make_unique<QFileDialog>(parent, title, downloadStartFolder());
    writeRowsInInterfaceLanguage(*dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    sizeForText(*dialog, parent);
    return dialog;
}

} // namespace

QString downloadStartFolder() {
    // The desktop names a download folder even where none was ever made; a dialog opened on a
    // missing folder cannot accept it.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

std::optional<QString> askSaveFile(QWidget* parent, const QString& title, const QString& suggestedName) {
    QFileDialog dialog(parent, title, downloadStartFolder());
    writeRowsInInterfaceLanguage(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(suggestedName);
    sizeForText(dialog, parent);
    return chosenPath(dialog);
}

std::unique_ptr<QFileDialog> makeFolderDialog(QWidget* parent, const QString& title,
                                              const QString& acceptLabel) {
    return makeFolderDialogIn(parent, title, acceptLabel);
}

std::optional<QString> askFolder(QWidget* parent, const QString& title, const QString& acceptLabel) {
    const std::unique_ptr<QFileDialog> dialog = makeFolderDialogIn(parent, title, acceptLabel);
    return chosenPath(*dialog);
}

QString uploadStartFolder() {
    const QString remembered = Setting<QString>(FileChooserKeys::uploadSourceFolder).get();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    return QDir::homePath();
}

std::unique_ptr<QFileDialog> makeUploadSourceDialog(QWidget* parent, const QString& title,
                                                    const QString& acceptLabel, const QString& folder) {
    auto dialog = std::make_unique<UploadSourceDialog>(parent, title, folder);
    writeRowsInInterfaceLanguage(*dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    // Several items at once, folders as much as files.
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Qt names the button "Open" while a folder is selected; here that folder is uploaded. These
    // connections run after the dialog's own, which set the text.
    QFileDialog* target = dialog.get();
    const auto keepLabel = [target, acceptLabel] {
        auto* buttons = target->findChild<QDialogButtonBox*>();
        QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (accept && accept->text() != acceptLabel)
            accept->setText(acceptLabel);
    };
    // The dialog sets the text again when the cursor moves as well as when the selection changes.
    for (const char* name : {"listView", "treeView"})
        if (auto* view = dialog->findChild<QAbstractItemView*>(QString::fromLatin1(name))) {
            QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, target,
                             keepLabel);
            QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, target, keepLabel);
        }
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        QObject::connect(name, &QLineEdit::textChanged, target, keepLabel);
    QObject::connect(target, &QFileDialog::directoryEntered, target, keepLabel);
    sizeForText(*dialog, parent);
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
    Setting<QString>(FileChooserKeys::uploadSourceFolder).set(dialog->directory().absolutePath());
    return chosen;
}

std::unique_ptr<QFileDialog> makeFilesDialog(QWidget* parent, const QString& title,
                                             const QString& acceptLabel, const QString& filterName,
                                             const QStringList& patterns) {
    auto dialog = std::make_unique<QFileDialog>(parent, title, QDir::homePath());
    writeRowsInInterfaceLanguage(*dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    dialog->setNameFilter(filterName + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                          QLatin1Char(')'));
    sizeForText(*dialog, parent);
    return dialog;
}

std::optional<QStringList> askFiles(QWidget* parent, const QString& title, const QString& acceptLabel,
                                    const QString& filterName, const QStringList& patterns) {
    const std::unique_ptr<QFileDialog> dialog =
        makeFilesDialog(parent, title, acceptLabel, filterName, patterns);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files;
}

} // namespace kestrune
