#include "ui/file_choosers.h"

#include "base/app_text_size.h"
#include "base/localization.h"
#include "base/qt_own_settings.h"
#include "ui/file_chooser_rows.h"
#include "ui/mtp_theme.h"
#include "ui/sheet_room.h"
#include "ui/themed_label.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <algorithm>

namespace kestrune {

namespace {

// Qt's own dialog opens at a size meant for small text, which at the larger text sizes leaves a
// few rows and cut columns: it opens at a size that grows with the text, within the screen.
void sizeForText(QFileDialog& dialog, const QWidget* parent) {
    const QSize room = sheetRoom(parent);
    dialog.resize(AppTextSize::current().grown(fileChooserSize, room));
    widenForColumns(dialog, room);
}

// Qt's dialog reads Qt's own settings as it is made and writes them as it goes: the file is checked
// before either (QtOwnSettings), the write from this destructor, which runs before Qt's.
class CheckedStateDialog : public QFileDialog {
public:
    CheckedStateDialog(QWidget* parent, const QString& title, const QString& folder)
        : QFileDialog(checkedFirst(parent), title, folder) {}
    ~CheckedStateDialog() override { QtOwnSettings::prepareForUse(); }

private:
    static QWidget* checkedFirst(QWidget* parent) {
        QtOwnSettings::prepareForUse();
        return parent;
    }
};

std::optional<QString> chosenPath(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

// A typed name as a path: "~" is the home folder, a relative name is under the shown folder unless
// only the home folder has it (as Qt's dialog reads it).
QString typedPath(const QString& name, const QString& folder) {
    const QString under = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
    if (QDir::isRelativePath(name) && (name == QLatin1String("~") || name.startsWith(QLatin1String("~/"))) &&
        !QFileInfo::exists(under))
        return QDir::cleanPath(QDir::homePath() + name.mid(1));
    return under;
}

// The names of the text, as Qt's dialog splits them: each between quotes, blanks apart; but words
// outside quotes count too, and a quote left open runs to the end.
QStringList splitTypedNames(const QString& text) {
    if (!text.contains(QLatin1Char('"'))) {
        const QString one = text.trimmed();
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    QStringList names;
    QString name;
    bool quoted = false;
    const auto finish = [&] {
        if (!name.isEmpty())
            names.append(name);
        name.clear();
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            finish();
            quoted = !quoted;
        } else if (!quoted && c.isSpace()) {
            finish();
        } else {
            name.append(c);
        }
    }
    finish();
    return names;
}

// Names for a message, each in the quotes of the interface language.
QString quotedNames(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names)
        quoted.append(localizedFormat("“%1”").arg(name).toString());
    return quoted.join(QStringLiteral(", "));
}

// Takes every item the user chose, files and folders together (or files only). QFileDialog's own
// accept opens a selected folder in the files modes and refuses files in the folder mode; it takes
// the list's selection whenever there is one and reads the name field only when not, while its
// completion selects no more than some of the typed names: the others were dropped without a
// word. Here the field decides once the user typed in it, every name in it is taken or named as
// missing under the field, and the accept button stays enabled so that pressing it can say so.
//
// Enter in the name field reaches accept() by more than one road: the default button's click, or
// the completer's pop-up, which hands the key to the field directly, past any event filter. So a
// typed folder is judged here, where every road ends: with the keyboard focus still in the name
// field it was Enter, and one typed folder is opened; from the accept button (which takes the focus
// when clicked) it is uploaded.
class ChooserDialog final : public CheckedStateDialog {
public:
    ChooserDialog(QWidget* parent, const QString& title, const QString& folder, bool foldersChosen)
        : CheckedStateDialog(parent, title, folder)
        , foldersChosen_(foldersChosen) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        nameEdit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (nameEdit_)
            QObject::connect(nameEdit_, &QLineEdit::textEdited, this, [this] {
                typed_ = true;
                showProblem({});
            });
        if (foldersChosen_)
            for (const char* name : {"listView", "treeView"})
                if (auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name)))
                    view->installEventFilter(this);
        problem_ = new ThemedLabel(MTPTheme::blocker(), font(), this);
        problem_->setObjectName(QStringLiteral("chooserProblem"));
        problem_->setWordWrap(true);
        problem_->hide();
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addWidget(problem_, grid->rowCount(), 0, 1, grid->columnCount());
    }

    // Follows the list's selection and the accept button. Called once the rows' model is set,
    // which makes the selection model anew. The accept button keeps `acceptLabel`.
    void watch(const QString& acceptLabel) {
        keepAcceptLabel(acceptLabel);
        if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"))) {
            list_ = list;
            QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                             [this] { selectionChanged(); });
        }
        if (auto* buttons = findChild<QDialogButtonBox*>())
            if ((acceptButton_ = buttons->button(QDialogButtonBox::Open)))
                acceptButton_->installEventFilter(this);
        // After Qt's own handlers, which enable the button by its reading of the names, so that
        // typing leaves no moment in which Enter does nothing.
        if (nameEdit_)
            QObject::connect(nameEdit_, &QLineEdit::textChanged, this, [this] { keepAcceptEnabled(); });
    }

    const QStringList& chosen() const { return chosen_; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Enabled again once Qt is done: a button enabled while Qt is still disabling it ends up
        // disabled.
        if (watched == acceptButton_ && event->type() == QEvent::EnabledChange && !acceptButton_->isEnabled())
            QMetaObject::invokeMethod(
                this, [this] { keepAcceptEnabled(); }, Qt::QueuedConnection);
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
        const std::optional<TypedNames> choice = currentChoice();
        if (!choice)
            return;
        if (!choice->missing.isEmpty()) {
            showProblem(choice->missing.size() == 1
                            ? localizedFormat("Nothing named “%1” was found. Check the name, or choose the "
                                              "item in the list.")
                                  .arg(choice->missing.first())
                                  .toString()
                            : localizedFormat("Nothing named %1 was found. Check the names, or choose the "
                                              "items in the list.")
                                  .arg(quotedNames(choice->missing))
                                  .toString());
            return;
        }
        const QStringList& paths = choice->paths;
        if (paths.isEmpty())
            return;
        // One folder is opened: always where only files are chosen, and on Enter in the name field
        // where folders are chosen too.
        if (paths.size() == 1 && QFileInfo(paths.first()).isDir() &&
            (!foldersChosen_ || enteredInNameField())) {
            if (nameEdit_)
                nameEdit_->clear();
            typed_ = false;
            showProblem({});
            setDirectory(paths.first());
            return;
        }
        if (!foldersChosen_)
            for (const QString& path : paths)
                if (QFileInfo(path).isDir()) {
                    showProblem(localizedFormat("“%1” is a folder, and only files can be chosen here. Open "
                                                "it to choose the files in it.")
                                    .arg(QFileInfo(path).fileName())
                                    .toString());
                    return;
                }
        showProblem({});
        chosen_ = paths;
        QDialog::accept();
    }

