#pragma once

#include "backups/core/save_backup_manifest.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_object.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/item_loop.h"
#include "transfer_engine/outstanding_work.h"
#include "transfers/transfer_queue_item.h"
#include "transfers/transfer_request.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <utility>
#include <vector>

namespace kestrune {

class LocalFileIO;
class SaveBackupFolder;
class SaveBackupFolderClaims;
class SaveBackupReceiptBook;
class TransferEngine;
namespace fs {
class FileSystemSync;
}

// What arrived on this computer for a downloaded object, measured against what the device said.
// `written` is what the session wrote, as it wrote it (DownloadedItem): the check never looks the
// item up again by its name, which another program may have taken the moment it appeared.
// `confirmedSize` is the byte count of a file whose listing did not know it (0, or 0xFFFFFFFF for
// files of 4 GiB and more), as the ObjectSize property or the data phase told it. Answers
// localBytesVerified when the size was compared, deviceAccepted for a folder (its contents are not
// checked here) and for a file whose size nobody could confirm. Throws DownloadNotVerified when
// the file written does not hold the bytes that arrived (a local fault), and MTPProtocolError
// malformedData when what arrived differs from the size the device gave.
TransferQueueItem::Verification verifyDownloadedObject(const MTPObject& object, const DownloadedItem& written,
                                                       std::optional<quint64> confirmedSize = {});

// Whether a save-backup download is a whole run going on: the backup folder, bound to its
// manifest without an entry. It fetches the saves the manifest still lacks.
bool resumesSaveBackup(const TransferQueueRequest::Download& download);

// The item executor: runs one queue request on the session the run leased and answers how its
// result was confirmed. It knows nothing of the queue around it: the driver marks the item before
// and after, and classifies what it throws. Main thread between its awaits.
class ItemExecutor {
public:
    struct Options {
        // Where the backup folders being written are recorded for the next start
        // (SaveBackupFolderClaims); none: not recorded, and a folder is swept when first written.
        std::optional<QString> backupRecordFolder;
        // The saves of a backup synced together: a group is closed at this many saves, at this many
        // bytes, or this long after its first save arrived, whichever comes first.
        qsizetype saveGroupSize = 64;
        quint64 saveGroupBytes = quint64(64) << 20;
        std::chrono::milliseconds saveGroupAge{500};
    };

    ItemExecutor(TransferEngine& engine, LocalFileIO& fileIO);
    ItemExecutor(TransferEngine& engine, LocalFileIO& fileIO, Options options);
    ~ItemExecutor();

    // An upload goes through the session's safe upload (DBI installation for dbiInstall); a
    // download through the tree download, then the local check, and for a save backup the receipt
    // in its manifest. A backup run going on (resumesSaveBackup) fetches every save its manifest
    // still lacks through the groups of performDeferringReceipt; a save already named at its place
    // without a receipt is receipted once a fresh copy from the device proves its bytes, replaced by
    // that copy when a run of ours named it (SaveBackupFolderClaims::namedByARun), and otherwise
    // left as it is, its save failing. The session's errors are thrown unchanged; a receipt recorded after
    // the session was replaced throws CancellationError.
    QCoro::Task<TransferQueueItem::Verification>
    perform(TransferQueueRequest request, TransferQueueItem::Purpose purpose, SessionLease lease,
            std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
            std::optional<UploadReplacementSnapshot> replacementSnapshot, std::stop_token stop);
    // The session request perform sends for a queued upload, before any record of a run's own
    // writes (UploadRequest::ownWrites) a caller adds.
    static UploadRequest uploadRequest(const TransferQueueRequest::Upload& upload,
                                       const std::optional<UploadReplacementSnapshot>& replacementSnapshot);
    // The upload half of perform, for a caller that built the whole session request itself (its
    // source tree, its authorization); the mode follows the purpose.
    QCoro::Task<TransferQueueItem::Verification>
    upload(UploadRequest wanted, TransferQueueItem::Purpose purpose, SessionLease lease,
           std::shared_ptr<MTPDeviceSession> session, QUuid queueID, std::stop_token stop);

