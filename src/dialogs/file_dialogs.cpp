/*
 * Answers each request from the prepared answers first, then from the presenter's function, and
 * with nothing when neither is there. Requests are recorded before they are answered, so dismissed
 * ones are on record too. Save and folder requests draw on one queue, upload sources and files on
 * another, so answers must be queued in the order the requests will come.
 */
#include "dialogs/file_dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

FileDialogs::FileDialogs(Presenter presenter)
    : presenter_(std::move(presenter)) {}

std::optional<QString> FileDialogs::ask(const SaveFile& dialog) {
    askedSaveFiles_.append(dialog);
    // A queued empty optional is an answer as well: it is returned as a dismissal and the
    // presenter is not called.
    if (!answers_.isEmpty())
        return answers_.takeFirst();
    if (!presenter_.saveFile)
        return std::nullopt;
    return presenter_.saveFile(dialog);
}

std::optional<QString> FileDialogs::ask(const ChooseFolder& dialog) {
    askedFolders_.append(dialog);
    if (!answers_.isEmpty())
        return answers_.takeFirst();
    if (!presenter_.chooseFolder)
        return std::nullopt;
    return presenter_.chooseFolder(dialog);
}

std::optional<QStringList> FileDialogs::ask(const ChooseUploadSources& dialog) {
    askedUploadSources_.append(dialog);
    if (!sourceAnswers_.isEmpty())
        return sourceAnswers_.takeFirst();
    if (!presenter_.chooseUploadSources)
        return std::nullopt;
    return presenter_.chooseUploadSources(dialog);
}

std::optional<QStringList> FileDialogs::ask(const ChooseFiles& dialog) {
    askedFiles_.append(dialog);
    if (!sourceAnswers_.isEmpty())
        return sourceAnswers_.takeFirst();
    if (!presenter_.chooseFiles)
        return std::nullopt;
    return presenter_.chooseFiles(dialog);
}

bool FileDialogs::reveal(const QStringList& paths) {
    revealed_.append(paths);
    // Unlike the queued answers this one is not used up: it holds for later calls until another is
    // set.
    if (revealResult_)
        return *revealResult_;
    if (!presenter_.reveal)
        return false;
    return presenter_.reveal(paths);
}

void FileDialogs::setNextAnswer(std::optional<QString> path) {
    answers_.append(std::move(path));
}

void FileDialogs::setNextSources(std::optional<QStringList> paths) {
    sourceAnswers_.append(std::move(paths));
}

RememberedChooserFolder::RememberedChooserFolder(Setting<QString> setting)
    : setting_(std::move(setting)) {}

QString RememberedChooserFolder::startFolder() const {
    const QString remembered = setting_.get();
    // Checked at each call, since the folder may have been removed after it was stored. The
    // setting itself stays as it is.
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    return QDir::homePath();
}

void RememberedChooserFolder::remember(const QStringList& chosen) {
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    // Drops the last part of the path without asking whether it is a folder: choosing
    // "/Games/Inner" stores "/Games".
    setting_.set(QFileInfo(chosen.first()).absolutePath());
}

} // namespace kestrune
