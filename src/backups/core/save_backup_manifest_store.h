#pragma once

#include "backups/core/backup_file_safety.h"
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_manifest.h"
#include "backups/core/save_backup_manifest_validation.h"

#include <QString>
#include <stop_token>

// Stateless operations on save-backup files, all working on what is on disk now: writing the
// manifest (here), its rules, trusted file reads and receipts (the headers included above and
// save_backup_receipts.h). Blocking: callers off the main thread run them on LocalFileIO.
namespace kestrune {
class SaveBackupFolder;
}

namespace kestrune::SaveBackupManifestStore {

// Writes the manifest file at the path, replacing it atomically. In order: validateManifest (its
// failure, or CancellationError, leaves the disk untouched); no symbolic link on the way
// (symlink); the folder and its missing parents created (FileSystemError); no link on the way
// again, and the file itself no link (symlink); then a private temporary file beside the target,
// synced and renamed over it, so readers see the old file or the new one, never a part. A failed
// write throws FileSystemError and leaves the old file as it was.
void save(const SaveBackupManifest& manifest, const QString& path, const std::stop_token& token = {});

// The trusted read of a manifest file: no link on the way, a regular file, decodable, and valid.
// Throws SaveBackupIntegrityError (unsupportedEntry(path) for a missing or non-regular file,
// malformedManifest for one that does not read or decode, a rule's failure unchanged) or
// CancellationError.
SaveBackupManifest loadManifest(const QString& path, const std::stop_token& token = {});

// Writes the manifest of a backup into its held folder, as SaveBackupManifest::fileName:
// validateManifest first (its failure, or CancellationError, leaves the disk untouched), then
// SaveBackupFolder::writeFileAtomically, the same bytes save() writes. Never by path: wherever
// another program moved the folder meanwhile, the manifest goes with it, and nothing is made at its
// old place or written into a folder put there. Throws FileSystemError naming the path.
void save(const SaveBackupManifest& manifest, const SaveBackupFolder& folder,
          const std::stop_token& token = {});

// The trusted read of the manifest in a held backup folder, through a descriptor of that very
// folder (its path opened again and proven to name the folder held), with loadManifest's checks
// and failures. Throws the folder's loss (SaveBackupFolderGone) when its path names another item
// or none: a manifest found there is never taken for the backup's own.
SaveBackupManifest loadManifest(const SaveBackupFolder& folder, const std::stop_token& token = {});

} // namespace kestrune::SaveBackupManifestStore
