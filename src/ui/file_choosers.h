#pragma once

#include <QDir>
#include <QFileDialog>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QWidget;

namespace kestrune {

// The file choosers shown to the user (save, folder, upload sources, files), as plain functions
// over Qt's dialogs; the composition root wraps them into the engine's FileDialogs presenter. Main
// thread only.

// The size every chooser opens at with the default text size; larger text grows it as far as the
// screen has room.
inline constexpr QSize fileChooserSize{720, 460};

// The folder the download dialogs open on: the desktop's download folder when it exists, else the
// home folder.
QString downloadStartFolder();

// A save dialog for one file, opened on downloadStartFolder() with the suggested name; the
// dialog itself asks before an existing file is replaced. The chosen path, or nothing when
// dismissed.
std::optional<QString> askSaveFile(QWidget* parent, const QString& title, const QString& suggestedName);
// A folder chooser that may create folders, opened on downloadStartFolder(), its accept button
// labelled `acceptLabel` ("Save Here").
std::unique_ptr<QFileDialog> makeFolderDialog(QWidget* parent, const QString& title,
                                              const QString& acceptLabel);
// Runs that dialog: the chosen folder, or nothing when dismissed.
std::optional<QString> askFolder(QWidget* parent, const QString& title, const QString& acceptLabel);

// What a chooser's name field names, read the way Qt's dialog reads it: one name as it stands when
// the text holds no quote, else each name between quotes, blank-separated. Nothing typed is left
// out: words outside quotes are names too, unquoted words are names when each names an item and
// no item has the whole text, and a whole text that names an existing item is that one item,
// blanks and quotes included (as the dialog writes one selected name). A name is relative to
// `folder`, absolute, or starts with "~" for the home folder.
struct TypedNames {
    // The absolute paths of the names that exist, in the order typed, each once.
    QStringList paths;
    // The names that name nothing, as typed.
    QStringList missing;

    friend bool operator==(const TypedNames&, const TypedNames&) = default;
};
TypedNames readTypedNames(const QString& text, const QString& folder);

// The choosers below take every item the user typed or selected (folders too where they can be
// chosen), in the order typed or selected: what the name field holds once the user typed in it, else the
// list's selection, else the field. A name that names nothing keeps the dialog open and says so under the
// field, as does a folder among several names where folders cannot be chosen; the accept button
// stays enabled while anything is typed or selected, so that pressing it tells why rather than
// doing nothing. Selecting in the list writes every selected name into the field, folders too, so
// the field shows what the button takes.

// An open dialog in which files and folders can both be chosen, several at once: Qt's own
// (non-native) dialog, since the desktop's dialogs choose one kind only. Its accept button, labelled
// `acceptLabel` ("Upload"), takes the selection as it stands, folders included, instead of opening
// a selected folder. Enter in the name field on one typed folder opens that folder; the accept
// button, Enter on typed files or on several names, and Enter in the list on any selection (one
// folder, or several items with folders among them) upload, as the button says. Enter in the list
// with nothing selected opens the folder under the cursor.
std::unique_ptr<QFileDialog> makeUploadSourceDialog(QWidget* parent, const QString& title,
                                                    const QString& acceptLabel,
                                                    const QString& folder = QDir::homePath());
// Runs that dialog, opened on `folder` (the home folder when empty): the chosen paths in the
// dialog's order, or nothing when dismissed.
std::optional<QStringList> askUploadSources(QWidget* parent, const QString& title, const QString& acceptLabel,
                                            const QString& folder = {});

// An open dialog for several existing files and no folders, showing the files that match one of
// `patterns` ("*.[nN][sS][pP]") under `filterName`, its accept button labelled `acceptLabel`
// whatever is selected. Opened on `folder`. One folder, typed or selected, is opened by the accept
// button; a folder among several names is refused with a word.
std::unique_ptr<QFileDialog> makeFilesDialog(QWidget* parent, const QString& title,
                                             const QString& acceptLabel, const QString& filterName,
                                             const QStringList& patterns,
                                             const QString& folder = QDir::homePath());
// Runs that dialog, opened on `folder` (the home folder when empty): the chosen files in the
// dialog's order, or nothing when dismissed.
std::optional<QStringList> askFiles(QWidget* parent, const QString& title, const QString& acceptLabel,
                                    const QString& filterName, const QStringList& patterns,
                                    const QString& folder = {});

// The paths a dialog of makeUploadSourceDialog or makeFilesDialog was accepted with, in the order
// chosen (Qt's selectedFiles() follows the list's selection only); any other dialog's
// selectedFiles(). Empty before it was accepted.
QStringList chosenPaths(const QFileDialog& dialog);

} // namespace kestrune
