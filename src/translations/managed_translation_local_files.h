#pragma once

#include "translations/core/managed_translation_registry.h"

#include <QString>
#include <optional>
#include <stop_token>

// The managed-translation steps on the computer's own disk: a verified copy staged for upload and
// the backups of what a package replaced, each proven inside the backup folder, reached without
// links and still of its digest. All blocking; the lifecycle executor runs them on LocalFileIO.
namespace kestrune::ManagedTranslationLocalFiles {

// A copy in a fresh staging folder under `temporaryRoot`, proven to hash as expected (no hash: not
// compared). The caller removes the folder.
QString stageVerifiedFile(const QString& temporaryRoot, const QString& source,
                          const std::optional<QString>& expectedHash, const std::stop_token& token);
// Keeps a verified copy of a device file in the backup folder and answers the owned file with it
// recorded as the baseline; `path` names the device file in errors.
ManagedTranslationOwnedFile savedBaseline(const QString& backupRoot, const QString& copy,
                                          ManagedTranslationOwnedFile owned, const QString& path);
// The backup, proven inside the backup folder, reached without links and still of its digest.
QString verifiedBackupURL(const QString& backupRoot, const QString& backupPath,
                          const std::optional<QString>& expectedHash, const QString& path);

} // namespace kestrune::ManagedTranslationLocalFiles
