#pragma once

#include "backups/core/backup_file_safety.h"
#include "backups/core/save_backup_manifest.h"
#include "backups/core/save_backup_receipts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace kestrune {

class SaveBackupFolder;

// The receipts and failure records of the save backups being run, against a copy of each manifest
// kept in memory while the file on disk is the one the book last read or wrote (same device,
// inode, size and modification time). A backup of n files thus reads and validates its manifest
// once, not n times: the context digest is computed at that read, entries are found by queue id,
// and each entry keeps its encoded bytes, so a write re-encodes only the entries that changed.
// Writes go through the one batched writer (PrivateJsonWriter): atomic and synced, off the main
// thread, coalesced when several changes wait. The bytes are those SaveBackupManifestStore::save
// writes, and every check of recordReceipt and recordFailure is made, in their order.
//
// A receipt is durable only once its write succeeded (whenWritten); a caller counts its file as
// backed up after that, never before. Changes may be recorded while earlier writes are pending:
// they share the next write. A failed write forgets the kept copy: the next call reads the file
// again, which holds only what was written.
//
// measure() is blocking and runs on any thread; every other member is main-thread only.
class SaveBackupReceiptBook {
public:
    using Receipt = SaveBackupManifestStore::Receipt;
    using FileStamp = SaveBackupManifestStore::FileStamp;
    using EntryState = SaveBackupManifest::Entry::State;

    // A manifest as read and checked off the main thread, ready to be kept.
    struct Copy;

    // The stamps of the manifest file as the book read or wrote it since it took its copy: a file
    // with one of them holds nothing the copy does not. Shared with the workers; thread-safe.
    class KnownStamps {
    public:
        bool contains(const FileStamp& stamp) const;
        void add(const FileStamp& stamp);
        void clear();
        // Held by the writer across a write and the record of its stamp, and by a worker across
        // the stamp it checks: a file the book has written but not yet recorded is never taken
        // for someone else's. Never taken on the main thread.
        std::mutex& writing() const { return writing_; }
        // The backup folder the manifest is read through (setFolder); nothing: read by path.
        std::shared_ptr<const SaveBackupFolder> folder() const;
        void setFolder(std::shared_ptr<const SaveBackupFolder> folder);

    private:
        mutable std::mutex writing_;
        mutable std::mutex mutex_;
        QList<FileStamp> stamps_;
        std::shared_ptr<const SaveBackupFolder> folder_;
    };

    // What a change needs from disk, read off the main thread.
    struct Measured {
        // The manifest file, read again because the book kept no current copy; else nothing.
        std::shared_ptr<Copy> loaded;
        // The downloaded file of a receipt.
        SaveBackupManifestStore::StableDigest digest;
        // That file as it was measured: the final check finds it by this.
        FileStamp named;
        // Where the downloaded file lies below the backup folder.
        QString place;
        // Its check failed: thrown after the manifest's own checks, where recordReceipt makes it.
        std::exception_ptr placeFailure;
    };

    // The downloaded files of several receipts of one manifest, measured at once: the manifest is
    // read at most once (into the first measure that holds no failure), and each file's failure
    // stays with it.
    struct MeasuredGroup {
        // One per destination, in order; null where `failures` holds that file's failure.
        QList<std::optional<Measured>> files;
        QList<std::exception_ptr> failures;
    };

    SaveBackupReceiptBook();
    ~SaveBackupReceiptBook();

    SaveBackupReceiptBook(const SaveBackupReceiptBook&) = delete;
    SaveBackupReceiptBook& operator=(const SaveBackupReceiptBook&) = delete;

    // What the book knows of the manifest file, with the lock its writer takes, for measure().
    // The same object from the first question on, before any copy is kept: a group measured while
    // the book's first write of that manifest is still on its way must not read it halfway.
    std::shared_ptr<const KnownStamps> knownStamps(const QString& manifestPath);

    // Blocking. Loads the manifest when the stamp on disk is not one the book knows (loadManifest's
    // checks and failures), and for a receipt (`destination` given) checks the destination as
    // recordReceipt does and hashes it once (stableDigest). Once the book holds the manifest's
    // backup folder (setFolder), the manifest is stamped and read through that very folder, never
    // by path, and a folder no longer at its path throws its loss (SaveBackupFolderGone). Throws
    // SaveBackupIntegrityError or CancellationError.
    static Measured measure(const QString& manifestPath, std::shared_ptr<const KnownStamps> known,
                            const std::optional<QString>& destination, const std::stop_token& token = {});
    // Blocking. measure() for each destination in turn, the manifest loaded at most once; a
    // manifest that cannot be loaded fails every file with its error.
    static MeasuredGroup measureGroup(const QString& manifestPath, std::shared_ptr<const KnownStamps> known,
                                      const QStringList& destinations, const std::stop_token& token = {});

