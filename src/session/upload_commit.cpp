/*
 * Swaps an uploaded temporary object into its final name on the device and undoes the swap when a
 * step fails. The checks come first: source fingerprint, sizes, same-name items, replacement
 * snapshot and authorization, in that order, so a refusal leaves the destination's names
 * untouched. A replacement then runs as backup rename, final rename, verification and backup
 * deletion, which keeps the old item on the device until the new one is verified. A failed
 * rollback is logged and closes the channel. Verification compares kind, size and, for folders,
 * the children recursively; it does not compare contents.
 */
#include "base/errors.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"
#include "session/local_items.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "session/safe_upload.h"

#include <QTextBoundaryFinder>
#include <QUuid>
#include <utility>

namespace kestrune {

namespace {

// The suffix is 53 ASCII characters. A device name is at most 254 UTF-16 units, and the file
// systems of the devices take at most 255 UTF-8 bytes.
constexpr qsizetype backupPrefixUnits = 254 - 53;
// ASCII takes one unit and one byte per character, so the same 53 comes off both limits: 201 units
// and 202 bytes remain for the prefix.
constexpr qsizetype backupPrefixBytes = 255 - 53;

MTPProtocolError sizeMismatch() {
    return MTPProtocolError::malformedData(QString::fromUtf8(
        QT_TRID_NOOP("The device accepted the upload, but the reported size does not match.")));
}

MTPProtocolError unverifiedItem() {
    return MTPProtocolError::malformedData(QString::fromUtf8(
        QT_TRID_NOOP("The device accepted the upload, but the final item could not be verified.")));
}

// Gives 36 characters without braces, the length the 53-character backup suffix counts on.
QString freshUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

MTPProtocolError SafeUpload::sourceChangedWhileRead() {
    return MTPProtocolError::unsupported(
        QT_TRID_NOOP("The upload source changed while it was being read. The destination was not replaced."));
}

// Depends on nothing but the name and the id, so isBackupNameOf can rebuild a backup name from its
// id and compare. The prefix grows by whole graphemes until the next one would pass 201 units or
// 202 UTF-8 bytes. A name of 127 letters of two bytes each stops at 101 letters, since 102 would
// need 204 bytes.
QString SafeUpload::temporaryBackupName(const QString& originalName, const QString& id) {
    const QString suffix = QStringLiteral(".kestrune-backup-") + id.toLower();
    QString prefix;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, originalName);
    // Whole characters only: a cut inside one would leave half a surrogate pair or a lone mark.
    for (qsizetype end = finder.toNextBoundary(); end >= 0 && end <= backupPrefixUnits;
         end = finder.toNextBoundary()) {
        const QString candidate = originalName.left(end);
        if (candidate.toUtf8().size() > backupPrefixBytes)
            break;
        prefix = candidate;
    }
    // Reached for an empty name, or when the first character alone is over a limit.
    if (prefix.isEmpty())
        prefix = QStringLiteral("item");
    return prefix + suffix;
}

void SafeUpload::commitUploadedFile(quint32 temporaryID, const QString& finalName, quint32 storageID,
                                    quint32 parentID, const QString& relativePath, const QString& sourceURL,
                                    const std::optional<LocalFileFingerprint>& expectedSource,
                                    const std::optional<MTPObject>& expectedExisting,
                                    const UploadReplacementSnapshot& replacementSnapshot) {
    // The commit is never cancelled: once it has begun, it leaves the names in order.
    const std::stop_token never;
    // Swallows failures so that the error which led here is the one the caller gets.
    const auto discard = [&] {
        try {
            deleteObject(temporaryID, storageID, parentID);
        } catch (...) {
            // Only a leftover under a hidden temporary name remains.
        }
    };

    // The size check further down would not notice a file rewritten at the same length.
    if (expectedSource && !expectedSource->matchesCurrentItem(sourceURL)) {
        discard();
        throw sourceChangedWhileRead();
    }
    const std::optional<qint64> localSize = localitems::readLocalItem(sourceURL).size;
    if (!localSize || *localSize < 0)
        throw sizeMismatch();

    FolderLook listing;
    try {
        // Afresh right before the final name is given: a same-name object made behind the batch
        // shows here, and the temporary object's size is read from the device.
        listing = folder(storageID, parentID, Look::recheck, {finalName, temporaryID, {}}, never);
    } catch (...) {
        discard();
        throw;
    }
    // The object is looked up by its handle, because it still carries its temporary name.
    const std::optional<MTPObject> uploaded = listing.object(temporaryID);
    if (!uploaded || uploaded->isFolder() || uploaded->size != quint64(*localSize)) {
        discard();
        throw sizeMismatch();
    }
    const QList<MTPObject> named = listing.named(finalName);
    if (named.size() > 1) {
        discard();
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP("The destination contains more than one item named “%1”. The existing items were "
                         "not replaced."),
            {finalName});
    }
    const std::optional<MTPObject> current = named.isEmpty() ? std::nullopt : std::optional(named.first());
    // Compares what holds the name now with what was recorded for this path earlier; nullopt
    // stands for no item there.
    if (!replacementSnapshot.matches(relativePath, current)) {
        discard();
        throw MTPProtocolError::unsupported(QT_TRID_NOOP(
            "The destination changed while the upload was in progress. The existing item was not replaced."));
    }
    // The last gate before names change: up to here deleting the temporary object is all the
    // undoing a refusal needs.
    try {
        authorize();
    } catch (...) {
        discard();
        throw;
    }

