/*
 * Decides whether a manifest's contents agree with each other, working on values in memory only.
 * validateManifest checks the version, then walks the entries once: the paths of each go through
 * validate, its places and ids are looked up in sets filled by the entries before it, and its
 * receipt is compared with its state. The status is judged last, since it depends on the entries
 * as a whole. The first broken rule ends the run with an exception, so the order of the checks
 * decides which error a caller sees.
 */
#include "backups/core/save_backup_manifest_validation.h"

#include "backups/core/save_backup_integrity_error.h"
#include "base/errors.h"

#include <QSet>
#include <algorithm>

namespace kestrune::SaveBackupManifestStore {

namespace {

using Status = SaveBackupManifest::Status;
using State = SaveBackupManifest::Entry::State;

// Two texts that differ only in letter case or in composed versus decomposed accents name the
// same place on case-insensitive volumes and to the people reading them.
QString canonicalForm(const QString& path) {
    // "Save/A.bin" becomes "save/a.bin", and an e followed by U+0301 becomes the single letter é.
    // The result serves only as a set key; errors carry the path as it was given.
    return path.normalized(QString::NormalizationForm_C).toLower();
}

bool isHexDigest(const QString& text) {
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        // The ranges are spelled out because QChar's own digit and letter tests also accept
        // characters of other scripts.
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

void checkReceiptFields(const SaveBackupManifest::Entry& entry) {
    // A completed entry needs both receipt fields; in any other state either one is an error. The
    // optionals are tested before they are dereferenced, so a missing value gives a mismatch: size
    // 5 with no byte count fails just as size 5 with 6 bytes does.
    const bool consistent = entry.state == State::completed
                                ? entry.actualBytes && *entry.actualBytes == entry.size && entry.sha256 &&
                                      isHexDigest(*entry.sha256)
                                : !entry.actualBytes && !entry.sha256;
    if (!consistent)
        throw SaveBackupIntegrityError::receiptMismatch();
}

void checkStatus(const SaveBackupManifest& manifest) {
    // any_of is false and all_of is true for an empty list. A planned manifest without entries
    // therefore passes, while completed has to ask for at least one entry explicitly.
    const auto any = [&](auto predicate) {
        return std::any_of(manifest.files.begin(), manifest.files.end(), predicate);
    };
    const auto all = [&](auto predicate) {
        return std::all_of(manifest.files.begin(), manifest.files.end(), predicate);
    };
    const auto in = [](State state) {
        return [state](const SaveBackupManifest::Entry& e) { return e.state == state; };
    };
    const auto notIn = [](State state) {
        return [state](const SaveBackupManifest::Entry& e) { return e.state != state; };
    };
    bool passes = false;
    switch (manifest.status) {
    case Status::planned:
        passes = all(in(State::pending));
        break;
    case Status::partial:
        passes = any(in(State::completed)) && any(notIn(State::completed));
        break;
    case Status::completed:
        passes = !manifest.files.isEmpty() && all(in(State::completed));
        break;
    // For this status and the next two, one matching entry is enough; the others may be in any
    // state.
    case Status::failed:
        passes = any(in(State::failed));
        break;
    case Status::cancelled:
        passes = any(in(State::cancelled));
        break;
    case Status::interrupted:
        passes = any(in(State::interrupted));
        break;
    case Status::empty:
        passes = manifest.files.isEmpty();
        break;
    case Status::unverified:
        // A status that was never recorded belongs to legacy files only.
        throw SaveBackupIntegrityError::malformedManifest();
    }
    if (!passes)
        throw SaveBackupIntegrityError::receiptMismatch();
}

} // namespace

void validate(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(u'\0')) || path.startsWith(u'/'))
        throw SaveBackupIntegrityError::unsafePath(path);
    // Empty pieces are kept: "a//b" and "a/" are refused, not quietly tidied.
    for (const QStringView piece : QStringView(path).split(u'/')) {
        // Only whole components are compared, so "a/..b" and "..." pass while "a/.." does not.
        if (piece.isEmpty() || piece == u"." || piece == u"..")
            throw SaveBackupIntegrityError::unsafePath(path);
    }
}

void validateManifest(const SaveBackupManifest& manifest, const std::stop_token& token) {
    if (manifest.schemaVersion != 1 && manifest.schemaVersion != 2)
        throw SaveBackupIntegrityError::malformedManifest();
    const bool current = manifest.schemaVersion == 2;

    QSet<QString> localPlaces;
    QSet<QString> devicePaths;
    QSet<QUuid> entryIDs;
    QSet<QUuid> queueIDs;
    for (const SaveBackupManifest::Entry& entry : manifest.files) {
        checkCancellation(token);
        validate(entry.path);
        if (entry.localPath)
            validate(*entry.localPath);
        if (entry.remoteParentPath) {
            // Each name is checked on its own but may itself contain slashes: "x/y" passes, "a/"
            // is refused for its empty last piece.
            for (const QString& name : *entry.remoteParentPath)
                validate(name);
        }
        if (entry.remoteName)
            validate(*entry.remoteName);

        // The place is the local path, or the device path when an entry has none, so an entry for
        // "y" without a local path collides with another one stored at "y".
        const QString& place = entry.localPlace();
        const QString canonicalPlace = canonicalForm(place);
        if (localPlaces.contains(canonicalPlace))
            throw SaveBackupIntegrityError::duplicatePath(place);
        localPlaces.insert(canonicalPlace);
        const QString canonicalPath = canonicalForm(entry.path);
        // The device path is what repeats here, but the error names the local place.
        if (devicePaths.contains(canonicalPath))
            throw SaveBackupIntegrityError::duplicatePath(place);
        devicePaths.insert(canonicalPath);
        // Schema 1 manifests may repeat entry ids. Queue ids are checked under both versions, and
        // only where present.
        if (current) {
            if (entryIDs.contains(entry.id))
                throw SaveBackupIntegrityError::duplicatePath(entry.path);
            entryIDs.insert(entry.id);
        }
        if (entry.queueID) {
            if (queueIDs.contains(*entry.queueID))
                throw SaveBackupIntegrityError::duplicatePath(entry.path);
            queueIDs.insert(*entry.queueID);
        }
        checkReceiptFields(entry);
    }
    if (current)
        checkStatus(manifest);
}

} // namespace kestrune::SaveBackupManifestStore
