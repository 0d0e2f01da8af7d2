#include "base/errors.h"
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
#include "transfers/transfer_journal_store.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>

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
            localized("The partial folder was kept. Retry will use a new recovery folder."));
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
    engine->showQueueCompletionNotice(localized("Transfer queue completed"));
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

QCoro::Task<void> runRetry(QPointer<TransferEngine> engine, ItemExecutor* executor, TransferBrowser* browser,
                           RetryRun run, std::stop_token stop) {
    if (!engine)
        co_return;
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
    driver.isRunnable = [owner, run](qsizetype, QUuid id) {
        return isCurrent(*owner, run) && owner->transferRequests().contains(id);
    };
    // A retried item starts again from byte 0 and forgets the final state already recorded.
    driver.beforeStart = [owner](qsizetype, QUuid id) {
        owner->markQueueItem(id, State::waiting, std::nullopt, true);
    };
    // Every upload was reviewed above, before the first ran: what an earlier item writes is not
    // taken for a change behind the user's back by a later one into the same place.
    auto ownWrites = std::make_shared<UploadOwnWrites>();
    driver.perform = [owner, executor, run, snapshots, ownWrites, stop](qsizetype, QUuid id) {
        // Present: the loop found the item runnable just before, on this turn of the event loop.
        const TransferQueueRequest request = *owner->transferRequests().constFind(id);
        const Purpose purpose = purposeOf(*owner, id);
        const auto snapshot = snapshots.constFind(id);
        if (const TransferQueueRequest::Upload* upload = request.upload()) {
            // What perform would send, with the run's record of its own writes.
            UploadRequest wanted = ItemExecutor::uploadRequest(
                *upload, snapshot != snapshots.cend() ? std::optional(*snapshot) : std::nullopt);
            wanted.ownWrites = ownWrites;
            return executor->upload(std::move(wanted), purpose, run.lease, run.session, id, stop);
        }
        return executor->perform(request, purpose, run.lease, run.session, id, std::nullopt, stop);
    };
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
    // The stale-handle recovery has dealt with the session already.
    const bool checkSession = outcome.ending == ItemLoopOutcome::Ending::stopped && !outcome.staleHandle;
    co_await endRetry(engine, run, checkSession);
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
    bool asksAboutDBI = false;
    for (const TransferQueueItem& item : engine_.transferQueue()) {
        if (item.state != State::failed && item.state != State::interrupted)
            continue;
        if (only && !only->contains(item.id))
            continue;
        const auto found = engine_.transferRequests().constFind(item.id);
        if (found == engine_.transferRequests().cend() || !found->isBound(identity, connectionGeneration))
            continue;
        ids.append(item.id);
        asksAboutDBI =
            asksAboutDBI || (item.state == State::interrupted && item.purpose == Purpose::dbiInstall);
    }
    if (ids.isEmpty())
        return;
    if (backupRetry_ && backupRetry_(ids))
        return;
    for (const QUuid& id : ids) {
        if (engine_.transferRequests().constFind(id)->binding().agentOperationID) {
            const QString refusal = localized("This agent transfer cannot be retried from the queue. Create "
                                              "a new transfer plan and confirm it.");
            model.setErrorMessage(refusal);
            model.showNotice(refusal);
            return;
        }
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
        if (engine_.isTransferring() || model.hasOperationTask())
            return;
        const std::optional<Connected> current = connectedSession();
        if (!current || current->lease != connected->lease)
            return;
        connected = current;
    }
    const std::optional<quint64> generation = engine_.beginTransfer(AppModel::OperationKind::mutate);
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
    kept.removeIf([](const TransferQueueItem& item) {
        return item.isFinal() && item.state != State::failed && item.state != State::interrupted;
    });
    if (kept.size() != before)
        engine_.setTransferQueue(std::move(kept));
    RetryRun run{ids, *generation, connected->lease, connected->session,
                 makeUUID_ ? makeUUID_ : [] { return QUuid::createUuid(); }};
    std::stop_source stop;
    model.bindOperationTask(runRetry(&engine_, &executor_, &browser_, std::move(run), stop.get_token()),
                            *token, stop);
}

} // namespace kestrune
