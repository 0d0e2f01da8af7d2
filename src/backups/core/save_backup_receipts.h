#pragma once

#include "backups/core/backup_file_safety.h"
#include "backups/core/save_backup_manifest.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <stop_token>

namespace kestrune::fs {
class HeldFolder;
}

// Receipts close the loop between a planned save backup and the files that arrive: each finished
// download is proved to be the planned file and recorded in the manifest on disk.
namespace kestrune::SaveBackupManifestStore {

// The SHA-256 (lower-case hex) of the manifest's unchanging part: its id, device, device identity,
// profile and storage, and per entry its id, path, remote folder names, remote name, local path
// and size, entries ordered by id. Receipts never change these, so the digest binds a queued
// download to the manifest it was planned with. Compact JSON, sorted keys, upper-case UUIDs,
// "/" written "\/".
QString receiptContextDigest(const SaveBackupManifest& manifest);

// One finished download of a save backup, as the transfer engine measured it. An absent
// expectation is not checked.
struct Receipt {
    QString manifestPath;
    QUuid queueID;
    QString destination;
    quint64 actualBytes = 0;
    QString sha256; // lower-case hex, as the file's digest is written
    std::optional<QUuid> expectedManifestID;
    std::optional<QString> expectedManifestDigest;
    std::optional<QUuid> expectedEntryID;
};

// Loads the manifest (loadManifest), proves it is the expected one, that the destination lies
// without links at the place planned for the queue item's entry inside the backup folder and
// hashes stably to the given digest with the planned size, then marks the entry completed with
// its receipt, sets the status completed or partial and saves. A repeated receipt with the same
// values returns the manifest without writing; other values for a completed entry throw
// receiptAlreadyRecorded. A mismatch throws receiptMismatch; on every failure the file on disk
// stays as it was. Returns the manifest as saved.
SaveBackupManifest recordReceipt(const Receipt& receipt, const std::stop_token& token = {});

// Records a failed, cancelled or interrupted download in its entry (found by queue id) and as the
// manifest's status; a completed entry stays as it is and nothing is written. pending or completed
// as the state, or no entry for the queue id, throw receiptMismatch.
void recordFailure(const QString& manifestPath, const QUuid& queueID, SaveBackupManifest::Entry::State state);

// A receipted save, as the final check of a backup looks for it.
struct SavedFile {
    // Below the backup folder, "/"-separated.
    QString place;
    quint64 bytes = 0;
    QString sha256;
    // The file as the run that named it measured it, where it is known: then it must be that very
    // file (device and inode) with that size and modification time, and it is not read again while
    // its change time stands too, unless its file system keeps change times in whole seconds.
    std::optional<FileStamp> named;
};

// Blocking. Which saves no longer stand at their places as their receipts say: each is reached
// through the held backup folder, folder by folder, no link followed, and must be a regular file of
// the receipt's size and, where known, the very file named with its modification time. Where its
// stamp does not prove it unchanged (no stamp known, or its change time moved: another program's
// chmod or hard link, a FUSE server dropping a name it kept hidden) it is read and must hash to the
// receipt's SHA-256, so a rewrite in place with its date put back is still found. A save that
// cannot be reached counts as changed. Answers their indexes in `files`, in order. Throws
// CancellationError.
QList<qsizetype> changedSaves(const fs::HeldFolder& folder, const QList<SavedFile>& files,
                              const std::stop_token& token = {});

} // namespace kestrune::SaveBackupManifestStore