    // Proves the receipt against the kept copy (or the one just loaded) as recordReceipt does and
    // records it; the receipt's byte count and digest are the measured ones. Answers the write
    // sequence to wait for (whenWritten); a receipt already recorded with the same values writes
    // nothing and answers the newest write of the manifest. Throws as recordReceipt does; on a
    // throw nothing changed.
    quint64 record(Receipt receipt, Measured measured, const std::stop_token& token = {});

    // The receipts of one group of saves, each proven and recorded as record() would one by one,
    // handed to the writer once: the copy is shared with the writer once per group, not once per
    // save. Each receipt's failure stays with it (null where it was recorded or already was).
    struct GroupRecorded {
        // The write sequence to wait for: the newest write of the manifest when nothing changed.
        quint64 sequence = 0;
        QList<std::exception_ptr> failures;
    };
    GroupRecorded recordGroup(QList<std::pair<Receipt, Measured>> receipts);

    // Records failed, cancelled or interrupted downloads in order, as recordFailure would one by
    // one, with one write; a failure that recordFailure refuses is passed over. Answers the write
    // sequence to wait for, 0 when nothing changed.
    quint64 recordFailures(const QString& manifestPath, Measured measured,
                           const QList<std::pair<QUuid, EntryState>>& failures);

    // Writes of one manifest are at least this far apart, so that the receipts of the saves that
    // arrive meanwhile share one; a caller that waits before it goes on hurries the write.
    static constexpr std::chrono::milliseconds writeInterval{100};

    // A save whose receipt the final check took back: its entry failed, its file gone or changed.
    struct ChangedSave {
        QUuid queueID;
        // Where the save was, below the backup folder's path.
        QString path;
    };
    // A manifest is told completed only by a write that found, right before it, every receipted
    // save where it stands (SaveBackupManifestStore::changedSaves, through the held folder; by the
    // identity measured for its receipt where the book still knows it, else by its SHA-256). The
    // saves found missing or changed lose their receipts in that very write: their entries fail
    // and the manifest with them. Once the write ended, takeChangedSaves() answers them.
    //
    // A completed manifest, checked again now unless the newest write already checked it: answers
    // the write sequence to wait for; 0 when the manifest is not completed. Throws
    // manifestUnavailable when no copy is kept and none was loaded.
    quint64 checkCompletion(const QString& manifestPath, Measured measured);
    // The same check of every receipted save, whatever the manifest's status (a retry about to
    // start, which then fetches the saves taken back too): answers the write sequence to wait for;
    // 0 when no entry has a receipt. Throws as checkCompletion.
    quint64 checkReceipts(const QString& manifestPath, Measured measured);
    // The saves of the manifest the final check took back since the last call.
    QList<ChangedSave> takeChangedSaves(const QString& manifestPath);

    // Calls `done` on the main thread with whether the manifest's write of that sequence (and
    // everything before it) is in the file; at once when known. `hurries`: the write starts
    // without waiting for the interval.
    void whenWritten(const QString& manifestPath, quint64 sequence, std::function<void(bool)> done,
                     bool hurries = true);
    // The error of the manifest's last failed write; null after a write succeeded.
    std::exception_ptr writeFailure(const QString& manifestPath) const;
    // From now on the manifest is written only while its backup folder still stands at its path:
    // each write checks it first, on the writer thread, and fails with the folder's loss
    // (SaveBackupFolderGone) once another program moved, removed or replaced it. Nothing: writes
    // by path, unchecked.
    void setFolder(const QString& manifestPath, std::shared_ptr<const SaveBackupFolder> folder);
    // Blocks until every write handed over has ended, and delivers the outcomes.
    void flush();
    // Drops the copies whose writes have all ended, keeping at most `kept` of them.
    void release(qsizetype kept = 0);

private:
    struct Manifest;
    struct CompletionCheck;

    Manifest& manifestAt(const QString& manifestPath);
    // The copy to change: the kept one while it is current or has writes pending, else the one
    // just loaded. Throws manifestUnavailable when there is neither.
    Copy& currentCopy(Manifest& manifest, Measured& measured);
    // `checksReceipts`: the write checks the receipted saves even when it does not tell the
    // manifest completed.
    quint64 submit(Manifest& manifest, bool checksReceipts = false);
    // record()'s checks and change, without the hand-over to the writer: whether the copy changed.
    bool change(Manifest& manifest, const Receipt& receipt, Measured& measured, const std::stop_token& token);
    // After a write of the manifest ended: the receipts its final check took back leave the copy.
    void takeBackReceipts(const QString& manifestPath, quint64 sequence, bool succeeded);

    QHash<QString, std::shared_ptr<Manifest>> manifests_;
    QHash<QString, QList<ChangedSave>> changed_;
    // Kept apart from the manifests, which come and go with use.
    QHash<QString, std::shared_ptr<const SaveBackupFolder>> folders_;
    quint64 uses_ = 0;
};

} // namespace kestrune
