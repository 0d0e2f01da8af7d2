#include "backups/core/save_backup_manifest_store.h"

#include "base/file_system.h"
#include "base/local_file.h"

#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::SaveBackupManifestStore {

namespace {

QByteArray readWholeFile(const QString& path) {
    // The path was just stamped as a regular file; a link put there since is not followed.
    const fs::UniqueFd fd = fs::openFileOrThrow(path, O_RDONLY | O_NOFOLLOW, 0, "read");
    QByteArray bytes;
    for (;;) {
        const QByteArray block = fs::readUpTo(fd.get(), 1024 * 1024, path);
        if (block.isEmpty())
            return bytes;
        bytes += block;
    }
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
    SaveBackupManifest manifest;
    try {
        manifest = SaveBackupManifest::decode(readWholeFile(path));
    } catch (const SaveBackupIntegrityError&) {
        throw;
    } catch (...) {
        // Unreadable, not JSON, or not a manifest: the user can do nothing more with the details.
        throw SaveBackupIntegrityError::malformedManifest();
    }
    validateManifest(manifest, token);
    return manifest;
}

} // namespace kestrune::SaveBackupManifestStore
