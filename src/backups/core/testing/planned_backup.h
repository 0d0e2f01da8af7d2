/*
 * Builds a small planned backup in a scratch folder and supplies ways to make a finished-download
 * receipt disagree with it. The constructor writes the files and the manifest and keeps what it
 * wrote in memory; a matching receipt is then derived from that memory, not from the disk. A
 * mismatch case is used in order: build a backup, take its receipt, apply the change to the
 * receipt or the disk, then ask the same backup for the expected error. Changes stay on disk, so a
 * case needs a backup of its own.
 */
#pragma once

// A planned save backup on disk, and the receipts that do not match it, for the receipt tests.
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipts.h"
#include "backups/core/testing/backup_test_folder.h"

#include <QCryptographicHash>
#include <QTimeZone>
#include <functional>
#include <vector>

namespace kestrune::testing {

namespace store = kestrune::SaveBackupManifestStore;

// Gives 64 lower-case hex digits; the upper-case mismatch case differs from this in letter case
// alone.
inline QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A planned backup on disk as the download runner leaves it: the manifest with queue ids written,
// and the downloaded files in their planned places.
class PlannedBackup {
public:
    struct File {
        QString localPath;
        QByteArray bytes;
    };

    // Two entries of 5 and 7 bytes, because some mismatch cases borrow the queue id or the place
    // of the second one.
    PlannedBackup()
        : PlannedBackup({{QStringLiteral("Zelda/save.bin"), "hello"},
                         {QStringLiteral("Mario/slot 1/data.bin"), "world!!"}}) {}

    explicit PlannedBackup(const QList<File>& files) {
        root = scratch.folder(QStringLiteral("Kestrune Saves 2026-03-01"));
        manifestPath = root + u'/' + SaveBackupManifest::fileName;
        manifest.id = QUuid::createUuid();
        // A fixed UTC time keeps the manifest's date independent of the machine's clock and time
        // zone.
        manifest.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7), QTimeZone::utc());
        manifest.device = QStringLiteral("Nintendo Switch");
        manifest.deviceIdentity = QStringLiteral("057E:3000:DBI:ABC");
        manifest.profile = QStringLiteral("DBI");
        manifest.storage = QStringLiteral("Saves");
        manifest.status = SaveBackupManifest::Status::planned;
        for (const File& file : files) {
            SaveBackupManifest::Entry entry;
            entry.id = QUuid::createUuid();
            entry.queueID = QUuid::createUuid();
            entry.path = file.localPath;
            // Taking the last name off leaves the parents: "Mario/slot 1/data.bin" gives the
            // remote name "data.bin" and the parent path "Mario", "slot 1".
            QStringList names = file.localPath.split(u'/');
            entry.remoteName = names.takeLast();
            entry.remoteParentPath = names;
            entry.localPath = file.localPath;
            entry.size = static_cast<quint64>(file.bytes.size());
            manifest.files.append(entry);
            scratch.write(QStringLiteral("Kestrune Saves 2026-03-01/") + file.localPath, file.bytes);
            // Appended in step with manifest.files, so one index finds both an entry and its
            // bytes.
            contents.append(file.bytes);
        }
        // Saved and digested only once every entry is in, so the file and the digest describe the
        // same full plan. Changing the manifest member later updates neither.
        store::save(manifest, manifestPath);
        digest = store::receiptContextDigest(manifest);
    }

    // The receipt the transfer engine records for a finished download of entry `index`.
    store::Receipt receiptFor(int index) const {
        const SaveBackupManifest::Entry& entry = manifest.files.at(index);
        // The values are given by position, so their order must follow the fields of Receipt;
        // swapping two ids would still compile. The queue id and local path can be dereferenced
        // because the constructor sets them for each entry.
        return store::Receipt{manifestPath,
                              *entry.queueID,
                              root + u'/' + *entry.localPath,
                              entry.size,
                              sha256Of(contents.at(index)),
                              manifest.id,
                              digest,
                              entry.id};
    }

    QByteArray manifestBytes() const { return ScratchFolder::contentsOf(manifestPath); }
    // Parsed anew from the file at each call, so it shows what was recorded there, while the
    // manifest member keeps the plan as first built.
    SaveBackupManifest onDisk() const { return store::loadManifest(manifestPath); }

    // Owns the folder on disk and removes it when the backup is destroyed; root and manifestPath
    // lead nowhere after that.
    ScratchFolder scratch;
    QString root;
    QString manifestPath;
    SaveBackupManifest manifest;
    QList<QByteArray> contents;
    QString digest;
};

