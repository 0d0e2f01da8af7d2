#include "transfer_commands/staged_folder.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

fs::OpenResult openFolder(const QString& path) {
    return fs::openFile(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

bool sameItem(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

} // namespace

StagedFolder::StagedFolder(QString path, fs::UniqueFd fd)
    : path_(std::move(path))
    , fd_(std::move(fd)) {}

std::unique_ptr<StagedFolder> StagedFolder::create(const QString& parent, const QString& name) {
    const QString path = QDir(parent).filePath(name);
    if (::mkdir(fs::encodedPath(path).constData(), 0700) != 0)
        throw FileSystemError(QStringLiteral("create the folder"), path, errno);
    return hold(path);
}

std::unique_ptr<StagedFolder> StagedFolder::hold(const QString& path) {
    const QByteArray encoded = fs::encodedPath(path);
    fs::UniqueFd fd = fs::openFileOrThrow(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, "open");
    if (::flock(fd.get(), LOCK_SH) != 0 && errno != ENOLCK && errno != EOPNOTSUPP)
        throw FileSystemError(QStringLiteral("open"), path, errno);
    // Another run's clean-up may have taken the folder between its creation and the lock.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(encoded.constData(), &named) != 0 || !sameItem(held, named))
        throw FileSystemError(QStringLiteral("open"), path, ENOENT);
    return std::unique_ptr<StagedFolder>(new StagedFolder(path, std::move(fd)));
}

StagedFolder::~StagedFolder() {
    // Removed while still held, so no clean-up elsewhere works on it at the same time.
    QDir(path_).removeRecursively();
}

void StagedFolder::removeUnheld(const QString& parent, const QDateTime& now, std::chrono::seconds staleAge) {
    // Everything unheld below `parent` goes: a relative or empty path would name the current
    // folder, so only an absolute one is taken.
    if (parent.isEmpty() || QDir::isRelativePath(parent))
        return;
    const QFileInfoList folders =
        QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& folder : folders) {
        fs::OpenResult opened = openFolder(folder.absoluteFilePath());
        struct stat info {};
        if (!opened.fd.isOpen() || ::fstat(opened.fd.get(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        if (::flock(opened.fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR)
                continue;
            // No locks here: only the age can say the folder was left behind.
            if (folder.lastModified().addSecs(staleAge.count()) >= now)
                continue;
        }
        QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace kestrune
