#include "preview/preview_file_store.h"

#include "base/file_system.h"
#include "base/local_file.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::PreviewFileStore {

namespace {

[[noreturn]] void failSaving(const QString& path, int code) {
    throw FileSystemError(QString::fromLatin1(QT_TRID_NOOP("save")), path, code);
}

std::optional<struct stat> inspect(const QString& path) {
    struct stat info {};
    if (::lstat(fs::encodedPath(path).constData(), &info) == 0)
        return info;
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    failSaving(path, errno);
}

bool sameFile(const QString& source, const QString& destination) {
    if (QDir::cleanPath(QFileInfo(source).absoluteFilePath()) ==
        QDir::cleanPath(QFileInfo(destination).absoluteFilePath()))
        return true;
    struct stat one {};
    struct stat other {};
    return ::stat(fs::encodedPath(source).constData(), &one) == 0 &&
           ::stat(fs::encodedPath(destination).constData(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

} // namespace

DestinationSnapshot::DestinationSnapshot(const QString& path) {
    if (const std::optional<struct stat> info = inspect(path))
        identity_ = Identity{info->st_dev, info->st_ino, info->st_size,
                             qint64(info->st_mtim.tv_sec) * 1000000000LL + info->st_mtim.tv_nsec};
}

bool DestinationSnapshot::matches(const QString& path) const {
    return DestinationSnapshot(path) == *this;
}

void copy(const QString& source, const QString& destination, const DestinationSnapshot& expected) {
    if (sameFile(source, destination))
        return;
    const QString folder = QFileInfo(destination).absolutePath();
    fs::createDirectories(folder);
    const QString sibling =
        QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    fs::UniqueFd input = fs::openFileOrThrow(source, O_RDONLY, 0, "read");
    // The hidden sibling means nothing to the user: whatever fails on it (a full disk) is told as
    // saving the destination they chose. The preview's own file keeps its name.
    try {
        // Removed on every way out unless it was moved into place.
        fs::PrivateTemporaryFile copy = fs::PrivateTemporaryFile::createInFolder(folder, sibling);
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 count = fs::readFully(input.get(), buffer.data(), buffer.size(), source);
            if (count == 0)
                break;
            copy.write(buffer.constData(), count);
        }
        input.reset();
        // A saved copy is the user's own file, with the mode any new file of theirs gets.
        copy.setPermissions(fs::userFileMode());
        if (!expected.matches(destination))
            failSaving(destination, EEXIST);
        if (expected.isPresent())
            copy.publishReplacing(destination);
        else
            copy.publishWithoutReplacing(destination);
    } catch (const FileSystemError& error) {
        if (error.path() == source)
            throw;
        failSaving(destination, error.code());
    }
}

} // namespace kestrune::PreviewFileStore
