#include "backups/core/save_backup_folder.h"

#include "base/file_system.h"
#include "base/localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

QString SaveBackupFolderGone::englishDescription() const {
    return fillTemplate(QString::fromUtf8(templateOf(case_)), {folder_});
}

QString SaveBackupFolderGone::errorDescription() const {
    return localizedFormat(templateOf(case_)).arg(folder_);
}

SaveBackupFolder::SaveBackupFolder(QString path, fs::UniqueFd descriptor)
    : path_(std::move(path))
    , fd_(std::move(descriptor))
    , watched_(path_) {}

std::shared_ptr<SaveBackupFolder> SaveBackupFolder::make(const QString& path) {
    const QString cleaned = QDir::cleanPath(path);
    if (::mkdir(fs::encodedPath(cleaned).constData(), 0777) != 0)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), cleaned, errno);
    return hold(cleaned);
}

std::shared_ptr<SaveBackupFolder> SaveBackupFolder::hold(const QString& path) {
    const QString cleaned = QDir::cleanPath(path);
    fs::UniqueFd descriptor(::open(fs::encodedPath(cleaned).constData(), folderFlags));
    if (!descriptor.isOpen())
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("open")), cleaned, errno);
    std::shared_ptr<SaveBackupFolder> folder(new SaveBackupFolder(cleaned, std::move(descriptor)));
    // The watch opened the path a moment later: both must be the one folder.
    struct stat held {};
    if (::fstat(folder->fd_.get(), &held) != 0 || !folder->watched_.isHeld() ||
        held.st_dev != folder->watched_.device() || held.st_ino != folder->watched_.inode())
        throw SaveBackupFolderGone(SaveBackupFolderGone::Case::replaced, cleaned);
    return folder;
}

std::optional<SaveBackupFolderGone> SaveBackupFolder::loss() const noexcept {
    if (!watched_.isGone())
        return std::nullopt;
    struct stat named {};
    const bool taken = ::lstat(fs::encodedPath(path_).constData(), &named) == 0;
    return SaveBackupFolderGone(
        taken ? SaveBackupFolderGone::Case::replaced : SaveBackupFolderGone::Case::gone, path_);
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

fs::UniqueFd SaveBackupFolder::openParentOf(const QString& relative, bool creating) const {
    fs::UniqueFd current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!current.isOpen())
        return current;
    const QStringList pieces = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype index = 0; index + 1 < pieces.size(); ++index) {
        const QByteArray name = QFile::encodeName(pieces.at(index));
        if (creating && ::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST)
            return fs::UniqueFd();
        fs::UniqueFd next(::openat(current.get(), name.constData(), folderFlags));
        if (!next.isOpen())
            return fs::UniqueFd();
        current = std::move(next);
    }
    return current;
}

void SaveBackupFolder::createFolders(const QString& path) const {
    check();
    if (!contains(path))
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), path, EINVAL);
    // The last piece is a folder too: a name after it stands for what goes into it.
    const QString relative = QDir(path_).relativeFilePath(QDir::cleanPath(path)) + QStringLiteral("/-");
    errno = 0;
    const fs::UniqueFd made = openParentOf(relative, true);
    if (!made.isOpen())
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), path,
                              errno != 0 ? errno : EIO);
}

void SaveBackupFolder::writeFileAtomically(const QString& name, const QByteArray& bytes) const {
    const QString path = QDir(path_).filePath(name);
    const QByteArray target = QFile::encodeName(name);
    QByteArray temporary;
    fs::UniqueFd file;
    for (int attempt = 0; attempt < 16 && !file.isOpen(); ++attempt) {
        temporary = QFile::encodeName(
            QStringLiteral(".") + name + QLatin1Char('.') +
            QString::number(QRandomGenerator::system()->generate64() & 0xffffffffffffULL, 16)
                .rightJustified(12, QLatin1Char('0')) +
            QStringLiteral(".tmp"));
        file.reset(::openat(fd_.get(), temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen() && errno != EEXIST)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), path, errno);
    }
    if (!file.isOpen())
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), path, EEXIST);
    // Locked as createBeside's are: a sweep of abandoned temporaries passes it by.
    ::flock(file.get(), LOCK_EX | LOCK_NB);
    const auto removeTemporary = [&] { ::unlinkat(fd_.get(), temporary.constData(), 0); };
    if (const int code = fs::writeAllReportingError(file.get(), bytes.constData(), bytes.size()); code != 0) {
        removeTemporary();
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("write")), path, code);
    }
    if (::fsync(file.get()) != 0) {
        const int code = errno;
        removeTemporary();
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), path, code);
    }
    if (::renameat(fd_.get(), temporary.constData(), fd_.get(), target.constData()) != 0) {
        const int code = errno;
        removeTemporary();
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("replace")), path, code);
    }
    file.close();
    ::fsync(fd_.get());
}

void SaveBackupFolder::removeFile(const QString& path) const noexcept {
    try {
        if (!contains(path))
            return;
        const QString relative = QDir(path_).relativeFilePath(QDir::cleanPath(path));
        const fs::UniqueFd parent = openParentOf(relative, false);
        if (parent.isOpen())
            ::unlinkat(parent.get(), QFile::encodeName(QFileInfo(relative).fileName()).constData(), 0);
    } catch (...) {
    }
}

} // namespace kestrune