    // As perform, for a run on the item loop that confirms its items. A save backup's file is
    // downloaded under a hidden name beside its place and left unsynced; the saves of a group
    // (Options) are then synced together with one file-system sync (or one by one where that sync
    // does not reach the storage, or after one failed: fs::FileSystemSync), named, hashed, and their
    // receipts recorded in one manifest write, after their folders were synced. The next saves
    // download meanwhile. receiptConfirmation() reports when the save's bytes, its name and its
    // receipt are all durable: a crash before then leaves no short file under a save's name and no
    // receipt for a file that could be lost.
    QCoro::Task<TransferQueueItem::Verification>
    performDeferringReceipt(TransferQueueRequest request, TransferQueueItem::Purpose purpose,
                            SessionLease lease, std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
                            std::stop_token stop);
    // The confirmation of the save performDeferringReceipt downloaded for the item; nothing for an
    // item without one. Taken once.
    std::optional<ItemDriver::Confirmation> receiptConfirmation(const QUuid& queueID);
    // Closes the open group now (the run's last save): nothing more is waited for.
    void publishStagedSaves();
    // At the end of a backup run, however it ended (a lost connection too): the open group is
    // published now, and the flow goes on once every save staged so far is named and receipted or
    // has failed. A run left without it would have its saves named and receipted by the group's
    // timer after it ended, into a manifest that the next run (a retry) may be working on already.
    QCoro::Task<void> settleStagedSaves();
    // The folder of a backup run, held (SaveBackupFolder) until releaseBackupFolders: its saves
    // are staged, named and receipted, and its manifest written, only while the path still names
    // it; once another program moved, removed or replaced it, they fail with SaveBackupFolderGone
    // and nothing more is written, neither at the old place nor into a folder put there. A save of
    // a folder nobody held holds it at its first save, as it finds it then.
    void holdBackupFolder(std::shared_ptr<SaveBackupFolder> folder);
    // After a run: the backup folders it synced and held are let go (an open folder would keep a
    // removable drive from being ejected).
    void releaseBackupFolders();

    // The folders of the save backups a retry is about to run items of.
    struct RetriedBackupFolders {
        // Each still the folder of its backup: held now, and its manifest, read through that very
        // descriptor, is the backup's own. The retried saves write only there (holdBackupFolder).
        QList<std::shared_ptr<SaveBackupFolder>> held;
        // The backups (manifest ids) whose folder no longer holds their manifest: moved, removed or
        // replaced since, or another manifest in it. None of their items may write there.
        QSet<QUuid> lost;
    };
    // Finds them for the backups given (manifest id to manifest path), each manifest read once, on
    // the file worker: the window's thread never waits for it. Throws CancellationError.
    QCoro::Task<RetriedBackupFolders> findRetriedBackupFolders(QHash<QUuid, QString> manifests,
                                                               std::stop_token stop);

    // At the start: the backup folders that runs of the application were writing when they ended
    // lose the temporaries those left, and such a folder whose run the journal no longer names
    // and that never got a save goes (on the file worker; see SaveBackupFolderClaims). Called
    // with the journal loaded, before anything of this process writes there.
    void removeBackupLeftoversOfEndedRuns();
    // Before a backup first writes into its folder: recorded for the next start, and cleared of
    // what an earlier run left there. Never fails.
    QCoro::Task<void> claimBackupFolder(QString folder);
    // The folder a backup made or holds, recorded as that very folder: only a folder recorded so is
    // ever swept once this process has ended. Never fails.
    QCoro::Task<void> claimBackupFolder(std::shared_ptr<const SaveBackupFolder> folder);

    // Records the save downloads that did not arrive in their manifest entries, as one write,
    // through the receipts' own copy of the manifest. Failures are passed over: the queue items
    // are what the user sees.
    QCoro::Task<void>
    recordBackupFailures(QString manifestPath,
                         QList<std::pair<QUuid, SaveBackupManifest::Entry::State>> failures);

    // The final check of a backup whose manifest is completed, unless the write that completed it
    // checked it already (SaveBackupReceiptBook::checkCompletion): every receipted save found where
    // it stands, or its receipt taken back. Its outcome joins takeChangedSaves(). Answers false
    // when the check could not be made (the manifest unreadable, its write failed); never throws.
    QCoro::Task<bool> checkBackupCompletion(QString manifestPath);
    // Before a retry of a backup: every receipted save of the manifest looked for where it stands
    // now, as the final check does, whatever the manifest's status; those gone or changed lose
    // their receipts (their entries fail) and are answered, each with its failure
    // (SaveBackupSaveChanged), so that the retry fetches them too instead of finding them missing
    // at its end. Nothing when the check could not be made; never throws.
    QCoro::Task<QList<std::pair<QUuid, std::exception_ptr>>> takeBackChangedSaves(QString manifestPath);
    // The saves of a run whose receipts the final check took back (gone or changed since they were
    // saved) and that their own confirmation no longer reports: items that completed already, each
    // with its failure (SaveBackupSaveChanged). The driver fails them; Retry downloads them again.
    QList<std::pair<QUuid, std::exception_ptr>> takeChangedSaves();

    // The manifests the receipts are recorded in, written per batch off the main thread.
    SaveBackupReceiptBook& receipts() { return *receipts_; }

private:
    struct StagedSave;
    struct SaveOutcome;
    struct PublishedGroup;
    struct RoomForSaves;

