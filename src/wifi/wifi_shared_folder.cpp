#include "wifi/wifi_shared_folder.h"

#include "base/file_system.h"

#include <QFile>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrune::wifi {

namespace {

// openat2 keeps the whole resolution beneath the folder and free of links; kernels before 5.6
// lack it, and then the name (a single component, no "/") opened with O_NOFOLLOW is as safe.
int openBeneath(int folderFd, const QByteArray& name, int flags, mode_t mode) {
    if (name.isEmpty() || name.contains('/') || name.contains('\0')) {
        errno = ENOENT;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<quint64>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, folderFd, name.constData(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    do {
        fd = ::openat(folderFd, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

constexpr const char* uploadSuffix = ".kestrune-upload";

} // namespace

fs::UniqueFd openSharedFolder(const QString& path) {
    const QByteArray encoded = fs::encodedPath(path);
    fs::UniqueFd fd(::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen()) {
        int code = errno ? errno : EIO;
        // Linux answers ENOTDIR for a link with O_DIRECTORY; the link is what is refused.
        struct stat link {};
        if (code == ENOTDIR && ::lstat(encoded.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            code = ELOOP;
        throw FileSystemError(QString::fromLatin1(QT_TRID_NOOP("open the folder")), path, code);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw FileSystemError(QString::fromLatin1(QT_TRID_NOOP("open the folder")), path,
                              errno ? errno : ENOTDIR);
    if (!S_ISDIR(info.st_mode))
        throw FileSystemError(QString::fromLatin1(QT_TRID_NOOP("open the folder")), path, ENOTDIR);
    return fd;
}

fs::UniqueFd openRegularFileForReading(int folderFd, const QByteArray& name) {
    fs::UniqueFd fd(openBeneath(folderFd, name, O_RDONLY | O_NONBLOCK, 0));
    if (!fd.isOpen())
        return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    // A regular file reads the same either way; the flag only mattered for the open.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {};
    return fd;
}

fs::OpenResult createNewFile(int folderFd, const QByteArray& name) {
    fs::OpenResult result;
    result.fd.reset(openBeneath(folderFd, name, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!result.fd.isOpen())
        result.error = errno;
    return result;
}

QByteArray newUploadTemporaryName() {
    return '.' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() + uploadSuffix;
}

bool isUploadTemporaryName(const QByteArray& name) {
    constexpr qsizetype uuidLength = 36;
    if (name.size() != 1 + uuidLength + qsizetype(std::strlen(uploadSuffix)) || !name.startsWith('.') ||
        !name.endsWith(uploadSuffix))
        return false;
    const QByteArray middle = name.mid(1, uuidLength);
    const QUuid id = QUuid::fromString(QLatin1StringView(middle));
    return !id.isNull() && id.toString(QUuid::WithoutBraces).toUpper().toLatin1() == middle;
}

fs::OpenResult createUploadTemporaryFile(int folderFd, const QByteArray& name) {
    fs::OpenResult created = createNewFile(folderFd, name);
    if (!created.fd.isOpen())
        return created;
    // A folder whose file system has no locks cannot be swept either (see removeAbandonedUploads).
    if (::flock(created.fd.get(), LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP)
        return {fs::UniqueFd(), errno == EWOULDBLOCK ? EAGAIN : errno};
    // Another portal's start may have removed the name between its creation and the lock.
    struct stat held {};
    struct stat named {};
    if (::fstat(created.fd.get(), &held) != 0 ||
        ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev)
        return {fs::UniqueFd(), EAGAIN};
    return created;
}

void removeAbandonedUploads(int folderFd) {
    const int listingFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listingFd < 0)
        return;
    DIR* folder = ::fdopendir(listingFd);
    if (!folder) {
        ::close(listingFd);
        return;
    }
    ::rewinddir(folder);
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (isUploadTemporaryName(name))
            names.append(name);
    }
    ::closedir(folder);
    for (const QByteArray& name : std::as_const(names)) {
        struct stat named {};
        if (::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
            continue;
        const fs::UniqueFd file(openBeneath(folderFd, name, O_RDONLY | O_NONBLOCK, 0));
        struct stat opened {};
        if (!file.isOpen() || ::fstat(file.get(), &opened) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev)
            continue;
        // Held: a portal still receives it. No lock to be had at all: nobody can tell, so it stays.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(folderFd, name.constData(), 0);
    }
}

QList<ListedFile> listRegularFiles(int folderFd) {
    QList<ListedFile> files;
    // The listing gets its own descriptor: closedir closes what it was given.
    const int listingFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listingFd < 0)
        return files;
    DIR* folder = ::fdopendir(listingFd);
    if (!folder) {
        ::close(listingFd);
        return files;
    }
    // A duplicate shares the position of every other duplicate of the folder.
    ::rewinddir(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.append({name, static_cast<qint64>(info.st_size)});
    }
    ::closedir(folder);
    return files;
}

std::optional<qint64> availableBytes(int folderFd) {
    struct statvfs info {};
    if (folderFd < 0 || ::fstatvfs(folderFd, &info) != 0)
        return std::nullopt;
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    return bytes > static_cast<unsigned __int128>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : static_cast<qint64>(bytes);
}

QString publicationCandidate(const QString& desiredName, int attempt) {
    if (attempt == 0)
        return desiredName;
    const qsizetype dot = desiredName.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot + 1 < desiredName.size();
    const QString number = QString::number(attempt + 1);
    if (!hasExtension)
        return desiredName + u' ' + number;
    return desiredName.left(dot) + u' ' + number + desiredName.mid(dot);
}

QString publishWithoutReplacing(int folderFd, const QByteArray& temporaryName, const QString& desiredName) {
    // The rename of src/base works on paths; the folder's own descriptor names the folder, so a
    // folder moved or swapped meanwhile is never written into.
    const QString folder = QStringLiteral("/proc/self/fd/%1/").arg(folderFd);
    const QString from = folder + QFile::decodeName(temporaryName);
    for (int attempt = 0; attempt < publicationAttempts; ++attempt) {
        const QString candidate = publicationCandidate(desiredName, attempt);
        try {
            fs::renameNoReplace(from, folder + candidate);
            return candidate;
        } catch (const FileSystemError& error) {
            if (error.code() != EEXIST)
                throw FileSystemError(QStringLiteral("move"), desiredName, error.code());
        }
    }
    throw FileSystemError(QStringLiteral("move"), desiredName, EEXIST);
}

} // namespace kestrune::wifi