private:
    // Qt names the button "Open" while a folder is selected or typed, whatever label it was given;
    // here the button says what the dialog is for. These connections run after the dialog's own,
    // which set the text, on every road by which it does: a selection, the current item moving, the
    // name field changing, a folder entered.
    void keepAcceptLabel(const QString& acceptLabel) {
        const auto keep = [this, acceptLabel] {
            auto* buttons = findChild<QDialogButtonBox*>();
            QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
            if (accept && accept->text() != acceptLabel)
                accept->setText(acceptLabel);
        };
        for (const char* name : {"listView", "treeView"})
            if (auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name))) {
                QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, keep);
                QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, keep);
            }
        if (nameEdit_)
            QObject::connect(nameEdit_, &QLineEdit::textChanged, this, keep);
        QObject::connect(this, &QFileDialog::directoryEntered, this, keep);
    }

    // What the dialog would take now: the typed names once the user typed, else the list's
    // selection, else whatever the field holds (a name set by selectFile()). Nothing when there is
    // nothing to take.
    std::optional<TypedNames> currentChoice() const {
        const QString text = nameEdit_ ? nameEdit_->text() : QString();
        const QStringList selected = selectedPaths();
        if (!text.trimmed().isEmpty() && (typed_ || selected.isEmpty()))
            return readTypedNames(text, directory().absolutePath());
        if (selected.isEmpty())
            return std::nullopt;
        TypedNames fromList;
        for (const QString& path : selected)
            if (QFileInfo::exists(path))
                fromList.paths.append(path);
            else
                fromList.missing.append(QFileInfo(path).fileName());
        return fromList;
    }

    QStringList selectedPaths() const {
        QStringList paths;
        if (!list_ || !list_->selectionModel())
            return paths;
        for (const QModelIndex& row : list_->selectionModel()->selectedRows()) {
            // Qt's completion also selects what the list does not show (the shown folder itself
            // when the field is emptied, an item of another folder typed as a path).
            if (row.parent() != list_->rootIndex())
                continue;
            const QString path = row.data(QFileSystemModel::FilePathRole).toString();
            if (!path.isEmpty() && !paths.contains(path))
                paths.append(path);
        }
        return paths;
    }

    // Qt disables the button while a typed name names nothing (or while it reads the names
    // otherwise than here): enabled, pressing it says which name.
    void keepAcceptEnabled() {
        if (acceptButton_ && !acceptButton_->isEnabled() &&
            ((nameEdit_ && !nameEdit_->text().trimmed().isEmpty()) || !selectedPaths().isEmpty()))
            acceptButton_->setEnabled(true);
    }

    // A selection made in the list (or the detailed view) is written into the field, folders too
    // (Qt writes files only), so that the field shows what the button takes. While the keyboard is
    // in the field, the selection only follows what is typed there.
    void selectionChanged() {
        const QWidget* focus = focusWidget();
        const bool inList = focus && (focus->objectName() == QLatin1String("listView") ||
                                      focus->objectName() == QLatin1String("treeView"));
        if (!nameEdit_ || !inList)
            return;
        QStringList names;
        for (const QString& path : selectedPaths())
            names.append(QFileInfo(path).fileName());
        typed_ = false;
        showProblem({});
        if (names.isEmpty()) {
            // Qt's dialog reads an emptied field as naming the shown folder and selects that
            // folder, unseen in the list; and with nothing named its button has nothing to take.
            const QSignalBlocker quiet(nameEdit_);
            nameEdit_->clear();
            if (acceptButton_)
                acceptButton_->setEnabled(false);
        } else if (names.size() > 1) {
            nameEdit_->setText(QLatin1Char('"') + names.join(QStringLiteral("\" \"")) + QLatin1Char('"'));
        } else {
            nameEdit_->setText(names.first());
        }
    }

    void showProblem(const QString& text) {
        problem_->setText(text);
        problem_->setVisible(!text.isEmpty());
    }

    // The dialog's own focus child: the completer's pop-up, a window of its own, leaves it on the
    // name field while it has the keyboard.
    bool enteredInNameField() const { return nameEdit_ && focusWidget() == nameEdit_; }

    const bool foldersChosen_;
    QLineEdit* nameEdit_ = nullptr;
    QAbstractItemView* list_ = nullptr;
    QPushButton* acceptButton_ = nullptr;
    ThemedLabel* problem_ = nullptr;
    // The user typed in the field since the list's selection last wrote it.
    bool typed_ = false;
    QStringList chosen_;
};

