#pragma once

#include "backups/core/save_backup_manifest.h"

#include <QString>
#include <stop_token>

// The rules a save-backup manifest passes before it is written or trusted. Failures are
// SaveBackupIntegrityError.
namespace kestrune::SaveBackupManifestStore {

// A path relative to a folder that stays strictly inside it: not empty, no NUL, not absolute, and
// no empty, "." or ".." component. Throws unsafePath with the path. Touches no file.
void validate(const QString& path);

// The whole manifest: schema 1 or 2; every path, local path, remote folder name and remote name
// passes validate(); local places and device paths unique ignoring case and Unicode composition;
// entry ids (schema 2) and queue ids unique; receipt fields present exactly on completed entries,
// with the planned size and a 64-digit hex SHA-256; and under schema 2 a status that fits the
// entries. Throws the first failure; the token is checked before each entry (CancellationError).
void validateManifest(const SaveBackupManifest& manifest, const std::stop_token& token = {});

} // namespace kestrune::SaveBackupManifestStore
