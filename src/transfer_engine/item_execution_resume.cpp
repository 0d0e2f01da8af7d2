// The executor's resumed save backups: a run cut off by a kill or a lost connection goes on from
// its manifest, each save without a receipt downloaded again beside its place.

#include "backups/core/save_backup_folder.h"
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_leftovers.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipt_book.h"
#include "base/errors.h"
#include "base/local_file_fingerprint.h"
#include "base/local_file_io.h"
#include "connection/async.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/download_failures.h"
#include "transfer_engine/item_execution_saves.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"

#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <qcoro/qcorofuture.h>

namespace kestrune {

namespace {

using Verification = TransferQueueItem::Verification;

// A save's own folder went: a folder inside the backup, taken with the rest of it or alone.
bool isDownloadFolderGone(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DownloadFolderGone&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isReceipted(const SaveBackupManifest::Entry& entry) {
    return entry.state == SaveBackupManifest::Entry::State::completed && entry.actualBytes && entry.sha256;
}

// The saves of a run going on whose confirmations are awaited, and those that failed.
struct Confirmations {
    OutstandingWork outstanding;
    std::exception_ptr firstFailure;
    QList<QUuid> failed;
};

// The device folder at the names below the storage root, listed once per run; nothing when a
// name does not lead to exactly one folder.
QCoro::Task<std::optional<QList<MTPObject>>>
listFolderAt(std::shared_ptr<MTPDeviceSession> session, quint32 storageID, QStringList names,
             std::shared_ptr<QHash<QString, std::optional<QList<MTPObject>>>> listings,
             std::stop_token stop) {
    quint32 parent = mtp::rootParent;
    QString key;
    std::optional<QList<MTPObject>> listed;
    for (qsizetype depth = 0;; ++depth) {
        if (const auto found = listings->constFind(key); found != listings->cend()) {
            listed = *found;
        } else {
            auto listing = runOnDevice(
                [session, storageID, parent, stop] { return session->list(storageID, parent, stop); });
            listed = co_await std::move(listing);
            listings->insert(key, listed);
        }
        if (!listed || depth == names.size())
            co_return listed;
        const QString& name = names.at(depth);
        std::optional<quint32> folder;
        for (const MTPObject& object : std::as_const(*listed)) {
            if (!object.isFolder() || object.name != name)
                continue;
            if (folder) {
                folder.reset();
                break;
            }
            folder = object.id;
        }
        key += QChar(0) + name;
        if (!folder) {
            listings->insert(key, std::nullopt);
            co_return std::nullopt;
        }
        parent = *folder;
    }
}

} // namespace

QCoro::Task<QList<std::pair<QUuid, std::exception_ptr>>>
ItemExecutor::takeBackChangedSaves(QString manifestPath) {
    try {
        QFuture<SaveBackupReceiptBook::Measured> measuring =
            fileIO_.run([manifestPath, known = receipts_->knownStamps(manifestPath)] {
                return SaveBackupReceiptBook::measure(manifestPath, known, std::nullopt);
            });
        co_await measuring;
        measuring.waitForFinished();
        const quint64 sequence = receipts_->checkReceipts(manifestPath, measuring.result());
        if (sequence != 0) {
            auto writing = manifestWritten(manifestPath, sequence);
            co_await std::move(writing);
        }
    } catch (...) {
        // Unchecked, the retry goes on as before: its final check still finds what went.
    }
    QList<std::pair<QUuid, std::exception_ptr>> changed;
    for (const SaveBackupReceiptBook::ChangedSave& save : receipts_->takeChangedSaves(manifestPath))
        changed.append({save.queueID, std::make_exception_ptr(SaveBackupSaveChanged(
                                          save.path, QFileInfo(manifestPath).absolutePath()))});
    co_return changed;
}

QCoro::Task<Verification> ItemExecutor::resumeBackup(TransferQueueRequest::Download run, SessionLease lease,
                                                     std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
                                                     std::stop_token stop) {
    using EntryState = SaveBackupManifest::Entry::State;
    const TransferRequestBinding& binding = run.binding;
    const QString manifestPath = *binding.backupManifestPath;
    const QString folder = QFileInfo(manifestPath).absolutePath();
    // Held before its manifest is read, and read through it: the run goes on only in the folder it
    // read it from. A folder held by its owner (the retry that found it) stays held for it.
    auto holding = heldBackupFolder(folder);
    const HeldBackupFolder found = co_await std::move(holding);
    const std::shared_ptr<SaveBackupFolder> held = found.folder;
    // However the run ends: an open folder would keep a removable drive from being ejected.
    const auto letGo = qScopeGuard([this, folder, heldHere = found.heldHere] {
        folderSyncs_.remove(folder);
        if (heldHere)
            letGoBackupFolder(folder);
    });
    QFuture<SaveBackupManifest> loading = fileIO_.run(
        [held](std::stop_token token) { return SaveBackupManifestStore::loadManifest(*held, token); }, stop);
    co_await loading;
    const SaveBackupManifest manifest = loading.result();
    // Only the manifest the run was planned with: its receipts are bound to it.
    if (manifest.id != *binding.backupManifestID ||
        SaveBackupManifestStore::receiptContextDigest(manifest) != *binding.backupManifestDigest)
        throw SaveBackupIntegrityError::receiptMismatch();

    // The receipted saves another program removed or changed since are fetched by this run, not
    // found missing at its end for a second Retry.
    auto checking = takeBackChangedSaves(manifestPath);
    QSet<QUuid> takenBack;
    for (const auto& [id, failure] : co_await std::move(checking))
        takenBack.insert(id);
    checkCancellation(stop);

    QList<SaveBackupManifest::Entry> missing;
    MTPTransferProgress progress;
    progress.name = run.object.name;
    progress.direction = MTPTransferProgress::Direction::download;
    for (const SaveBackupManifest::Entry& entry : manifest.files) {
        if (isReceipted(entry) && !(entry.queueID && takenBack.contains(*entry.queueID)))
            continue;
        missing.append(entry);
        progress.total += entry.size;
    }

    auto listings = std::make_shared<QHash<QString, std::optional<QList<MTPObject>>>>();
    auto confirmations = std::make_shared<Confirmations>();
    QList<std::pair<QUuid, EntryState>> failures;
    std::exception_ptr stopped;
    for (const SaveBackupManifest::Entry& entry : std::as_const(missing)) {
        std::exception_ptr failure;
        try {
            checkCancellation(stop);
            // A receipt finds its entry by the queue id the run wrote into it.
            if (!entry.queueID || !entry.localPath)
                throw SaveBackupIntegrityError::receiptMismatch();
            const QStringList parent = entry.remoteParentPath.value_or(QStringList{});
            auto listing = listFolderAt(session, run.object.storageID, parent, listings, stop);
            const std::optional<QList<MTPObject>> listed = co_await std::move(listing);
            std::optional<MTPObject> object;
            for (const MTPObject& candidate : listed.value_or(QList<MTPObject>{})) {
                if (candidate.isFolder() || candidate.name != entry.remoteName.value_or(QString()))
                    continue;
                object = candidate;
                break;
            }
            // The save the manifest planned, or none: a changed save has no receipt to take.
            if (!object || object->size != entry.size)
                throw SaveBackupIntegrityError::receiptMismatch();
            TransferQueueRequest::Download save;
            save.object = *object;
            save.destination =
                LocalFileFingerprint::standardizedPath(folder + QLatin1Char('/') + *entry.localPath);
            // Looked at on a worker: not on the file worker, which may be syncing a group.
            auto reading = runOnWorker(
                [destination = save.destination] { return LocalFileFingerprint::read(destination); });
            save.expectedDestination = co_await std::move(reading);
            // A file at its place, named by a run that ended before its receipt, is proven (or,
            // when it is the run's own, replaced) by the copy staged beside it.
            const bool named = save.expectedDestination.exists;
            save.replaceExisting = named;
            save.binding = binding;
            save.binding.remoteParentPath = parent;
            save.binding.backupManifestEntryID = entry.id;
            auto staging = stageSave(save, lease, session, *entry.queueID, stop, named);
            co_await std::move(staging);
            progress.completed += entry.size;
            engine_.applyProgress(queueID, progress);
            std::optional<ItemDriver::Confirmation> confirmation = receiptConfirmation(*entry.queueID);
            if (confirmation) {
                confirmations->outstanding.add();
                (*confirmation)([confirmations, entryID = *entry.queueID](std::exception_ptr failed) {
                    if (failed) {
                        confirmations->failed.append(entryID);
                        if (!confirmations->firstFailure)
                            confirmations->firstFailure = failed;
                    }
                    confirmations->outstanding.done();
                });
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        // The folder's loss ends the run as a stop does: every save after it would fail the same way.
        bool lost = isCancellation(failure) || isDownloadFolderGone(failure);
        if (!lost) {
            auto looking = runOnWorker([held] { return held->loss().has_value(); });
            lost = co_await std::move(looking);
        }
        if (lost) {
            stopped = failure;
            break;
        }
        if (!confirmations->firstFailure)
            confirmations->firstFailure = failure;
        // A session that closed ends the run: the saves left wait for the next one.
        auto asking = sessionIsOpen(session);
        const bool open = co_await std::move(asking);
        if (entry.queueID)
            failures.append({*entry.queueID, open ? EntryState::failed : EntryState::interrupted});
        if (!open) {
            stopped = failure;
            break;
        }
    }
    // What arrived is named and receipted whatever ends the run.
    publishStagedSaves();
    co_await confirmations->outstanding.allDone();
    for (const QUuid& failed : std::as_const(confirmations->failed))
        failures.append({failed, EntryState::failed});
    if (!failures.isEmpty()) {
        auto recording = recordBackupFailures(manifestPath, failures);
        co_await std::move(recording);
    }
    std::exception_ptr ending = stopped ? stopped : confirmations->firstFailure;
    // Told complete only once every receipted save, of this run or an earlier one, was found where
    // it stands: a missing one loses its receipt, and the run fails naming it.
    if (!ending) {
        auto checking = checkBackupCompletion(manifestPath);
        if (!co_await std::move(checking)) {
            ending = receipts_->writeFailure(manifestPath);
            if (!ending)
                ending = std::make_exception_ptr(SaveBackupIntegrityError::manifestUnavailable());
        }
    }
    const QList<std::pair<QUuid, std::exception_ptr>> changed = takeChangedSaves();
    if (!ending && !changed.isEmpty())
        ending = changed.first().second;
    if (ending)
        std::rethrow_exception(ending);
    // Every save has its receipt: what proved the run's names is no longer needed.
    QFuture<void> forgetting = fileIO_.run([claims = claims_, folder] { claims->forgetNamings(folder); });
    co_await forgetting;
    checkCancellation(stop);
    if (!engine_.model().sessionController().isCurrent(lease))
        throw CancellationError{};
    co_return Verification::localBytesVerified;
}

} // namespace kestrune
