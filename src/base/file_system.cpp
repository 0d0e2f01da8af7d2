#include "base/file_system.h"

#include "base/localization.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

FileSystemError::FileSystemError(QString operation, QString path, int code)
    : operation_(std::move(operation))
    , path_(std::move(path))
    , code_(code) {}

QString FileSystemError::englishDescription() const {
    return QStringLiteral("Could not %1 “%2”: %3")
        .arg(operation_, path_, QString::fromLocal8Bit(std::strerror(code_)));
}

QString FileSystemError::errorDescription() const {
    return localized("Could not %1 “%2”: %3")
        .arg(localized(operation_), path_, QString::fromLocal8Bit(std::strerror(code_)));
}

namespace fs {

namespace {

[[noreturn]] void fail(const char* operation, const QString& path, int code = errno) {
    throw FileSystemError(QString::fromLatin1(operation), path, code);
}

void syncFolderOf(const QString& path) {
    const QByteArray folder = encodedPath(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QByteArray encodedPath(const QString& path) {
    return QFile::encodeName(path);
}

void renameNoReplace(const QString& from, const QString& to) {
    if (::renameat2(AT_FDCWD, encodedPath(from).constData(), AT_FDCWD, encodedPath(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return;
    // Some file systems (many FUSE mounts such as NTFS drives, some NFS servers) do not know the
    // flag and answer EINVAL; a user's download folder may well be on one.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        fail(QT_TRID_NOOP("move"), from);
    renameNoReplaceWithoutKernelSupport(from, to);
}

void renameNoReplaceWithoutKernelSupport(const QString& from, const QString& to) {
    const QByteArray source = encodedPath(from);
    const QByteArray target = encodedPath(to);
    // A hard link cannot replace anything either: link, then drop the old name.
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) != 0) {
            const int code = errno;
            ::unlink(target.constData());
            fail(QT_TRID_NOOP("move"), from, code);
        }
        return;
    }
    if (errno == EEXIST)
        fail(QT_TRID_NOOP("move"), from, EEXIST);
    // Folders, and file systems without hard links: check, then rename. Only a racing writer
    // in the same folder between the two calls could be replaced.
    struct stat existing {};
    if (::lstat(target.constData(), &existing) == 0)
        fail(QT_TRID_NOOP("move"), from, EEXIST);
    if (errno != ENOENT)
        fail(QT_TRID_NOOP("move"), from);
    if (::rename(source.constData(), target.constData()) != 0)
        fail(QT_TRID_NOOP("move"), from);
}

void renameReplacing(const QString& from, const QString& to) {
    if (::rename(encodedPath(from).constData(), encodedPath(to).constData()) != 0)
        fail(QT_TRID_NOOP("move"), from);
}

void ensurePrivateDirectory(const QString& path, mode_t mode) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !QFileInfo(parent).isDir())
        ensurePrivateDirectory(parent, mode);
    const QByteArray encoded = encodedPath(absolute);
    if (::mkdir(encoded.constData(), mode) != 0 && errno != EEXIST)
        fail(QT_TRID_NOOP("create the folder"), absolute);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        fail(QT_TRID_NOOP("inspect the folder"), absolute);
    if (!S_ISDIR(info.st_mode))
        fail(QT_TRID_NOOP("use the folder"), absolute, ENOTDIR);
    if (info.st_uid != ::geteuid())
        fail(QT_TRID_NOOP("use the folder"), absolute, EPERM);
    if ((info.st_mode & 07777) != mode && ::chmod(encoded.constData(), mode) != 0)
        fail(QT_TRID_NOOP("protect the folder"), absolute);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode) {
    const QFileInfo target(path);
    const QString temporary = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                              QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128).left(12) +
                              QStringLiteral(".tmp");
    const QByteArray encoded = encodedPath(temporary);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        fail(QT_TRID_NOOP("create"), temporary);
    auto abandon = [&](const char* operation) {
        const int code = errno;
        ::close(fd);
        ::unlink(encoded.constData());
        fail(operation, path, code);
    };
    if (::fchmod(fd, mode) != 0)
        abandon(QT_TRID_NOOP("protect"));
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            abandon(QT_TRID_NOOP("write"));
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0)
        abandon(QT_TRID_NOOP("save"));
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(encoded.constData());
        fail(QT_TRID_NOOP("save"), path, code);
    }
    if (::rename(encoded.constData(), encodedPath(target.absoluteFilePath()).constData()) != 0) {
        const int code = errno;
        ::unlink(encoded.constData());
        fail(QT_TRID_NOOP("replace"), path, code);
    }
    syncFolderOf(target.absoluteFilePath());
}

void applyLocalTimestamps(const QString& path, const std::optional<QDateTime>& modification) {
    if (!modification || !modification->isValid())
        return;
    const qint64 msecs = modification->toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    times[1].tv_nsec = static_cast<long>((msecs - static_cast<qint64>(times[1].tv_sec) * 1000) * 1000000);
    if (::utimensat(AT_FDCWD, encodedPath(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        fail(QT_TRID_NOOP("set the dates of"), path);
}

} // namespace fs
} // namespace kestrune