std::unique_ptr<QFileDialog> makeFolderDialogIn(QWidget* parent, const QString& title,
                                                const QString& acceptLabel) {
    std::unique_ptr<QFileDialog> dialog =
        std::make_unique<CheckedStateDialog>(parent, title, downloadStartFolder());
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
    CheckedStateDialog dialog(parent, title, downloadStartFolder());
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

std::unique_ptr<QFileDialog> makeUploadSourceDialog(QWidget* parent, const QString& title,
                                                    const QString& acceptLabel, const QString& folder) {
    auto dialog = std::make_unique<ChooserDialog>(parent, title, folder, true);
    writeRowsInInterfaceLanguage(*dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    // Several items at once, folders as much as files.
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A selected folder is uploaded, as the button says.
    dialog->watch(acceptLabel);
    sizeForText(*dialog, parent);
    return dialog;
}

std::optional<QStringList> askUploadSources(QWidget* parent, const QString& title, const QString& acceptLabel,
                                            const QString& folder) {
    const std::unique_ptr<QFileDialog> dialog =
        makeUploadSourceDialog(parent, title, acceptLabel, folder.isEmpty() ? QDir::homePath() : folder);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = chosenPaths(*dialog);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::unique_ptr<QFileDialog> makeFilesDialog(QWidget* parent, const QString& title,
                                             const QString& acceptLabel, const QString& filterName,
                                             const QStringList& patterns, const QString& folder) {
    auto dialog = std::make_unique<ChooserDialog>(parent, title, folder, false);
    writeRowsInInterfaceLanguage(*dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    dialog->setNameFilter(filterName + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                          QLatin1Char(')'));
    dialog->watch(acceptLabel);
    sizeForText(*dialog, parent);
    return dialog;
}

std::optional<QStringList> askFiles(QWidget* parent, const QString& title, const QString& acceptLabel,
                                    const QString& filterName, const QStringList& patterns,
                                    const QString& folder) {
    const std::unique_ptr<QFileDialog> dialog = makeFilesDialog(
        parent, title, acceptLabel, filterName, patterns, folder.isEmpty() ? QDir::homePath() : folder);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = chosenPaths(*dialog);
    if (files.isEmpty())
        return std::nullopt;
    return files;
}

QStringList chosenPaths(const QFileDialog& dialog) {
    if (const auto* chooser = dynamic_cast<const ChooserDialog*>(&dialog))
        return chooser->chosen();
    return dialog.selectedFiles();
}

TypedNames readTypedNames(const QString& text, const QString& folder) {
    TypedNames names;
    if (text.trimmed().isEmpty())
        return names;
    // One whole name first: blanks and quotes may belong to it.
    for (const QString& whole : {text, text.trimmed()}) {
        const QString path = typedPath(whole, folder);
        if (QFileInfo::exists(path)) {
            names.paths.append(path);
            return names;
        }
    }
    QStringList split = splitTypedNames(text);
    // Names typed without quotes where no one item has the whole text: the words, when each of them
    // names an item.
    if (!text.contains(QLatin1Char('"'))) {
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() > 1 && std::all_of(words.cbegin(), words.cend(), [&](const QString& word) {
                return QFileInfo::exists(typedPath(word, folder));
            }))
            split = words;
    }
    for (const QString& name : std::as_const(split)) {
        const QString path = typedPath(name, folder);
        if (!QFileInfo::exists(path))
            names.missing.append(name);
        else if (!names.paths.contains(path))
            names.paths.append(path);
    }
    return names;
}

} // namespace kestrune
