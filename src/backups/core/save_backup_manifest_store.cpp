#include "backups/core/save_backup_manifest_store.h"

#include "backups/core/save_backup_folder.h"
#include "base/file_system.h"
#include "base/local_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::SaveBackupManifestStore {

namespace {

QByteArray readAll(int fd, const QString& path) {
    QByteArray bytes;
    for (;;) {
        const QByteArray block = fs::readUpTo(fd, 1024 * 1024, path);
        if (block.isEmpty())
            return bytes;
        bytes += block;
    }
}

QByteArray readWholeFile(const QString& path) {
    // The path was just stamped as a regular file; a link or a FIFO put there since is refused.
    const fs::UniqueFd fd = fs::openRegularFileForReading(path, "read");
    return readAll(fd.get(), path);
}

SaveBackupManifest decodedAndValid(const QByteArray& bytes, const std::stop_token& token) {
    SaveBackupManifest manifest;
    try {
        manifest = SaveBackupManifest::decode(bytes);
    } catch (const SaveBackupIntegrityError&) {
        throw;
    } catch (...) {
        // Unreadable, not JSON, or not a manifest: the user can do nothing more with the details.
        throw SaveBackupIntegrityError::malformedManifest();
    }
    validateManifest(manifest, token);
    return manifest;
}

// A descriptor of the folder the held one is, opened by its path: its identity cannot pass to
// another folder while the held descriptor keeps it open, so equal identities prove one folder.
fs::UniqueFd openHeldFolder(const SaveBackupFolder& folder) {
    fs::UniqueFd opened(
        ::open(fs::encodedPath(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat named {};
    if (opened.isOpen() && ::fstat(opened.get(), &named) == 0 && folder.watched().isHeld() &&
        named.st_dev == folder.watched().device() && named.st_ino == folder.watched().inode())
        return opened;
    if (std::optional<SaveBackupFolderGone> gone = folder.loss())
        throw *gone;
    throw SaveBackupFolderGone(opened.isOpen() ? SaveBackupFolderGone::Case::replaced
                                               : SaveBackupFolderGone::Case::gone,
                               folder.path());
}

} // namespace

void save(const SaveBackupManifest& manifest, const QString& path, const std::stop_token& token) {
    validateManifest(manifest, token);
    rejectSymlinkAncestors(path);
    const QByteArray bytes = manifest.encoded();
    fs::createDirectories(QFileInfo(path).absolutePath());
    // Again, now that the folders exist: one made meanwhile may be a link.
    rejectSymlinkAncestors(path);
    struct stat info {};
    if (::lstat(fs::encodedPath(path).constData(), &info) == 0 && S_ISLNK(info.st_mode))
        throw SaveBackupIntegrityError::symlink(path);
    fs::writeFileAtomically(path, bytes);
}

SaveBackupManifest loadManifest(const QString& path, const std::stop_token& token) {
    rejectSymlinkAncestors(path);
    fileStamp(path, true);
    QByteArray bytes;
    try {
        bytes = readWholeFile(path);
    } catch (...) {
        throw SaveBackupIntegrityError::malformedManifest();
    }
    return decodedAndValid(bytes, token);
}

void save(const SaveBackupManifest& manifest, const SaveBackupFolder& folder, const std::stop_token& token) {
    validateManifest(manifest, token);
    folder.writeFileAtomically(QString::fromUtf8(SaveBackupManifest::fileName), manifest.encoded());
}

SaveBackupManifest loadManifest(const SaveBackupFolder& folder, const std::stop_token& token) {
    const QString name = QString::fromUtf8(SaveBackupManifest::fileName);
    const QString path = QDir(folder.path()).filePath(name);
    rejectSymlinkAncestors(path);
    const fs::UniqueFd held = openHeldFolder(folder);
    // Non-blocking, so that a special file put there cannot hold the open; it is refused below.
    const fs::UniqueFd file(::openat(held.get(), QFile::encodeName(name).constData(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        if (errno == ELOOP)
            throw SaveBackupIntegrityError::symlink(path);
        throw SaveBackupIntegrityError::unsupportedEntry(path);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw SaveBackupIntegrityError::unsupportedEntry(path);
    QByteArray bytes;
    try {
        bytes = readAll(file.get(), path);
    } catch (...) {
        throw SaveBackupIntegrityError::malformedManifest();
    }
    return decodedAndValid(bytes, token);
}

} // namespace kestrune::SaveBackupManifestStore
