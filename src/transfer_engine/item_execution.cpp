#include "transfer_engine/item_execution.h"

#include "backups/core/backup_file_safety.h"
#include "backups/core/save_backup_folder.h"
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_leftovers.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipt_book.h"
#include "backups/core/save_backup_receipts.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/local_file_fingerprint.h"
#include "base/local_file_io.h"
#include "base/localization.h"
#include "connection/async.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/download_failures.h"
#include "transfer_engine/item_execution_saves.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_store.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QScopeGuard>
#include <atomic>
#include <cerrno>
#include <coroutine>
#include <functional>
#include <mutex>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>

namespace kestrune {

namespace {

using Verification = TransferQueueItem::Verification;

bool sizeIsUnknown(quint64 size) {
    return size == 0 || size == mtp::saturatedSize;
}

MTPProtocolError notVerified(const char* english) {
    return MTPProtocolError::malformedData(QString::fromUtf8(english), {});
}

// The running byte counts of a folder's files, one report after the other (one device worker).
// `expected`, where the folder's bytes are known before it is sent (an upload's source tree), is
// the total from the first report on.
class TreeProgress {
public:
    explicit TreeProgress(quint64 expected = 0)
        : expected_(expected) {}

    MTPTransferProgress add(MTPTransferProgress report) {
        const std::lock_guard lock(mutex_);
        // Another file: its name differs, its count started over, or the last one was all sent
        // and awaited the device's answer (two files of one name, the second larger).
        if (started_ && (report.name != name_ || report.completed < completed_ ||
                         (phase_ == MTPTransferProgress::Phase::awaitingDeviceResponse &&
                          report.phase == MTPTransferProgress::Phase::transferring))) {
            done_ += total_;
            total_ = 0;
        }
        started_ = true;
        name_ = report.name;
        completed_ = report.completed;
        phase_ = report.phase;
        total_ = std::max(report.total, report.completed);
        report.completed += done_;
        report.total = std::max(expected_, done_ + total_);
        last_ = report;
        return report;
    }
    // The newest sum, with the last file counted whole: the tree has been read (or sent).
    std::optional<MTPTransferProgress> finished() {
        const std::lock_guard lock(mutex_);
        if (!started_ && expected_ == 0)
            return std::nullopt;
        MTPTransferProgress report = last_;
        report.completed = report.total = std::max(expected_, done_ + total_);
        return report;
    }

private:
    std::mutex mutex_;
    const quint64 expected_;
    bool started_ = false;
    QString name_;
    quint64 completed_ = 0;
    quint64 total_ = 0;
    quint64 done_ = 0;
    MTPTransferProgress::Phase phase_ = MTPTransferProgress::Phase::transferring;
    MTPTransferProgress last_;
};

// The bytes of the files of an upload's source folder as it was reviewed; none for a file.
std::optional<quint64> folderBytes(const UploadRequest& wanted) {
    if (!wanted.expectedSourceTree)
        return std::nullopt;
    quint64 bytes = 0;
    for (const LocalFileFingerprint& item : *wanted.expectedSourceTree)
        if (item.isDirectory == false)
            bytes += item.size.value_or(0);
    return bytes;
}

// Moves data on a device worker. A move the user stopped that the device could end only through a
// reset lost its session with it: the transfer still ended because it was asked to, and ends as
// cancelled, not as a failure to report.
QCoro::Task<void> moveStopping(std::function<void()> move, std::stop_token stop) {
    auto moving = runOnDevice(std::move(move));
    try {
        co_await std::move(moving);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        if (stop.stop_requested())
            throw CancellationError{};
        throw;
    }
}

// A local failure of a download whose folder went away meanwhile is told as that, naming the folder:
// what failed on the way (a hidden file, a step) says nothing the user can act on.
void throwIfFolderGone(const TransferQueueRequest::Download& download) {
    if (std::optional<DownloadFolderGone> gone =
            DownloadFolderGone::after(download.destination, download.object.isFolder()))
        throw *gone;
}

// A file found wrong only once it had taken its name stays there, the download's own: the item's
// retry may replace it, as long as nobody changed it since, and nothing else. A file of a folder
// download is left to the retry's recovery folder.
void acceptWhatTheDownloadLeft(TransferEngine& engine, const QUuid& id,
                               const TransferQueueRequest::Download& download,
                               const DownloadNotVerified::Left& left) {
    const TransferQueueItem* item = engine.queueItem(id);
    if (!item || item->purpose != TransferQueueItem::Purpose::fileTransfer || download.object.isFolder() ||
        LocalFileFingerprint::standardizedPath(download.destination) != left.path)
        return;
    TransferQueueRequest::Download retried = download;
    retried.replaceExisting = true;
    retried.expectedDestination = left.fingerprint;
    engine.setTransferRequest(id, retried);
    TransferJournalStore& journal = engine.transferJournalStore();
    const TransferJournalRecord* record = journal.findRecord(id);
    if (!record)
        return;
    TransferJournalRequest journalled = record->request;
    journalled.setLocal(left.path, left.fingerprint);
    journalled.replaceExisting = true;
    try {
        // A journal that cannot take it only costs the retry after a restart.
        journal.updateRequest(journalled, id);
    } catch (const std::exception&) {
    }
}

} // namespace

Verification verifyDownloadedObject(const MTPObject& object, const DownloadedItem& written,
                                    std::optional<quint64> confirmedSize) {
    if (object.isFolder() != written.isFolder)
        throw DownloadNotVerified(object.isFolder());
    if (object.isFolder())
        return Verification::deviceAccepted;
    if (written.bytesWritten != written.bytesReceived)
        throw DownloadNotVerified(false);
    std::optional<quint64> expected;
    if (!sizeIsUnknown(object.size))
        expected = object.size;
    else
        expected = confirmedSize;
    if (!expected)
        return Verification::deviceAccepted;
    if (written.bytesReceived != *expected)
        throw notVerified(QT_TRID_NOOP("The downloaded file size does not match the device."));
    return Verification::localBytesVerified;
}

QCoro::Task<Verification> downloadAndVerify(TransferEngine& engine, TransferQueueRequest::Download download,
                                            SessionLease lease, std::shared_ptr<MTPDeviceSession> session,
                                            QUuid queueID, std::stop_token stop, bool syncsFolder,
                                            std::optional<QString> stagingName, bool createsFolder,
                                            std::shared_ptr<const fs::HeldFolder> folder) {
    // The length of the data phase, as the session reports it: for a file whose listing did not
    // know its size, this is what the device actually sent.
    auto dataLength = std::make_shared<std::atomic<quint64>>(0);
    auto seen = std::make_shared<std::atomic<bool>>(false);
    const MTPDeviceSession::ProgressCallback handler = engine.progressHandler(lease, queueID);
    // A folder reports file by file: its row counts the bytes of the whole tree so far, not those
    // of the file it is at (nor the folder object's own size).
    auto tree = download.object.isFolder() ? std::make_shared<TreeProgress>() : nullptr;
    MTPDeviceSession::ProgressCallback progress = [handler, dataLength, seen,
                                                   tree](const MTPTransferProgress& report) {
        dataLength->store(report.total);
        seen->store(true);
        if (handler)
            handler(tree ? tree->add(report) : report);
    };
    DownloadRequest wanted{download.object, download.destination, download.replaceExisting,
                           download.expectedDestination};
    wanted.syncsFolder = syncsFolder;
    wanted.stagingName = stagingName;
    wanted.createsFolder = createsFolder;
    wanted.folder = folder;
    // A cancel the user chose ends the transaction at the device, also in the middle of a read,
    // and keeps the session: the connection and the browser's place survive it.
    wanted.keepSessionOnStop = true;
    // Its size is checked before the file takes its name: a download that fails its check leaves
    // nothing there that a retry would take for a change behind the user's back.
    wanted.checksDeviceSize = true;
    auto delivered = std::make_shared<DownloadedItem>();
    // A failure is looked at there too: whether the folder went is a look at the disk.
    auto moving = moveStopping(
        [session, wanted, progress, stop, delivered, download] {
            try {
                *delivered = session->downloadTree(wanted, progress, stop);
            } catch (const FileSystemError&) {
                // Named by the outermost folder gone by its path; a folder whose name now leads to
                // another is named as the session lost it (DownloadFolderGone).
                throwIfFolderGone(download);
                throw;
            } catch (const MTPProtocolError& error) {
                // The session's own checks of the destination (changed, taken) meet a folder that
                // is gone too.
                if (error.errorCase() == MTPProtocolError::Case::unsupported && !error.isStalePathOrHandle())
                    throwIfFolderGone(download);
                throw;
            }
        },
        stop);
    try {
        co_await std::move(moving);
    } catch (const DownloadNotVerified& error) {
        if (error.left())
            acceptWhatTheDownloadLeft(engine, queueID, download, *error.left());
        throw;
    }
    // Reports reach the queue a moment later and not after the item ended: the sum is put in now.
    if (tree)
        if (const std::optional<MTPTransferProgress> finished = tree->finished())
            engine.applyProgress(queueID, *finished);

    // The session asked the device for a size its listing did not know; a device without the
    // property leaves the data phase as the other witness.
    const MTPObject& object = download.object;
    std::optional<quint64> confirmed = delivered->confirmedSize;
    if (!object.isFolder() && sizeIsUnknown(object.size) && !confirmed && seen->load())
        confirmed = dataLength->load();
    // What was delivered is checked as it was written: once named, the file is the user's, and a
    // program that moves, removes or replaces it at once takes nothing from the download.
    co_return verifyDownloadedObject(object, *delivered, confirmed);
}

bool resumesSaveBackup(const TransferQueueRequest::Download& download) {
    const TransferRequestBinding& binding = download.binding;
    return download.object.isFolder() && binding.backupManifestPath && binding.backupManifestID &&
           binding.backupManifestDigest && !binding.backupManifestEntryID;
}

ItemExecutor::ItemExecutor(TransferEngine& engine, LocalFileIO& fileIO)
    : ItemExecutor(engine, fileIO, Options{}) {}

ItemExecutor::ItemExecutor(TransferEngine& engine, LocalFileIO& fileIO, Options options)
    : engine_(engine)
    , fileIO_(fileIO)
    , options_(std::move(options))
    , claims_(std::make_shared<SaveBackupFolderClaims>(options_.backupRecordFolder))
    , receipts_(std::make_unique<SaveBackupReceiptBook>()) {
    groupTimer_.setSingleShot(true);
    groupTimer_.setInterval(options_.saveGroupAge);
    QObject::connect(&groupTimer_, &QTimer::timeout, &context_, [this] { publishStagedSaves(); });
}

ItemExecutor::~ItemExecutor() {
    // Saves never synced or named: nothing records them, so nothing of them stays.
    for (const StagedSave& save : std::as_const(stagedSaves_))
        fs::removeFile(save.staged);
}

QCoro::Task<Verification> ItemExecutor::perform(TransferQueueRequest request,
                                                TransferQueueItem::Purpose purpose, SessionLease lease,
                                                std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
                                                std::optional<UploadReplacementSnapshot> replacementSnapshot,
                                                std::stop_token stop) {
    auto performing = performItem(std::move(request), purpose, lease, std::move(session), queueID,
                                  std::move(replacementSnapshot), stop, false);
    co_return co_await std::move(performing);
}

QCoro::Task<Verification> ItemExecutor::performDeferringReceipt(TransferQueueRequest request,
                                                                TransferQueueItem::Purpose purpose,
                                                                SessionLease lease,
                                                                std::shared_ptr<MTPDeviceSession> session,
                                                                QUuid queueID, std::stop_token stop) {
    auto performing = performItem(std::move(request), purpose, lease, std::move(session), queueID,
                                  std::nullopt, stop, true);
    co_return co_await std::move(performing);
}

UploadRequest
ItemExecutor::uploadRequest(const TransferQueueRequest::Upload& upload,
                            const std::optional<UploadReplacementSnapshot>& replacementSnapshot) {
    UploadRequest wanted;
    wanted.localPath = upload.localPath;
    wanted.storageID = upload.storageID;
    wanted.parentID = upload.parentID;
    wanted.expectedSource = upload.expectedSource;
    if (replacementSnapshot)
        wanted.replacementSnapshot = *replacementSnapshot;
    wanted.expectedSourceTree = upload.binding.expectedSourceTree;
    return wanted;
}

QCoro::Task<Verification>
ItemExecutor::performItem(TransferQueueRequest request, TransferQueueItem::Purpose purpose,
                          SessionLease lease, std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
                          std::optional<UploadReplacementSnapshot> replacementSnapshot, std::stop_token stop,
                          bool defersReceipt) {
    using Purpose = TransferQueueItem::Purpose;
    if (const TransferQueueRequest::Upload* upload = request.upload()) {
        auto uploading = this->upload(uploadRequest(*upload, replacementSnapshot), purpose, lease,
                                      std::move(session), queueID, stop);
        co_return co_await std::move(uploading);
    }

    const TransferQueueRequest::Download download = *request.download();
    if (purpose == Purpose::saveBackup && resumesSaveBackup(download)) {
        auto resuming = resumeBackup(download, lease, std::move(session), queueID, stop);
        co_return co_await std::move(resuming);
    }
    if (purpose == Purpose::saveBackup && defersReceipt && !download.object.isFolder()) {
        auto staging = stageSave(download, lease, std::move(session), queueID, stop);
        co_return co_await std::move(staging);
    }
    const TransferRequestBinding& bound = download.binding;
    std::shared_ptr<SaveBackupFolder> held;
    std::shared_ptr<const fs::HeldFolder> into;
    // A folder held only for this save is let go with it.
    std::optional<QString> heldHere;
    const auto letGo = qScopeGuard([this, &heldHere] {
        if (heldHere)
            letGoBackupFolder(*heldHere);
    });
    if (purpose == Purpose::saveBackup && bound.backupManifestPath && bound.backupManifestID &&
        bound.backupManifestDigest && bound.backupManifestEntryID) {
        const QString folder = QFileInfo(*bound.backupManifestPath).absolutePath();
        auto holding = heldBackupFolder(folder);
        const HeldBackupFolder found = co_await std::move(holding);
        held = found.folder;
        if (found.heldHere)
            heldHere = folder;
        auto claiming = claimBackupFolder(folder);
        co_await std::move(claiming);
        // Off the window's thread: the folders are made, or looked at, on the disk.
        auto creating = runOnWorker(
            [held, path = QFileInfo(LocalFileFingerprint::standardizedPath(download.destination)).path()] {
                return held->createFolders(path);
            });
        into = co_await std::move(creating);
    }
    // A save's folder is synced with its receipt, before the manifest that records it is written:
    // the saves of one write share one sync of their folder.
    // A save's folders were made below the held folder, and it goes into them wherever they are:
    // none is made again at an old place.
    auto downloading = downloadAndVerify(engine_, download, lease, session, queueID, stop,
                                         purpose != Purpose::saveBackup, std::nullopt, !held, into);
    Verification verification = Verification::notVerified;
    std::exception_ptr failure;
    try {
        verification = co_await std::move(downloading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (held) {
        auto checking = runOnWorker([held] { return held->loss(); });
        if (const std::optional<SaveBackupFolderGone> gone = co_await std::move(checking))
            throw *gone;
    }
    if (failure)
        std::rethrow_exception(failure);
    if (purpose != Purpose::saveBackup)
        co_return verification;

    const TransferRequestBinding& binding = download.binding;
    if (!binding.backupManifestPath || !binding.backupManifestID || !binding.backupManifestDigest ||
        !binding.backupManifestEntryID)
        throw SaveBackupIntegrityError::manifestUnavailable();
    SaveBackupManifestStore::Receipt receipt;
    receipt.manifestPath = *binding.backupManifestPath;
    receipt.queueID = queueID;
    receipt.destination = download.destination;
    receipt.expectedManifestID = binding.backupManifestID;
    receipt.expectedManifestDigest = binding.backupManifestDigest;
    receipt.expectedEntryID = binding.backupManifestEntryID;
    // The disk work (the file hashed once, the manifest read only when the kept copy is not the
    // file on disk) runs on the file worker; the receipt itself is proved and recorded here.
    QFuture<SaveBackupReceiptBook::Measured> measuring = fileIO_.run(
        [path = receipt.manifestPath, destination = receipt.destination,
         known = receipts_->knownStamps(receipt.manifestPath)](std::stop_token token) {
            return SaveBackupReceiptBook::measure(path, known, destination, token);
        },
        stop);
    co_await measuring;
    measuring.waitForFinished();
    SaveBackupReceiptBook::Measured measured = measuring.result();
    receipt.actualBytes = measured.digest.bytes;
    receipt.sha256 = measured.digest.sha256;
    const quint64 sequence = receipts_->record(receipt, std::move(measured), stop);
    // The item counts as backed up only once its receipt is in the file.
    const bool written = co_await manifestWritten(receipt.manifestPath, sequence);
    if (!written) {
        if (const std::exception_ptr failure = receipts_->writeFailure(receipt.manifestPath))
            std::rethrow_exception(failure);
        throw SaveBackupIntegrityError::manifestUnavailable();
    }
    checkCancellation(stop);
    // A receipt written for a connection that has gone away meanwhile does not complete the item.
    if (!engine_.model().sessionController().isCurrent(lease))
        throw CancellationError{};
    co_return Verification::localBytesVerified;
}

QCoro::Task<Verification> ItemExecutor::upload(UploadRequest wanted, TransferQueueItem::Purpose purpose,
                                               SessionLease lease, std::shared_ptr<MTPDeviceSession> session,
                                               QUuid queueID, std::stop_token stop) {
    using Purpose = TransferQueueItem::Purpose;
    wanted.mode = purpose == Purpose::dbiInstall ? UploadMode::dbiPackageInstall : UploadMode::safeUpload;
    // A cancel the user chose ends the transaction at the device, also in the middle of a write,
    // and keeps the session: the connection and the browser's place survive it.
    wanted.keepSessionOnStop = true;
    const MTPDeviceSession::ProgressCallback handler = engine_.progressHandler(lease, queueID);
    // A folder reports file by file, each from its first byte: its row and its history count the
    // bytes of the whole folder, not those of the file it is at.
    const std::optional<quint64> folder = folderBytes(wanted);
    auto tree = folder ? std::make_shared<TreeProgress>(*folder) : nullptr;
    // The folder's size shows from the start, before its first file's data goes.
    if (folder && *folder > 0)
        engine_.applyProgress(queueID, {QFileInfo(wanted.localPath).fileName(), 0, *folder,
                                        MTPTransferProgress::Direction::upload,
                                        MTPTransferProgress::Phase::transferring});
    MTPDeviceSession::ProgressCallback progress = handler;
    if (tree)
        progress = [handler, tree](const MTPTransferProgress& report) {
            if (handler)
                handler(tree->add(report));
        };
    auto moving = moveStopping(
        [session, wanted, progress, stop] {
            try {
                session->upload(wanted, progress, stop);
            } catch (const MTPProtocolError& error) {
                // Every retry compares the source itself with what was prepared before anything else:
                // standing there and different, it never matches again. One that is gone may come
                // back as it was; a folder that still matches is read afresh by the retry, whatever
                // changed inside it. Looked at here, on the worker.
                if (wanted.expectedSource && UploadSourceChanged::refusesChangedSource(error) &&
                    !wanted.expectedSource->matchesCurrentItem(wanted.localPath) &&
                    LocalFileFingerprint::read(wanted.localPath).exists)
                    throw UploadSourceChanged(error);
                throw;
            }
        },
        stop);
    co_await std::move(moving);
    // Reports reach the queue a moment later and not after the item ended: the sum is put in now.
    if (tree)
        if (const std::optional<MTPTransferProgress> finished = tree->finished())
            engine_.applyProgress(queueID, *finished);
    co_return purpose == Purpose::dbiInstall ? Verification::sentToDBIUnverified
                                             : Verification::remoteListingVerified;
}

} // namespace kestrune
