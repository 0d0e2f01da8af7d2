#pragma once

#include "backups/core/save_backup_manifest.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>

namespace kestrune {

// What a read-only check of a backup folder against its manifest found. Every list is sorted by
// Unicode scalar values of its NFC form, independent of the locale.
struct SaveBackupIntegrityReport {
    std::optional<SaveBackupManifest> manifest;
    // Expected places of entries with no regular file in the folder.
    QStringList missing;
    // Finished entries whose file differs from its receipt in size or SHA-256, or cannot be hashed.
    QStringList changed;
    // Regular files, relative to the folder and spelled as on disk, that no entry accounts for.
    QStringList extra;
    // Entries whose file is no longer a regular file, and the full path at which the walk failed.
    QStringList unreadable;
    // Entries the backup did not finish or that carry no complete receipt.
    QStringList incomplete;
    // A version 1 manifest.
    bool legacy = false;

    // A complete, current manifest whose every file is present, unchanged and alone in the folder.
    bool isVerified() const;

    friend bool operator==(const SaveBackupIntegrityReport&, const SaveBackupIntegrityReport&) = default;
};

namespace SaveBackupInspector {

// Reads, hashes and never writes. The folder and the manifest are read without following links,
// the tree is walked without following links and stops at its first unreadable folder (recorded
// in `unreadable`); entries and files are matched ignoring case and Unicode composition. Throws
// SaveBackupIntegrityError (a link anywhere, a pipe or other special file, clashing names, an
// unusable manifest), FileSystemError when an item cannot be examined, or CancellationError.
// Blocking: run it on LocalFileIO.
SaveBackupIntegrityReport inspect(const QString& root, const std::stop_token& token = {});

} // namespace SaveBackupInspector

} // namespace kestrune
