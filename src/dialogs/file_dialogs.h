#pragma once

#include "base/settings_store.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrune {

// The file choosers of the drivers and the hand-over of staged copies to other programs, as plain
// values. The application gives the presenter (Qt's file dialogs, the file manager over D-Bus, the
// clipboard); tests answer in advance, so no test ever shows a dialog.
//
// Main thread only. Without a presenter and without a prepared answer a chooser is dismissed and
// nothing is revealed: a dialog nobody could see never picks a place.
class FileDialogs {
public:
    // A save dialog for one file; its own question covers replacing an existing file.
    struct SaveFile {
        QString title;
        QString suggestedName;

        friend bool operator==(const SaveFile&, const SaveFile&) = default;
    };
    // A folder chooser that may create folders.
    struct ChooseFolder {
        QString title;
        QString acceptLabel;

        friend bool operator==(const ChooseFolder&, const ChooseFolder&) = default;
    };
    // An open dialog in which files and folders alike can be chosen, several at once, opened on
    // `folder` (the home folder when empty).
    struct ChooseUploadSources {
        QString title;
        QString acceptLabel;
        QString folder = QString();

        friend bool operator==(const ChooseUploadSources&, const ChooseUploadSources&) = default;
    };

    // An open dialog for several files and no folders, showing only names that match one of the
    // patterns ("*.[nN][sS][pP]"); file-name filters are case-sensitive here. Opened on `folder`
    // (the home folder when empty).
    struct ChooseFiles {
        QString title;
        QString acceptLabel;
        QString filterName;
        QStringList patterns;
        QString folder = QString();

        friend bool operator==(const ChooseFiles&, const ChooseFiles&) = default;
    };

    struct Presenter {
        std::function<std::optional<QString>(const SaveFile&)> saveFile;
        std::function<std::optional<QString>(const ChooseFolder&)> chooseFolder;
        // The chosen paths in the dialog's order.
        std::function<std::optional<QStringList>(const ChooseUploadSources&)> chooseUploadSources;
        // Shows the files in the file manager and offers them to other programs; false when it
        // could not.
        std::function<bool(const QStringList& paths)> reveal;
        // Several files, no folders, the dialog's order.
        std::function<std::optional<QStringList>(const ChooseFiles&)> chooseFiles;
    };

    explicit FileDialogs(Presenter presenter = {});

    // The chosen path, or nothing when the dialog was dismissed.
    std::optional<QString> ask(const SaveFile& dialog);
    std::optional<QString> ask(const ChooseFolder& dialog);
    std::optional<QStringList> ask(const ChooseUploadSources& dialog);
    std::optional<QStringList> ask(const ChooseFiles& dialog);
    bool reveal(const QStringList& paths);

    // --- The test hook ---
    // The next chooser answers this path (nothing: dismissed), first in, first out.
    void setNextAnswer(std::optional<QString> path);
    // The next upload-source or file chooser answers these paths (nothing: dismissed), first in,
    // first out.
    void setNextSources(std::optional<QStringList> paths);
    // The next reveal answers this.
    void setRevealResult(bool revealed) { revealResult_ = revealed; }
    const QList<SaveFile>& askedSaveFiles() const { return askedSaveFiles_; }
    const QList<ChooseFolder>& askedFolders() const { return askedFolders_; }
    const QList<ChooseUploadSources>& askedUploadSources() const { return askedUploadSources_; }
    const QList<ChooseFiles>& askedFiles() const { return askedFiles_; }
    const QList<QStringList>& revealed() const { return revealed_; }

private:
    Presenter presenter_;
    QList<std::optional<QString>> answers_;
    std::optional<bool> revealResult_;
    QList<SaveFile> askedSaveFiles_;
    QList<ChooseFolder> askedFolders_;
    QList<std::optional<QStringList>> sourceAnswers_;
    QList<ChooseUploadSources> askedUploadSources_;
    QList<ChooseFiles> askedFiles_;
    QList<QStringList> revealed_;
};

namespace FileChooserKeys {
// The folder the last upload was chosen from; the upload chooser opens there next time. Kept by the
// launch mode: a demo or test launch never moves the user's own chooser.
inline const SettingKey<QString> uploadSourceFolder{"uploadSourceFolder", SettingsScope::launch, QString()};
} // namespace FileChooserKeys

// The folder a chooser opens on and remembers in a setting: the folder of the items chosen last
// time, while it exists, else the home folder. What counts is where the chosen items are, not the
// folder the dialog showed: a path typed into the name field may name another folder.
class RememberedChooserFolder {
public:
    explicit RememberedChooserFolder(Setting<QString> setting);

    QString startFolder() const;
    // Remembers the folder that holds the first of the chosen paths (absolute paths, as the
    // choosers give them); nothing chosen changes nothing.
    void remember(const QStringList& chosen);

private:
    Setting<QString> setting_;
};

} // namespace kestrune
