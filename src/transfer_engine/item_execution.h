#pragma once

#include "backups/core/save_backup_manifest.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_object.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/item_loop.h"
#include "transfers/transfer_queue_item.h"
#include "transfers/transfer_request.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <utility>

namespace kestrune {

class LocalFileIO;
class SaveBackupReceiptBook;
class TransferEngine;

// What arrived on this computer for a downloaded object, measured against what the device said.
// `confirmedSize` is the byte count of a file whose listing did not know it (0, or 0xFFFFFFFF for
// files of 4 GiB and more), as the ObjectSize property or the data phase told it. Answers
// localBytesVerified when the size was compared, deviceAccepted for a folder (its contents are not
// checked here) and for a file whose size nobody could confirm. Throws MTPProtocolError
// malformedData when the local item is not what the object is, or its size differs.
TransferQueueItem::Verification verifyDownloadedObject(const MTPObject& object, const QString& path,
                                                       std::optional<quint64> confirmedSize = {});

// The item executor: runs one queue request on the session the run leased and answers how its
// result was confirmed. It knows nothing of the queue around it: the driver marks the item before
// and after, and classifies what it throws. Main thread between its awaits.
class ItemExecutor {
public:
    ItemExecutor(TransferEngine& engine, LocalFileIO& fileIO);
    ~ItemExecutor();

    // An upload goes through the session's safe upload (DBI installation for dbiInstall); a
    // download through the tree download, then the local check, and for a save backup the receipt
    // in its manifest. The session's errors are thrown unchanged; a receipt recorded after the
    // session was replaced throws CancellationError.
    QCoro::Task<TransferQueueItem::Verification>
    perform(TransferQueueRequest request, TransferQueueItem::Purpose purpose, SessionLease lease,
            std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
            std::optional<UploadReplacementSnapshot> replacementSnapshot, std::stop_token stop);
    // The upload half of perform, for a caller that built the whole session request itself (its
    // source tree, its authorization); the mode follows the purpose.
    QCoro::Task<TransferQueueItem::Verification>
    upload(UploadRequest wanted, TransferQueueItem::Purpose purpose, SessionLease lease,
           std::shared_ptr<MTPDeviceSession> session, QUuid queueID, std::stop_token stop);

    // As perform, for a run on the item loop that confirms its items: a save backup's receipt is
    // recorded without waiting for its write, and receiptConfirmation() reports when it is in the
    // file. The next save downloads meanwhile, and receipts that wait together share one write.
    QCoro::Task<TransferQueueItem::Verification>
    performDeferringReceipt(TransferQueueRequest request, TransferQueueItem::Purpose purpose,
                            SessionLease lease, std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
                            std::stop_token stop);
    // The confirmation of the receipt performDeferringReceipt recorded for the item; nothing for
    // an item without one. Taken once.
    std::optional<ItemDriver::Confirmation> receiptConfirmation(const QUuid& queueID);

    // Records the save downloads that did not arrive in their manifest entries, as one write,
    // through the receipts' own copy of the manifest. Failures are passed over: the queue items
    // are what the user sees.
    QCoro::Task<void>
    recordBackupFailures(QString manifestPath,
                         QList<std::pair<QUuid, SaveBackupManifest::Entry::State>> failures);

    // The manifests the receipts are recorded in, written per batch off the main thread.
    SaveBackupReceiptBook& receipts() { return *receipts_; }

private:
    QCoro::Task<TransferQueueItem::Verification>
    performItem(TransferQueueRequest request, TransferQueueItem::Purpose purpose, SessionLease lease,
                std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
                std::optional<UploadReplacementSnapshot> replacementSnapshot, std::stop_token stop,
                bool defersReceipt);
    // Resolves with whether the manifest's write of the sequence is in the file.
    QCoro::Task<bool> manifestWritten(QString manifestPath, quint64 sequence);

    TransferEngine& engine_;
    LocalFileIO& fileIO_;
    std::unique_ptr<SaveBackupReceiptBook> receipts_;
    // Receipts recorded for items whose run confirms them later: the manifest and its write.
    QHash<QUuid, std::pair<QString, quint64>> pendingReceipts_;
};

// Runs the download on the session, then finds the size a listing did not know: the ObjectSize
// property, else the length of the data phase. Shared by the executor and the download driver.
// Without `syncsFolder` the caller syncs the file's folder before it records the file anywhere.
QCoro::Task<TransferQueueItem::Verification>
downloadAndVerify(TransferEngine& engine, TransferQueueRequest::Download download, SessionLease lease,
                  std::shared_ptr<MTPDeviceSession> session, QUuid queueID, std::stop_token stop,
                  bool syncsFolder = true);

} // namespace kestrune
