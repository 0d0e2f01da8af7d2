/*
 * Copies files between local folders and uses SHA-256 digests as the proof that a file is what its
 * record says. stageVerifiedFile hashes a fresh copy of a source, savedBaseline puts a copy into
 * the backup folder and writes its path, size and digest into the owned-file record, and
 * verifiedBackupURL checks a backup against such a path and digest later. The functions share no
 * state; the record and the paths link them. The two backup functions turn unexpected failures
 * into missingBackup, while staging passes the original error on.
 */
#include "translations/managed_translation_local_files.h"

#include "backups/core/backup_file_safety.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "translations/core/managed_translation_plan.h"
#include "translations/core/translation_package_validator.h"
#include "translations/translation_temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace kestrune::ManagedTranslationLocalFiles {

namespace {

using Error = ManagedTranslationManagementError;
using Baseline = ManagedTranslationOwnedFile::BaselineState;

// The added slash keeps a sibling such as /data/backups-old from counting as inside /data/backups,
// and the root is not inside itself. It compares text alone, so callers pass both paths through
// lexicalPath first and check for links separately.
bool isLexicallyInside(const QString& path, const QString& root) {
    return path.startsWith(root + QLatin1Char('/'));
}

} // namespace

QString stageVerifiedFile(const QString& temporaryRoot, const QString& source,
                          const std::optional<QString>& expectedHash, const std::stop_token& token) {
    const QString folder =
        TranslationTemporaryFolder::make(temporaryRoot, QStringLiteral("kestrune-managed-source-"));
    const QString copy = folder + QLatin1Char('/') + QFileInfo(source).fileName();
    try {
        if (!QFile::copy(source, copy))
            throw FileSystemError(QStringLiteral("copy"), source, EIO);
        // The digest is taken from the copy, not the source, so the bytes checked are the bytes
        // handed on even if the source changes meanwhile.
        const QString digest = TranslationPackageValidator::sha256(copy, token);
        if (expectedHash && *expectedHash != digest)
            throw Error(Error::Case::sourceChanged);
    } catch (...) {
        // On failure the caller gets no path to clean up by, so the folder has to go here, on
        // cancellation too.
        TranslationTemporaryFolder::remove(folder);
        throw;
    }
    return copy;
}

ManagedTranslationOwnedFile savedBaseline(const QString& backupRoot, const QString& copy,
                                          ManagedTranslationOwnedFile owned, const QString& path) {
    try {
        const QString root = TranslationPackageValidator::lexicalPath(backupRoot);
        QString backup;
        if (owned.backupPath) {
            const QString lexical = TranslationPackageValidator::lexicalPath(*owned.backupPath);
            if (isLexicallyInside(lexical, root))
                backup = lexical;
        }
        // Reached without a recorded path and also when the recorded one lies outside the current
        // root; the backup then gets a new random name.
        if (backup.isEmpty())
            backup = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        SaveBackupManifestStore::rejectSymlinkAncestors(root);
        SaveBackupManifestStore::rejectSymlinkAncestors(backup);
        if (!QDir().mkpath(QFileInfo(backup).path()))
            throw FileSystemError(QStringLiteral("mkdir"), QFileInfo(backup).path(), EIO);
        // Checked again because mkpath may just have made folders on the way that the first check
        // could not see.
        SaveBackupManifestStore::rejectSymlinkAncestors(backup);
        // exists() follows links and says no for a dangling one; the isSymLink test keeps such a
        // link out of the copy branch.
        if (QFileInfo(backup).exists() || QFileInfo(backup).isSymLink()) {
            // A backup taken earlier stays; it must hold what the device holds now.
            if (SaveBackupManifestStore::stableDigest(backup).sha256 !=
                TranslationPackageValidator::sha256(copy))
                throw Error(Error::Case::missingBackup, path);
        } else if (!QFile::copy(copy, backup)) {
            throw FileSystemError(QStringLiteral("copy"), backup, EIO);
        }
        // Read back from the backup itself, so the record describes what lies on disk, whichever
        // branch put it there.
        const SaveBackupManifestStore::StableDigest digest = SaveBackupManifestStore::stableDigest(backup);
        owned.backupPath = backup;
        owned.previousBytes = digest.bytes;
        owned.previousSha256 = digest.sha256;
        owned.baselineState = Baseline::present;
    } catch (const Error&) {
        throw;
    } catch (...) {
        throw Error(Error::Case::missingBackup, path);
    }
    return owned;
}

QString verifiedBackupURL(const QString& backupRoot, const QString& backupPath,
                          const std::optional<QString>& expectedHash, const QString& path) {
    try {
        const QString root = TranslationPackageValidator::lexicalPath(backupRoot);
        const QString candidate = TranslationPackageValidator::lexicalPath(backupPath);
        if (!isLexicallyInside(candidate, root))
            throw Error(Error::Case::missingBackup, path);
        SaveBackupManifestStore::rejectSymlinkAncestors(root);
        SaveBackupManifestStore::rejectSymlinkAncestors(candidate);
        const SaveBackupManifestStore::StableDigest digest = SaveBackupManifestStore::stableDigest(candidate);
        // Unlike in staging, a missing hash is a failure here: without a recorded digest nothing
        // can prove the backup.
        if (!expectedHash || *expectedHash != digest.sha256)
            throw Error(Error::Case::missingBackup, path);
        return candidate;
    } catch (...) {
        throw Error(Error::Case::missingBackup, path);
    }
}

} // namespace kestrune::ManagedTranslationLocalFiles
