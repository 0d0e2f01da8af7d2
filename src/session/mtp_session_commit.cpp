/*
 * Gives an upload that already lies on the device under a temporary name its final name. The local
 * source, the remote size, the folder listing, the caller's snapshot and the authorization are
 * checked before a name changes. Without an item to replace, one rename and a verification finish
 * the work; with one, the old item moves to a backup name, the new one takes its place and is
 * verified, and then the backup is deleted. A failure in between walks those renames back. Backups
 * that could not be deleted wait in a list guarded by stateMutex_ until a caller takes them.
 */
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/upload_support.h"

#include <QTextBoundaryFinder>
#include <QUuid>
#include <utility>

namespace kestrune {

namespace {

constexpr qsizetype backupPrefixLimit = 201; // 254 UTF-16 units less the 53 of the suffix

MTPProtocolError sizeMismatch() {
    return MTPProtocolError::malformedData(
        localized("The device accepted the upload, but the reported size does not match."));
}

MTPProtocolError unverifiedItem() {
    return MTPProtocolError::malformedData(
        localized("The device accepted the upload, but the final item could not be verified."));
}

QString freshUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

// Keeps the longest start of the name that ends on a character boundary within 201 units. With 200
// letters followed by a two-unit emoji the boundaries are 200 and 202, so the prefix has 200 units
// and, with a 36-character id, the result 253. A name of up to 201 units stays whole.
QString MTPDeviceSession::temporaryBackupName(const QString& originalName, const QString& id) {
    const QString suffix = QStringLiteral(".kestrune-backup-") + id.toLower();
    QString prefix;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, originalName);
    // Whole characters only: a cut inside one would leave half a surrogate pair or a lone mark.
    for (qsizetype end = finder.toNextBoundary(); end >= 0 && end <= backupPrefixLimit;
         end = finder.toNextBoundary())
        prefix = originalName.left(end);
    // Reached for an empty name, or when the first character alone is longer than the limit.
    if (prefix.isEmpty())
        prefix = QStringLiteral("item");
    return prefix + suffix;
}

void MTPDeviceSession::commitUploadedFile(quint32 temporaryID, const QString& finalName, quint32 storageID,
                                          quint32 parentID, const QString& relativePath,
                                          const QString& sourceURL,
                                          const std::optional<LocalFileFingerprint>& expectedSource,
                                          const std::optional<MTPObject>& expectedExisting,
                                          const UploadReplacementSnapshot& replacementSnapshot,
                                          const Authorization& authorization) {
    // The commit is never cancelled: once it has begun, it leaves the names in order.
    const std::stop_token never;
    // Swallows its own failure, so that the error which led here is the one the caller sees.
    const auto discard = [&] {
        try {
            deleteObject(temporaryID, never);
        } catch (...) {
            // Only a leftover under a hidden temporary name remains.
        }
    };

    if (expectedSource && !expectedSource->matchesCurrentItem(sourceURL)) {
        discard();
        throw MTPProtocolError::unsupported(localized(
            "The upload source changed while it was being read. The destination was not replaced."));
    }
    const std::optional<qint64> localSize = upload::readLocalItem(sourceURL).size;
    if (!localSize || *localSize < 0)
        throw sizeMismatch();

    QList<MTPObject> listing;
    try {
        listing = list(storageID, parentID, never);
    } catch (...) {
        discard();
        throw;
    }
    // The temporary object must show up in a fresh listing with the local size. For files of 4 GB
    // and more this depends on list() having fetched the exact size; a size left saturated does
    // not match.
    const bool uploaded = std::any_of(listing.cbegin(), listing.cend(), [&](const MTPObject& object) {
        return object.id == temporaryID && !object.isFolder() && object.size == quint64(*localSize);
    });
    if (!uploaded) {
        discard();
        throw sizeMismatch();
    }
    const QList<MTPObject> named = upload::objectsNamed(listing, finalName);
    if (named.size() > 1) {
        discard();
        throw MTPProtocolError::unsupported(
            localizedFormat("The destination contains more than one item named “%1”. The existing items were "
                            "not replaced.")
                .arg(finalName));
    }
    const std::optional<MTPObject> current = named.isEmpty() ? std::nullopt : std::optional(named.first());
    if (!upload::replacementMatches(replacementSnapshot, relativePath, current)) {
        discard();
        throw MTPProtocolError::unsupported(localized(
            "The destination changed while the upload was in progress. The existing item was not replaced."));
    }
    // Asked last, before the first rename: a refusal, given as an exception, costs the upload but
    // leaves the existing item as it was.
    if (authorization) {
        try {
            authorization();
        } catch (...) {
            discard();
            throw;
        }
    }

    if (!expectedExisting) {
        try {
            rename(temporaryID, finalName, never);
        } catch (...) {
            discard();
            throw;
        }
        try {
            verifyUploadedItem(sourceURL, storageID, parentID, temporaryID, never);
        } catch (...) {
            discard(); // the new object now carries the final name
            throw;
        }
        return;
    }

    const MTPObject& existing = *expectedExisting;
    const QString backupName = temporaryBackupName(existing.name, freshUUID());
    // With the names on the device only half restored, the session is closed rather than used
    // further.
    const auto rollbackFailed = [&](const std::exception& error) {
        logError(error, QStringLiteral("mtp.upload.rollback-failed object=") + QString::number(existing.id));
        close();
    };
    // Puts the replaced item back under its name; a failure here is the rollback's failure.
    const auto restore = [&] {
        try {
            rename(existing.id, existing.name, never);
        } catch (const std::exception& error) {
            rollbackFailed(error);
            throw;
        }
        discard();
    };

    // The old item is set aside, not deleted, so that it can come back until the new one has been
    // verified. Example with old item 7 “a.txt” and upload 9: 7 gets the backup name, 9 becomes
    // “a.txt”; if verification fails, 9 goes back to a temporary name, 7 becomes “a.txt” again and
    // 9 is deleted.
    try {
        rename(existing.id, backupName, never);
    } catch (...) {
        discard();
        throw;
    }
    try {
        rename(temporaryID, finalName, never);
    } catch (...) {
        const std::exception_ptr first = std::current_exception();
        restore();
        std::rethrow_exception(first);
    }
    try {
        verifyUploadedItem(sourceURL, storageID, parentID, temporaryID, never);
    } catch (...) {
        const std::exception_ptr first = std::current_exception();
        try {
            // The new item has to give up the final name before restore() can hand it back to the
            // old one.
            rename(temporaryID, upload::temporaryUploadName(), never);
        } catch (const std::exception& error) {
            rollbackFailed(error);
            throw;
        }
        restore();
        std::rethrow_exception(first);
    }
    // The replacement is already verified here, so a failed delete is recorded and not thrown.
    try {
        deleteObject(existing.id, never);
    } catch (const std::exception&) {
        logWarn(QStringLiteral("mtp.upload.backup-cleanup-failed object=") + QString::number(existing.id) +
                QStringLiteral(" name=") + backupName);
        reportBackupCleanupFailure({existing.id, storageID, parentID, existing.name, backupName});
    }
}

void MTPDeviceSession::reportBackupCleanupFailure(BackupCleanupFailure failure) {
    std::lock_guard lock(stateMutex_);
    backupCleanupFailures_.append(std::move(failure));
}

// Hands over the list and empties it under one lock, so a failure is not reported twice.
QList<MTPDeviceSession::BackupCleanupFailure> MTPDeviceSession::takeBackupCleanupFailures() {
    std::lock_guard lock(stateMutex_);
    return std::exchange(backupCleanupFailures_, {});
}

// The remote item must already carry the validated last component of the local path, and must be
// the one item of that name. An expected ID also rules out a different object that has taken the
// name.
void MTPDeviceSession::verifyUploadedItem(const QString& url, quint32 storageID, quint32 parentID,
                                          std::optional<quint32> expectedObjectID, std::stop_token token) {
    const QList<MTPObject> named =
        upload::objectsNamed(list(storageID, parentID, token), validatedName(upload::lastPathComponent(url)));
    if (named.size() != 1)
        throw unverifiedItem();
    if (expectedObjectID && *expectedObjectID != named.first().id)
        throw unverifiedItem();
    verifyUploadedItem(url, named.first(), storageID, token);
}

// Compares kind, file size and, for folders, the visible local children, one level per call.
// Contents are not read back, and extra items in the remote folder are ignored.
void MTPDeviceSession::verifyUploadedItem(const QString& url, const MTPObject& remote, quint32 storageID,
                                          std::stop_token token) {
    checkCancellation(token);
    const upload::LocalItem local = upload::readLocalItem(url);
    if (local.isSymbolicLink || (!local.isDirectory && !local.isRegularFile))
        throw MTPProtocolError::unsupported(localized("The upload source contains an unsupported item."));
    if (remote.isFolder() != local.isDirectory)
        throw unverifiedItem();
    if (!local.isDirectory) {
        if (!local.size || *local.size < 0 || quint64(*local.size) != remote.size)
            throw sizeMismatch();
        return;
    }
    const QStringList children = upload::visibleChildNames(url);
    const QList<MTPObject> remoteChildren = list(storageID, remote.id, token);
    for (const QString& child : children) {
        const QList<MTPObject> named = upload::objectsNamed(remoteChildren, validatedName(child));
        if (named.size() != 1)
            throw unverifiedItem();
        verifyUploadedItem(upload::childPath(url, child), named.first(), storageID, token);
    }
}

} // namespace kestrune