    QCoro::Task<TransferQueueItem::Verification>
    performItem(TransferQueueRequest request, TransferQueueItem::Purpose purpose, SessionLease lease,
                std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
                std::optional<UploadReplacementSnapshot> replacementSnapshot, std::stop_token stop,
                bool defersReceipt);
    // `named`: a file stood at the save's place when it was asked for; the staged copy proves it
    // (same bytes: the file is receipted as it is) or replaces it when a run of ours named it;
    // otherwise the save fails (SaveBackupSaveKept) and the file stays untouched. Without it, a
    // file the session finds at the place that the plan did not see is taken that way.
    QCoro::Task<TransferQueueItem::Verification> stageSave(TransferQueueRequest::Download download,
                                                           SessionLease lease,
                                                           std::shared_ptr<MTPDeviceSession> session,
                                                           QUuid queueID, std::stop_token stop,
                                                           bool named = false);
    QCoro::Task<TransferQueueItem::Verification> resumeBackup(TransferQueueRequest::Download run,
                                                              SessionLease lease,
                                                              std::shared_ptr<MTPDeviceSession> session,
                                                              QUuid queueID, std::stop_token stop);
    // The held folder of a backup, holding it now (on the file worker) when nobody did; throws
    // SaveBackupFolderGone when it cannot be held.
    struct HeldBackupFolder {
        std::shared_ptr<SaveBackupFolder> folder;
        // Held by this call: the caller lets it go again.
        bool heldHere = false;
    };
    QCoro::Task<HeldBackupFolder> heldBackupFolder(QString folder);
    void letGoBackupFolder(const QString& folder);
    void joinGroup(StagedSave save);
    void recordPublished(QList<StagedSave> group, const PublishedGroup& published);
    void finishSave(const QUuid& queueID, std::exception_ptr failure);
    // Resolves with whether the manifest's write of the sequence is in the file.
    QCoro::Task<bool> manifestWritten(QString manifestPath, quint64 sequence);
    // The saves the book's final check took back, kept until their confirmation or the driver takes them.
    void noteChangedSaves(const QString& manifestPath);

    TransferEngine& engine_;
    LocalFileIO& fileIO_;
    const Options options_;
    std::shared_ptr<SaveBackupFolderClaims> claims_;
    QSet<QString> claimedFolders_;
    // The file-system sync of each backup folder a run is writing; kept from the run's first
    // staged save, so that a write-back error from then on fails the group's sync, and the saves
    // of the run's later groups are then synced one by one.
    QHash<QString, std::shared_ptr<fs::FileSystemSync>> folderSyncs_;
    // The backup folders being written, by path.
    QHash<QString, std::shared_ptr<SaveBackupFolder>> backupFolders_;
    // The open group, and every staged save until its outcome was taken.
    QList<StagedSave> stagedSaves_;
    quint64 stagedBytes_ = 0;
    QHash<QUuid, SaveOutcome> saveOutcomes_;
    // Saves downloaded and not yet named (the open group and those being published), and the
    // downloads waiting for them to go below two groups.
    qsizetype unnamedSaves_ = 0;
    quint64 unnamedBytes_ = 0;
    std::vector<std::coroutine_handle<>> roomWaiters_;
    // The saves whose receipts the final check took back, each with its failure.
    QHash<QUuid, std::exception_ptr> changedSaves_;
    QList<QUuid> changedOrder_;
    // Saves staged whose outcome is not known yet, and the flows waiting until there are none.
    OutstandingWork unsettledSaves_;
    // Owns the watchers of the groups being published: none reports after the executor is gone.
    QObject context_;
    QTimer groupTimer_;
    // Last: destroyed first, so no manifest write reports into a half-destroyed executor.
    std::unique_ptr<SaveBackupReceiptBook> receipts_;
};

// Runs the download on the session, then finds the size a listing did not know: the ObjectSize
// property, else the length of the data phase. Shared by the executor and the download driver.
// Without `syncsFolder` the caller syncs the file's folder before it records the file anywhere.
// With a staging name the file is left under it, unsynced (DownloadRequest), and checked there.
// Without `createsFolder` the destination's folder must be there already (DownloadRequest). With
// `folder`, the file goes into that folder as the caller holds it (DownloadRequest::folder).
QCoro::Task<TransferQueueItem::Verification>
downloadAndVerify(TransferEngine& engine, TransferQueueRequest::Download download, SessionLease lease,
                  std::shared_ptr<MTPDeviceSession> session, QUuid queueID, std::stop_token stop,
                  bool syncsFolder = true, std::optional<QString> stagingName = std::nullopt,
                  bool createsFolder = true, std::shared_ptr<const fs::HeldFolder> folder = nullptr);

} // namespace kestrune
