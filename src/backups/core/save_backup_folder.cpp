#include "backups/core/save_backup_folder.h"

#include "base/file_system.h"
#include "base/localization.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

namespace kestrune {

namespace {

const char* const goneText = QT_TRID_NOOP(
    "The backup folder “%1” no longer exists. It was moved or deleted while the backup was running.");
const char* const replacedText =
    QT_TRID_NOOP("The backup folder “%1” was replaced by another folder while the backup was running.");

const char* const partGoneText =
    QT_TRID_NOOP("A folder inside the backup folder “%1” was moved or deleted while the backup was running.");

const char* templateOf(SaveBackupFolderGone::Case errorCase) {
    switch (errorCase) {
    case SaveBackupFolderGone::Case::gone:
        return goneText;
    case SaveBackupFolderGone::Case::replaced:
        return replacedText;
    case SaveBackupFolderGone::Case::partGone:
        return partGoneText;
    }
    return goneText;
}

} // namespace

QString SaveBackupFolderGone::englishDescription() const {
    return fillTemplate(QString::fromUtf8(templateOf(case_)), {folder_});
}

QString SaveBackupFolderGone::errorDescription() const {
    return localizedFormat(templateOf(case_)).arg(folder_);
}

SaveBackupFolder::SaveBackupFolder(std::shared_ptr<const fs::HeldFolder> held)
    : path_(held->path())
    , held_(std::move(held)) {}

std::shared_ptr<SaveBackupFolder> SaveBackupFolder::make(const QString& path) {
    // Held before it takes its name: a folder another program puts at the name is never the backup's.
    return std::shared_ptr<SaveBackupFolder>(new SaveBackupFolder(fs::HeldFolder::make(path)));
}

std::shared_ptr<SaveBackupFolder> SaveBackupFolder::hold(const QString& path) {
    return std::shared_ptr<SaveBackupFolder>(new SaveBackupFolder(fs::HeldFolder::hold(path)));
}

std::optional<SaveBackupFolderGone> SaveBackupFolder::loss() const noexcept {
    const std::optional<fs::HeldFolder::Loss> loss = held_->loss();
    if (!loss)
        return std::nullopt;
    return SaveBackupFolderGone(*loss == fs::HeldFolder::Loss::replaced ? SaveBackupFolderGone::Case::replaced
                                                                        : SaveBackupFolderGone::Case::gone,
                                path_);
}

void SaveBackupFolder::check() const {
    if (std::optional<SaveBackupFolderGone> gone = loss())
        throw *gone;
}

bool SaveBackupFolder::contains(const QString& path) const {
    const QString relative = QDir(path_).relativeFilePath(QDir::cleanPath(path));
    return relative != QLatin1String("..") && !relative.startsWith(QLatin1String("../")) &&
           !QDir::isAbsolutePath(relative);
}

std::shared_ptr<const fs::HeldFolder> SaveBackupFolder::createFolders(const QString& path) const {
    check();
    if (!contains(path))
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), path, EINVAL);
    try {
        return held_->folderBelow(QDir(path_).relativeFilePath(QDir::cleanPath(path)), true);
    } catch (const FileSystemError& error) {
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), path, error.code());
    }
}

void SaveBackupFolder::writeFileAtomically(const QString& name, const QByteArray& bytes) const {
    held_->writeFileAtomically(name, bytes);
}

void SaveBackupFolder::removeFile(const QString& path) const noexcept {
    try {
        if (!contains(path))
            return;
        const QString relative = QDir(path_).relativeFilePath(QDir::cleanPath(path));
        const QFileInfo info(relative);
        held_->folderBelow(info.path(), false)->removeEntry(info.fileName());
    } catch (...) {
    }
}

} // namespace kestrune
