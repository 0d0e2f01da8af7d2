#include "backups/core/save_backup_folder.h"
#include "base/errors.h"
#include "base/failure_reason.h"
#include "base/local_file_fingerprint.h"
#include "base/localization.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "dialogs/user_dialogs.h"
#include "mtp/mtp_protocol_error.h"
#include "session/upload_own_writes.h"
#include "transfer_commands/command_support.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/item_loop.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_store.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <qcoro/qcorotimer.h>

// The retry of failed and interrupted transfers: the same items, from byte 0, on the connection
// now in use.
namespace kestrune {

namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

struct RetryRun {
    QList<QUuid> ids;
    quint64 generation = 0;
    SessionLease lease;
    std::shared_ptr<MTPDeviceSession> session;
    std::function<QUuid()> makeUUID;
    // The folders of the retried backups, held since they were found to be theirs.
    QList<std::shared_ptr<SaveBackupFolder>> backupFolders;
    // What an earlier batch finished, taken off the queue as the retry began: a save among them
    // that the backup's final check finds gone comes back, failed, for the next Retry.
    QList<TransferQueueItem> finishedBefore;
};

Purpose purposeOf(const TransferEngine& engine, const QUuid& id) {
    const TransferQueueItem* item = engine.queueItem(id);
    return item ? item->purpose : Purpose::fileTransfer;
}

// A folder download whose partial folder is on disk goes to a fresh sibling folder, journalled
// before anything runs. False when the journal could not take it: the run must not start.
bool redirectPartialFolders(TransferEngine& engine, const RetryRun& run) {
    for (const QUuid& id : run.ids) {
        const auto found = engine.transferRequests().constFind(id);
        if (found == engine.transferRequests().cend())
            continue;
        const TransferQueueRequest::Download* download = found->download();
        // A backup run goes on in its own folder, beside the saves it has.
        if (!download || !download->object.isFolder() || resumesSaveBackup(*download) ||
            !QFileInfo::exists(download->destination))
            continue;
        const QString folder = TransferCommands::recoveryFolder(download->destination, run.makeUUID());
        TransferJournalStore& journal = engine.transferJournalStore();
        const TransferJournalRecord* record = journal.findRecord(id);
        bool written = false;
        try {
            written = record && journal.updateRequest(record->request.replacingLocalDestination(folder), id);
        } catch (const std::exception&) {
            written = false;
        }
        if (!written)
            return false;
        TransferQueueRequest::Download redirected = *download;
        redirected.destination = folder;
        redirected.expectedDestination = LocalFileFingerprint::read(folder);
        engine.setTransferRequest(id, redirected);
        engine.model().showNotice(
            ReasonText::of([] {
                return localized("The partial folder was kept. Retry will use a new recovery folder.");
            }),
            NoticeKind::information);
    }
    return true;
}

bool isCurrent(const TransferEngine& engine, const RetryRun& run) {
    return engine.model().sessionController().isCurrent(run.lease);
}

// Ends the run: the transferring state always (a replaced session whose loss never reached the
// engine would leave it on for good; a later generation is left alone), and while the session is
// current the completion notice, then a session found closed is disconnected for a fresh
// connection, like the other drivers do.
QCoro::Task<void> endRetry(QPointer<TransferEngine> engine, RetryRun run, bool checkSession) {
    if (!engine)
        co_return;
    engine->finishTransfer(run.generation, nullptr, std::nullopt);
    if (!isCurrent(*engine, run))
        co_return;
    engine->showQueueCompletionNotice([] { return localized("Transfer queue completed"); });
    if (checkSession)
        co_await disconnectIfClosed(engine, run.lease, run.session);
}

// The device folders the retried uploads write into.
QList<QPair<quint32, quint32>> uploadFolders(const TransferEngine& engine, const QList<QUuid>& ids) {
    QList<QPair<quint32, quint32>> folders;
    for (const QUuid& id : ids) {
        const auto found = engine.transferRequests().constFind(id);
        if (found == engine.transferRequests().cend())
            continue;
        if (const TransferQueueRequest::Upload* upload = found->upload())
            folders.append(qMakePair(upload->storageID, upload->parentID));
    }
    return folders;
}

// The run's manifest, for an item of a save backup: its id and the manifest's path.
std::optional<std::pair<QUuid, QString>> backupOf(const TransferEngine& engine, const QUuid& id) {
    const TransferQueueItem* item = engine.queueItem(id);
    const auto found = engine.transferRequests().constFind(id);
    if (!item || item->purpose != Purpose::saveBackup || found == engine.transferRequests().cend())
        return std::nullopt;
    const TransferRequestBinding& binding = found->binding();
    if (!binding.backupManifestPath || !binding.backupManifestID)
        return std::nullopt;
    return std::pair(*binding.backupManifestID, *binding.backupManifestPath);
}

// The item of a save that a backup's check took back, on the queue again if the retry had taken it
// off with what its batch finished; false when it can no longer be retried (no request).
bool backOnQueue(TransferEngine& engine, const RetryRun& run, const QUuid& id) {
    if (engine.queueItem(id))
        return true;
    const auto finished = std::find_if(run.finishedBefore.cbegin(), run.finishedBefore.cend(),
                                       [&id](const TransferQueueItem& item) { return item.id == id; });
    if (finished == run.finishedBefore.cend() || !engine.transferRequests().contains(id))
        return false;
    engine.setTransferQueue(engine.transferQueue() + QList<TransferQueueItem>{*finished});
    return true;
}

// A retried save of a backup. After the last item, or a failure that may end the run, nothing more
// joins the open group: the run waits for those staged so far, not for the group's age.
QCoro::Task<Verification> performSave(QCoro::Task<Verification> performing, ItemExecutor* executor,
                                      bool last) {
    std::exception_ptr failure;
    try {
        const Verification verification = co_await std::move(performing);
        if (last)
            executor->publishStagedSaves();
        co_return verification;
    } catch (...) {
        failure = std::current_exception();
    }
    executor->publishStagedSaves();
    std::rethrow_exception(failure);
}

QCoro::Task<void> runRetryItems(QPointer<TransferEngine> engine, ItemExecutor* executor,
                                TransferBrowser* browser, RetryRun run, std::stop_token stop) {
    if (!engine)
        co_return;
    // Where the receipted saves of the retried backups stand is looked at first: a save another
    // program removed or changed since is fetched by this very retry, not found missing at its end
    // for a second one. A backup resumed as a whole run looks for itself (each look reads every
    // save it cannot know by its stamp).
    QSet<QString> resumed;
    for (const QUuid& id : std::as_const(run.ids)) {
        const auto found = engine->transferRequests().constFind(id);
        const TransferQueueRequest::Download* download =
            found == engine->transferRequests().cend() ? nullptr : found->download();
        if (download && resumesSaveBackup(*download) && download->binding.backupManifestPath)
            resumed.insert(QDir::cleanPath(*download->binding.backupManifestPath));
    }
    for (const std::shared_ptr<SaveBackupFolder>& folder : std::as_const(run.backupFolders)) {
        const QString manifestPath =
            QDir(folder->path()).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
        if (resumed.contains(QDir::cleanPath(manifestPath)))
            continue;
        auto checking = executor->takeBackChangedSaves(manifestPath);
        const QList<std::pair<QUuid, std::exception_ptr>> changed = co_await std::move(checking);
        if (!engine)
            co_return;
        for (const auto& [id, failure] : changed) {
            if (!backOnQueue(*engine, run, id))
                continue;
            engine->markQueueItem(id, State::failed, failureReason(failure), false,
                                  Verification::notVerified);
            if (!run.ids.contains(id))
                run.ids.append(id);
        }
    }
    if (!redirectPartialFolders(*engine, run)) {
        engine->model().presentJournalPersistenceWarning();
        engine->finishTransfer(run.generation, nullptr, std::nullopt);
        co_return;
    }

    // Fresh snapshots of what the uploads would replace, taken on the connection now in use.
    QHash<QUuid, UploadReplacementSnapshot> snapshots;
    bool asksToReplace = false;
    const DeviceSessionSnapshot& connection = engine->model().sessionController().snapshot();
    const QString identity = deviceIdentity(connection);
    const quint64 generation = connection.token ? connection.token->rawValue : 0;
    std::exception_ptr captureFailure;
    try {
        for (const QUuid& id : run.ids) {
            if (stop.stop_requested())
                throw CancellationError();
            const auto found = engine->transferRequests().constFind(id);
            if (found == engine->transferRequests().cend())
                continue;
            const TransferQueueRequest::Upload* upload = found->upload();
            if (!upload || !upload->binding.remoteParentPath || upload->binding.deviceIdentity != identity ||
                upload->binding.connectionGeneration != generation ||
                purposeOf(*engine, id) == Purpose::dbiInstall)
                continue;
            auto capturing = runOnDevice([session = run.session, upload = *upload, stop] {
                UploadReplacementSnapshot snapshot;
                session->captureUploadReplacementSnapshot(upload.localPath, upload.storageID, upload.parentID,
                                                          QString(), snapshot, stop);
                return snapshot;
            });
            UploadReplacementSnapshot snapshot = co_await std::move(capturing);
            if (!engine)
                co_return;
            asksToReplace = asksToReplace || snapshot.requiresConfirmation;
            snapshots.insert(id, std::move(snapshot));
        }
    } catch (...) {
        captureFailure = std::current_exception();
    }
    if (captureFailure) {
        if (!engine)
            co_return;
        const bool cancelled = isCancellation(captureFailure);
        engine->finishTransfer(run.generation, cancelled ? nullptr : captureFailure, std::nullopt);
        if (!cancelled)
            co_await disconnectIfClosed(engine, run.lease, run.session);
        co_return;
    }
    if (asksToReplace && !engine->confirmations().confirmReplacingFiles()) {
        engine->finishTransfer(run.generation, nullptr, std::nullopt);
        co_return;
    }
    // The capture and the question let the event loop run: the connection may be another now.
    if (!isCurrent(*engine, run)) {
        engine->finishTransfer(run.generation, nullptr, std::nullopt);
        co_return;
    }

    ItemDriver driver;
    // Only items whose request is still held run, and only on the session still in use; an item
    // not run keeps its earlier state.
    TransferEngine* owner = engine.data();
    const qsizetype last = run.ids.size() - 1;
    driver.isRunnable = [owner, executor, run, last](qsizetype index, QUuid id) {
        const bool runnable = isCurrent(*owner, run) && owner->transferRequests().contains(id);
        // The retried saves staged so far wait for no later one.
        if (!runnable && index == last)
            executor->publishStagedSaves();
        return runnable;
    };
    // A retried item starts again from byte 0 and forgets the final state already recorded.
    driver.beforeStart = [owner](qsizetype, QUuid id) {
        owner->markQueueItem(id, State::waiting, std::nullopt, true);
    };
    // Every upload was reviewed above, before the first ran: what an earlier item writes is not
    // taken for a change behind the user's back by a later one into the same place.
    auto ownWrites = std::make_shared<UploadOwnWrites>();
    driver.perform = [owner, executor, run, snapshots, ownWrites, stop, last](qsizetype index, QUuid id) {
        // Present: the loop found the item runnable just before, on this turn of the event loop.
        const TransferQueueRequest request = *owner->transferRequests().constFind(id);
        const Purpose purpose = purposeOf(*owner, id);
        const auto snapshot = snapshots.constFind(id);
        // A backup's saves are named and receipted a group at a time, as in the backup's own run:
        // one manifest write per group, however many saves are retried.
        if (purpose == Purpose::saveBackup)
            return performSave(
                executor->performDeferringReceipt(request, purpose, run.lease, run.session, id, stop),
                executor, index == last);
        // The saves staged before another kind of item wait for no later one.
        executor->publishStagedSaves();
        if (const TransferQueueRequest::Upload* upload = request.upload()) {
            // What perform would send, with the run's record of its own writes.
            UploadRequest wanted = ItemExecutor::uploadRequest(
                *upload, snapshot != snapshots.cend() ? std::optional(*snapshot) : std::nullopt);
            wanted.ownWrites = ownWrites;
            return executor->upload(std::move(wanted), purpose, run.lease, run.session, id, stop);
        }
        return executor->perform(request, purpose, run.lease, run.session, id, std::nullopt, stop);
    };
    // A save counts once its bytes, its name and its receipt are durable.
    driver.confirmation = [executor](qsizetype, QUuid id) { return executor->receiptConfirmation(id); };
    const QList<QPair<quint32, quint32>> folders = uploadFolders(*engine, run.ids);
    auto looping =
        runQueueItems(engine, {run.ids, run.generation, run.lease, run.session}, std::move(driver), stop);
    const ItemLoopOutcome outcome = co_await std::move(looping);
    if (outcome.ending == ItemLoopOutcome::Ending::superseded)
        co_return;
    // The browser shows what the retried uploads made, and the free space they took; after a stale
    // handle the recovery has reloaded already.
    if (!outcome.staleHandle) {
        auto reloading = commands::reloadChangedFolders(engine, browser, run.lease, run.session, folders);
        co_await std::move(reloading);
        if (!engine)
            co_return;
    }
    // A backup is told complete only once every receipted save of it, of this run or an earlier
    // one, was found where it stands (a folder half removed is no whole backup); the saves found
    // gone or changed lost their receipts and fail, to be downloaded by the next Retry.
    if (outcome.ending != ItemLoopOutcome::Ending::cancelled) {
        for (const std::shared_ptr<SaveBackupFolder>& folder : std::as_const(run.backupFolders)) {
            auto checking = executor->checkBackupCompletion(
                QDir(folder->path()).filePath(QString::fromUtf8(SaveBackupManifest::fileName)));
            co_await std::move(checking);
        }
    }
    const QList<std::pair<QUuid, std::exception_ptr>> changed = executor->takeChangedSaves();
    if (!engine)
        co_return;
    for (const auto& [id, failure] : changed)
        if (backOnQueue(*engine, run, id))
            engine->markQueueItem(id, State::failed, failureReason(failure), false,
                                  Verification::notVerified);
    // The stale-handle recovery has dealt with the session already.
    const bool checkSession = outcome.ending == ItemLoopOutcome::Ending::stopped && !outcome.staleHandle;
    co_await endRetry(engine, run, checkSession);
}

// The retried saves write only into the folders found for them, whatever ends the run.
QCoro::Task<void> runRetry(QPointer<TransferEngine> engine, ItemExecutor* executor, TransferBrowser* browser,
                           RetryRun run, std::stop_token stop) {
    const bool holdsFolders = !run.backupFolders.isEmpty();
    for (const std::shared_ptr<SaveBackupFolder>& folder : std::as_const(run.backupFolders))
        executor->holdBackupFolder(folder);
    std::exception_ptr failure;
    try {
        auto running = runRetryItems(std::move(engine), executor, browser, std::move(run), std::move(stop));
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // The saves that arrived are named and receipted before their folders are let go, also when a
    // lost connection cut the run off.
    co_await executor->settleStagedSaves();
    if (holdsFolders)
        executor->releaseBackupFolders();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

void TransferCommands::retryFailedTransfers() {
    retry(std::nullopt);
}

void TransferCommands::retryTransfers(const QList<QUuid>& ids) {
    retry(QSet<QUuid>(ids.cbegin(), ids.cend()));
}

void TransferCommands::retry(const std::optional<QSet<QUuid>>& only) {
    AppModel& model = engine_.model();
    if (engine_.isTransferring() || model.hasOperationTask())
        return;
    std::optional<Connected> connected = connectedSession();
    if (!connected)
        return;

    const DeviceSessionSnapshot& snapshot = model.sessionController().snapshot();
    const QString identity = deviceIdentity(snapshot);
    const quint64 connectionGeneration = snapshot.token ? snapshot.token->rawValue : 0;
    QList<QUuid> ids;
    // The backups of the retried saves, each once: a thousand saves of one backup are one folder.
    QHash<QUuid, QString> backups;
    for (const TransferQueueItem& item : engine_.transferQueue()) {
        if (item.state != State::failed && item.state != State::interrupted)
            continue;
        if (only && !only->contains(item.id))
            continue;
        const auto found = engine_.transferRequests().constFind(item.id);
        if (found == engine_.transferRequests().cend() || !found->isBound(identity, connectionGeneration))
            continue;
        ids.append(item.id);
        if (const std::optional<std::pair<QUuid, QString>> backup = backupOf(engine_, item.id))
            backups.insert(backup->first, backup->second);
    }
    if (ids.isEmpty())
        return;
    if (backups.isEmpty()) {
        startRetry(std::move(ids), *connected, std::nullopt, {});
        return;
    }
    // Their folders are found on the file worker, under the retry's admission: nothing else starts
    // meanwhile, and the window goes on answering.
    const std::optional<AppModel::OperationToken> token =
        model.beginOperation(AppModel::OperationKind::mutate);
    if (!token)
        return;
    std::stop_source stop;
    model.bindOperationTask(
        findBackupsThenRetry(this, std::move(ids), std::move(backups), *connected, *token, stop.get_token()),
        *token, stop);
}

QCoro::Task<void> TransferCommands::findBackupsThenRetry(QPointer<TransferCommands> self, QList<QUuid> ids,
                                                         QHash<QUuid, QString> backups, Connected connected,
                                                         AppModel::OperationToken admission,
                                                         std::stop_token stop) {
    // Goes on only from the event loop, once bound: what it hands the admission to below must be
    // bound after it, not before (a quick answer of the file worker would let it run on at once).
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    auto finding = self->executor_.findRetriedBackupFolders(std::move(backups), stop);
    ItemExecutor::RetriedBackupFolders found = co_await std::move(finding);
    if (!self || !self->engine_.model().ownsOperation(admission) || self->engine_.isTransferring())
        co_return;
    // The items were chosen for the connection leased before: they run only while it is the one in
    // use, on its session taken again.
    const std::optional<Connected> current = self->connectedSession();
    if (!current || current->lease != connected.lease)
        co_return;
    if (!found.lost.isEmpty()) {
        const auto isLost = [&](const QUuid& id) {
            const std::optional<std::pair<QUuid, QString>> backup = backupOf(self->engine_, id);
            return backup && found.lost.contains(backup->first);
        };
        const auto first = std::find_if(ids.cbegin(), ids.cend(), isLost);
        if (first != ids.cend() && self->backupRetry_ && self->backupRetry_(*first, admission))
            co_return;
        ids.removeIf(isLost);
        if (ids.isEmpty())
            co_return;
    }
    self->startRetry(std::move(ids), *current, admission, std::move(found.held));
}

void TransferCommands::startRetry(QList<QUuid> ids, Connected connected,
                                  std::optional<AppModel::OperationToken> admission,
                                  QList<std::shared_ptr<SaveBackupFolder>> backupFolders) {
    AppModel& model = engine_.model();
    // Whether the admission is still this retry's, or, without one, whether another operation began.
    const auto admitted = [&] {
        return !engine_.isTransferring() &&
               (admission ? model.ownsOperation(*admission) : !model.hasOperationTask());
    };
    // Only the items whose request is still held.
    ids.removeIf([this](const QUuid& id) { return !engine_.transferRequests().contains(id); });
    if (ids.isEmpty())
        return;
    bool asksAboutDBI = false;
    for (const QUuid& id : std::as_const(ids)) {
        if (engine_.transferRequests().constFind(id)->binding().agentOperationID) {
            const ReasonText refusal = ReasonText::of([] {
                return localized("This agent transfer cannot be retried from the queue. Create "
                                 "a new transfer plan and confirm it.");
            });
            model.setErrorMessage(refusal);
            model.showNotice(refusal, NoticeKind::failure);
            return;
        }
        const TransferQueueItem* item = engine_.queueItem(id);
        asksAboutDBI = asksAboutDBI ||
                       (item && item->state == State::interrupted && item->purpose == Purpose::dbiInstall);
    }
    if (asksAboutDBI) {
        UserDialogs::Alert alert;
        alert.style = UserDialogs::Style::warning;
        alert.message = localized("Retry interrupted DBI transfer?");
        alert.informativeText =
            localized("The package may already have reached DBI. Check the console first. "
                      "Retry starts from the beginning; byte-range resume is not available.");
        alert.buttons = {localized("Retry from Beginning"), localized("Cancel")};
        if (dialogs_.ask(alert) != 0)
            return;
        // The alert ran a nested event loop: the connection may have been replaced meanwhile. The
        // items were chosen for the connection leased before, so they run only while it is the
        // one in use, on its session taken again.
        if (!admitted())
            return;
        const std::optional<Connected> current = connectedSession();
        if (!current || current->lease != connected.lease)
            return;
        connected = *current;
    }
    const std::optional<quint64> generation =
        engine_.beginTransfer(AppModel::OperationKind::mutate, admission);
    if (!generation)
        return;
    const std::optional<AppModel::OperationToken> token = model.operationToken();
    if (!token)
        return;
    // The retry is the run the panel sums up: what an earlier batch finished (completed, skipped,
    // cancelled) leaves the queue, as it does when a new batch is queued; what still needs
    // attention stays.
    QList<TransferQueueItem> kept = engine_.transferQueue();
    const qsizetype before = kept.size();
    const auto finished = [](const TransferQueueItem& item) {
        return item.isFinal() && item.state != State::failed && item.state != State::interrupted;
    };
    QList<TransferQueueItem> finishedBefore;
    if (!backupFolders.isEmpty())
        std::copy_if(kept.cbegin(), kept.cend(), std::back_inserter(finishedBefore), finished);
    kept.removeIf(finished);
    if (kept.size() != before)
        engine_.setTransferQueue(std::move(kept));
    RetryRun run{std::move(ids),
                 *generation,
                 connected.lease,
                 connected.session,
                 makeUUID_ ? makeUUID_ : [] { return QUuid::createUuid(); },
                 std::move(backupFolders),
                 std::move(finishedBefore)};
    std::stop_source stop;
    model.bindOperationTask(runRetry(&engine_, &executor_, &browser_, std::move(run), stop.get_token()),
                            *token, stop);
}

} // namespace kestrune