// A receipt changed so that it no longer matches its plan, and the refusal recordReceipt gives.
struct MismatchCase {
    const char* what;
    std::function<void(PlannedBackup&, store::Receipt&)> change;
    // A function rather than a ready error, since some errors carry a path under the scratch
    // folder, which is known only once the backup exists.
    std::function<SaveBackupIntegrityError(const PlannedBackup&)> refusal;
};

// The cases expect the default backup and the receipt of its entry 0, "Zelda/save.bin" with the 5
// bytes "hello".
inline std::vector<MismatchCase> receiptMismatchCases() {
    using Error = SaveBackupIntegrityError;
    return {
        {"another manifest id",
         [](PlannedBackup&, store::Receipt& r) { r.expectedManifestID = QUuid::createUuid(); },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"another plan's digest",
         [](PlannedBackup&, store::Receipt& r) { r.expectedManifestDigest = QString(64, u'0'); },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"another entry id",
         [](PlannedBackup&, store::Receipt& r) { r.expectedEntryID = QUuid::createUuid(); },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"the other entry's queue item",
         [](PlannedBackup& b, store::Receipt& r) { r.queueID = *b.manifest.files[1].queueID; },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"a destination outside the backup folder",
         [](PlannedBackup& b, store::Receipt& r) { r.destination = b.scratch.write("save.bin", "hello"); },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"a destination that climbs out and back",
         [](PlannedBackup& b, store::Receipt& r) {
             // Leads to the very same file, so only the spelling of the path is wrong; the error
             // carries it relative to the backup folder.
             r.destination = b.root + QStringLiteral("/Zelda/../Zelda/save.bin");
         },
         [](const PlannedBackup&) { return Error::unsafePath(QStringLiteral("Zelda/../Zelda/save.bin")); }},
        {"another planned place in the folder",
         [](PlannedBackup& b, store::Receipt& r) {
             r.destination = b.root + QStringLiteral("/Mario/slot 1/data.bin");
         },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"a byte count other than the file's", [](PlannedBackup&, store::Receipt& r) { r.actualBytes = 6; },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"a file of another size than planned, measured as it is",
         [](PlannedBackup& b, store::Receipt& r) {
             // The receipt agrees with the 6 bytes now on disk in both count and digest, leaving
             // the planned size of 5 as the only contradiction.
             b.scratch.write(QStringLiteral("Kestrune Saves 2026-03-01/Zelda/save.bin"), "hello!");
             r.actualBytes = 6;
             r.sha256 = sha256Of("hello!");
         },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"another digest", [](PlannedBackup&, store::Receipt& r) { r.sha256 = sha256Of("other"); },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"the digest in upper case", [](PlannedBackup&, store::Receipt& r) { r.sha256 = r.sha256.toUpper(); },
         [](const PlannedBackup&) { return Error::receiptMismatch(); }},
        {"the file gone", [](PlannedBackup&, store::Receipt& r) { QFile::remove(r.destination); },
         [](const PlannedBackup& b) {
             return Error::unsupportedEntry(b.root + QStringLiteral("/Zelda/save.bin"));
         }},
        {"the file swapped for a link",
         [](PlannedBackup& b, store::Receipt& r) {
             const QString real = b.scratch.write(QStringLiteral("real.bin"), "hello");
             // The name must be free first, as symlink fails on an existing one. The link's target
             // holds the same "hello", so size and digest would still match when read through it.
             QFile::remove(r.destination);
             b.scratch.link(QStringLiteral("Kestrune Saves 2026-03-01/Zelda/save.bin"), real);
         },
         [](const PlannedBackup& b) { return Error::symlink(b.root + QStringLiteral("/Zelda/save.bin")); }},
        {"a link swapped in for a folder above the file",
         [](PlannedBackup& b, store::Receipt&) {
             const QString moved = b.scratch.path(QStringLiteral("moved"));
             // The receipt stays as it was and its path still reaches the file through the link;
             // the expected error names the linked folder, not the file.
             QDir().rename(b.root + QStringLiteral("/Zelda"), moved);
             b.scratch.link(QStringLiteral("Kestrune Saves 2026-03-01/Zelda"), moved);
         },
         [](const PlannedBackup& b) { return Error::symlink(b.root + QStringLiteral("/Zelda")); }},
    };
}

} // namespace kestrune::testing
