/*
 * Wraps the POSIX calls for local folders and file descriptors so that failures become
 * FileSystemError carrying the path and an errno value. The two checks at the top look at the item
 * itself through lstat, whereas createDirectories() uses stat and so accepts a link to a folder.
 * FileHandle owns one descriptor, with -1 meaning none: close() is the reporting way out, and
 * closeQuietly() serves the destructor and reset(), where an error is dropped.
 */
#include "session/local_file_work.h"

#include "base/file_system.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::localfile {

bool itemExists(const QString& path) {
    struct stat info {};
    return ::lstat(fs::encodedPath(path).constData(), &info) == 0;
}

bool isRealDirectory(const QString& path) {
    struct stat info {};
    return ::lstat(fs::encodedPath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void createDirectories(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray encoded = fs::encodedPath(absolute);
    struct stat info {};
    // An existing folder, or a link to one, is used as it stands: it is where the user pointed.
    if (::stat(encoded.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return;
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), absolute, ENOTDIR);
    }
    // Parents come first: with just "/a" present, "/a/b/c" recurses to make "/a/b" and then makes
    // "c". The root is its own parent, which ends the recursion.
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute)
        createDirectories(parent);
    // EEXIST is tolerated because something else may have created the folder since the stat above.
    if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), absolute, errno);
    // EEXIST does not say what exists; a file or a dangling link at the path ends here as ENOTDIR.
    if (::stat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), absolute, ENOTDIR);
}

void FileHandle::writeAll(const char* data, qsizetype size, const QString& path) {
    // write() may take fewer bytes than asked, so the pointer and the remaining size advance by
    // what was accepted.
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("write")), path, errno);
        }
        data += written;
        size -= written;
    }
}

void FileHandle::close(const QString& path) {
    if (descriptor_ < 0)
        return;
    // The member is cleared before the call, so the destructor cannot close the same number again
    // after a throw.
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // The descriptor is gone after close() on Linux, even on EINTR: never retry.
    if (::close(descriptor) != 0 && errno != EINTR)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("write")), path, errno);
}

void FileHandle::closeQuietly() noexcept {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

} // namespace kestrune::localfile