    // Nothing is replaced, so no backup is needed and deleting the new object undoes the whole
    // commit.
    if (!expectedExisting) {
        try {
            rename(temporaryID, finalName, storageID, parentID);
        } catch (...) {
            discard();
            throw;
        }
        try {
            verifyCommitted(sourceURL, storageID, parentID, temporaryID);
        } catch (...) {
            discard(); // the new object now carries the final name
            throw;
        }
        return;
    }

    const MTPObject& existing = *expectedExisting;
    const QString backupName = temporaryBackupName(existing.name, freshUUID());
    // An unfinished rollback leaves the old item under its backup name, so the channel is closed
    // rather than used further.
    const auto rollbackFailed = [&](const std::exception& error) {
        channel_.logError(error,
                          LogLine(QStringLiteral("mtp.upload.rollback-failed")).field("object", existing.id));
        channel_.close();
    };
    // Puts the replaced item back under its name; a failure here is the rollback's failure.
    const auto restore = [&] {
        try {
            rename(existing.id, existing.name, storageID, parentID);
        } catch (const std::exception& error) {
            rollbackFailed(error);
            throw;
        }
        // The old item is back under its name before the new one is deleted; if that rename
        // failed, the temporary object stays as well.
        discard();
    };

    try {
        rename(existing.id, backupName, storageID, parentID);
    } catch (...) {
        discard();
        throw;
    }
    try {
        rename(temporaryID, finalName, storageID, parentID);
    } catch (...) {
        // If restore succeeds, the caller gets this first error; if restore throws, its own error
        // takes the place of this one.
        const std::exception_ptr first = std::current_exception();
        restore();
        std::rethrow_exception(first);
    }
    try {
        verifyCommitted(sourceURL, storageID, parentID, temporaryID);
    } catch (...) {
        const std::exception_ptr first = std::current_exception();
        try {
            // The new object holds the final name here and has to give it up before the old item
            // can return. Moving it aside instead of deleting it keeps both objects until the old
            // one is back.
            rename(temporaryID, temporaryUploadName(), storageID, parentID);
        } catch (const std::exception& error) {
            rollbackFailed(error);
            throw;
        }
        restore();
        std::rethrow_exception(first);
    }
    try {
        deleteObject(existing.id, storageID, parentID);
    } catch (const std::exception&) {
        // The new file is verified by now, so a leftover backup does not fail the commit; the
        // caller gets its handle and both names to report.
        channel_.logWarn(LogLine(QStringLiteral("mtp.upload.backup-cleanup-failed"))
                             .field("object", existing.id)
                             .field("name", backupName));
        result_.backupCleanupFailures.append({existing.id, storageID, parentID, existing.name, backupName});
    }
}

void SafeUpload::verifyUploadedItem(const QString& localPath, quint32 storageID, quint32 parentID,
                                    std::optional<quint32> expectedObjectID, const std::stop_token& token) {
    const QString name = edits::validatedName(localitems::lastPathComponent(localPath));
    const QList<MTPObject> named =
        folder(storageID, parentID, Look::recheck, {name, expectedObjectID, {}}, token).named(name);
    if (named.size() != 1)
        throw unverifiedItem();
    if (expectedObjectID && *expectedObjectID != named.first().id)
        throw unverifiedItem();
    verifyUploadedItem(localPath, named.first(), storageID, token);
}

void SafeUpload::verifyCommitted(const QString& localPath, quint32 storageID, quint32 parentID,
                                 quint32 objectID) {
    // The name comes from the local path and not from the commit's final name, so the two must
    // agree or the new object is not found.
    const QString name = edits::validatedName(localitems::lastPathComponent(localPath));
    // What this batch read itself stands: the renamed object is not read again.
    const QList<MTPObject> named = folder(storageID, parentID, Look::keptWhenChecked,
                                          {{}, std::nullopt, {nameKeyIgnoringCase(name)}}, {})
                                       .named(name);
    if (named.size() != 1 || named.first().id != objectID)
        throw unverifiedItem();
    verifyUploadedItem(localPath, named.first(), storageID, {});
}

void SafeUpload::verifyUploadedItem(const QString& localPath, const MTPObject& remote, quint32 storageID,
                                    const std::stop_token& token) {
    checkCancellation(token);
    const localitems::LocalItem local = localitems::readLocalItem(localPath);
    if (local.isSymbolicLink || (!local.isDirectory && !local.isRegularFile))
        throw MTPProtocolError::unsupported(QT_TRID_NOOP("The upload source contains an unsupported item."));
    if (remote.isFolder() != local.isDirectory)
        throw unverifiedItem();
    // For a file, kind and size are the whole check, and the recursion ends here.
    if (!local.isDirectory) {
        if (!local.size || *local.size < 0 || quint64(*local.size) != remote.size)
            throw sizeMismatch();
        return;
    }
    const QStringList children = localitems::visibleChildNames(localPath);
    // Handles afresh; what this batch read itself (its committed files, the folders it judged)
    // stands, every other object of a child's name is read.
    Judged judged;
    for (const QString& child : children)
        judged.unreadNamed.insert(nameKeyIgnoringCase(edits::validatedName(child)));
    const FolderLook remoteChildren = folder(storageID, remote.id, Look::recheck, judged, token);
    // Each of these local children needs exactly one counterpart; further objects in the device
    // folder are ignored.
    for (const QString& child : children) {
        const QList<MTPObject> named = remoteChildren.named(edits::validatedName(child));
        if (named.size() != 1)
            throw unverifiedItem();
        verifyUploadedItem(localitems::childPath(localPath, child), named.first(), storageID, token);
    }
}

} // namespace kestrune
