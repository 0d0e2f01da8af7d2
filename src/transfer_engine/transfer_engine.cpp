/*
 * Drives the transfer queue: it builds items from requests, records them in the journal, follows a
 * run through progress and state changes, and ends it by success, failure, cancellation or a lost
 * connection. prepareTransferQueue comes first, then beginTransfer, whose generation number lets
 * progress deliveries, finishTransfer and the cancel watchdog recognise that their run is over.
 * State changes go through markItems, which changes the stored items, announces the queue, then
 * writes history and journal. Progress reports cross to the main thread through a mailbox shared
 * with the callback. Coroutines and posted calls hold the engine weakly and check it again when
 * they resume.
 */
#include "transfer_engine/transfer_engine.h"

#include "base/localization.h"
#include "base/transfer_estimate_text.h"
#include "connection/device_connectors.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "transfer_engine/journal_request_mapping.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_history.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <coroutine>
#include <mutex>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;

// Drops the rate, the estimate and the samples behind them as one set, so nothing measured before
// a restart stays in the item. The byte counts are left alone; markItems decides about those.
void clearRate(TransferQueueItem& item) {
    item.bytesPerSecond.reset();
    item.estimatedSecondsRemaining.reset();
    item.progressStartedAt.reset();
    item.rateSampleAt.reset();
    item.rateSampleBytes = 0;
}

// Expects a final state. The default branch stands for completed, so a state still in progress
// would also be written down as completed; markItems keeps those out by checking isFinal before it
// builds an entry.
TransferHistoryEntry::Outcome historyOutcome(State state) {
    switch (state) {
    case State::skipped:
        return TransferHistoryEntry::Outcome::skipped;
    case State::failed:
        return TransferHistoryEntry::Outcome::failed;
    case State::cancelled:
        return TransferHistoryEntry::Outcome::cancelledByUser;
    case State::interrupted:
        return TransferHistoryEntry::Outcome::interrupted;
    default:
        return TransferHistoryEntry::Outcome::completed;
    }
}

// The history has no "pending": an item that never got a verdict was not verified.
TransferHistoryEntry::Verification historyVerification(Verification verification) {
    // The two enums are matched through their raw values, so a value that only the queue knows
    // ends as notVerified instead of failing.
    return TransferHistoryEntry::verificationFromRawValue(TransferQueueItem::rawValue(verification))
        .value_or(TransferHistoryEntry::Verification::notVerified);
}

// The history keeps a generic text: the item's own error may name private paths.
std::optional<QString> safeTransferHistoryDetail(const TransferQueueItem& item) {
    if (item.state == State::failed)
        return localized("Transfer failed. Open diagnostics for technical details.");
    if (item.state == State::interrupted)
        return localized("Outcome unknown. Inspect the device before retrying from the beginning.");
    return std::nullopt;
}

// The bytes an item is expected to move before any report came in. A folder's own object size
// says nothing of its files: its count grows as they are read.
quint64 expectedTotal(const TransferQueueRequest& request) {
    // Zero stands for "no total known". markItems relies on that: it fills a completed item up to
    // its total only when the total is not 0.
    if (const TransferQueueRequest::Download* download = request.download();
        download && download->object.isFolder())
        return 0;
    return request.expectedSize().value_or(0);
}

} // namespace

// What a progress callback hands to the main thread: the newest report, delivered by one queued
// call at a time, so a fast transfer costs the main thread a bounded number of turns.
struct TransferEngine::ProgressMailbox {
    // The lease ties the reports to one device session and the generation to one run.
    // deliverProgress drops the report when either has changed in the meantime.
    SessionLease lease;
    quint64 generation = 0;
    // Without an id the reports are still collected and posted, but deliverProgress has no item to
    // give them to and drops them.
    std::optional<QUuid> queueID;
    std::chrono::milliseconds interval{0};

    // Guards the fields below. Those above are set before the callback is handed out and are only
    // read afterwards, so they need no lock.
    std::mutex mutex;
    std::optional<MTPTransferProgress> latest;
    // True from the moment a delivery is planned until deliverProgress takes the report. While it
    // is true the callback only overwrites the newest report, which keeps at most one delivery
    // under way.
    bool posted = false;
    // The time the last delivery was planned for. It can lie in the future, when a phase change is
    // being held until the interval is over.
    std::optional<std::chrono::steady_clock::time_point> lastPost;
    // The phase of the report that caused the last post. The report delivered in the end may be a
    // newer one with another phase.
    MTPTransferProgress::Phase lastPhase = MTPTransferProgress::Phase::transferring;
};

// The pending watchdog: asked to stop through its source; its task runs on by itself.
struct TransferEngine::WatchdogFlow {
    // The engine keeps the source through cancelWatchdog_, while the task has only a token.
    // Dropping the flow therefore does not stop the task; request_stop has to come first.
    std::stop_source stop;
};

// Options left empty fall back to the timer pause, the UTC system clock, the built-in delivery
// interval and a journal window of 64 items. A window of 0 or less turns windowed journalling off,
// because prepareTransferQueue asks for a positive size.
TransferEngine::TransferEngine(Services services, Options options, QObject* parent)
    : QObject(parent)
    , model_(services.model)
    , transferQueueStore_(services.transferQueueStore)
    , transferHistoryStore_(services.transferHistoryStore)
    , transferJournalStore_(services.transferJournalStore)
    , confirmations_(services.model.sessionController(), services.dialogs)
    , pause_(options.pause ? std::move(options.pause) : timerPause())
    , clock_(options.clock ? std::move(options.clock) : [] { return QDateTime::currentDateTimeUtc(); })
    , restoreJournalRequests_(std::move(options.restoreJournalRequests))
    , progressInterval_(options.progressDeliveryInterval.value_or(progressDeliveryInterval))
    , saveBackupJournalWindow_(options.saveBackupJournalWindow.value_or(64)) {
    // The model decides whether a loss is still current; the engine only reacts.
    connect(&model_, &AppModel::connectionFeaturesInvalidated, this, [this] { invalidateConnection(); });
    // Ends only the open items and leaves the run itself alone, unlike a lost connection, which
    // also moves the generation on and cancels the task.
    connect(&model_, &AppModel::activeTransfersInterruptionRequested, this,
            [this](const ReasonText& reason) { interruptPendingQueueItems(reason); });
    connect(&transferJournalStore_, &TransferJournalStore::persistenceFailed, this,
            [this] { journalWriteFailed(); });
    connect(&model_, &AppModel::transferRecoveryAbandoned, this,
            [this](const QUuid& id, const ReasonText& message) { abandonRecovery(id, message); });
}

// The watchdog task may still be in its pause when the engine goes. The stop request lets it end
// early, and its weak pointer covers the case where it wakes later.
TransferEngine::~TransferEngine() {
    stopCancelWatchdog();
}

QDateTime TransferEngine::now() const {
    return clock_();
}

bool TransferEngine::isCurrent(const SessionLease& lease) const {
    return model_.sessionController().isCurrent(lease);
}

// --- The queue ---

const QList<TransferQueueItem>& TransferEngine::transferQueue() const {
    return transferQueueStore_.items();
}

// Replaces the queue without touching the journal or the history. The callers do that themselves:
// prepareTransferQueue records the new batch, and dismissTransferQueue clears the journal before
// it empties the queue.
void TransferEngine::setTransferQueue(QList<TransferQueueItem> items) {
    transferQueueStore_.setItems(std::move(items));
    queueChanged();
}

void TransferEngine::queueChanged() {
    // Kept by the store as items change: no walk over a long queue for each change.
    const std::array<TransferEstimateInput, 2> queue = transferQueueStore_.estimateInput();
    std::optional<QString> rate;
    if (const std::optional<double> bytesPerSecond = TransferEstimateText::queueRate(queue))
        rate = TransferEstimateText::rate(*bytesPerSecond);
    // The time left once the item the rate is read from has an estimate of its own, as its row
    // and the transfer panel's title do; until then they say they are estimating.
    std::optional<QString> estimate;
    const TransferQueueItem* rated = transferQueueStore_.ratedItem();
    if (rated && rated->estimatedSecondsRemaining)
        if (const std::optional<double> seconds = TransferEstimateText::queueDuration(queue))
            estimate = TransferEstimateText::duration(*seconds);
    // Sent even when both texts are empty, so listeners learn that there is no longer a rate or an
    // estimate to show.
    emit launcherProgressChanged(rate, estimate);
}

// Walks the whole queue, including failed and interrupted items carried over from earlier runs, so
// the counts built on it are not limited to the current batch.
int TransferEngine::countQueueItems(const std::function<bool(State)>& matches) const {
    const QList<TransferQueueItem>& items = transferQueue();
    return int(std::count_if(items.cbegin(), items.cend(),
                             [&](const TransferQueueItem& item) { return matches(item.state); }));
}

int TransferEngine::failedTransferCount() const {
    return countQueueItems([](State state) { return state == State::failed; });
}

int TransferEngine::interruptedTransferCount() const {
    return countQueueItems([](State state) { return state == State::interrupted; });
}

// A skipped item counts as done here: 5 completed and 2 skipped items give 7.
int TransferEngine::completedTransferCount() const {
    return countQueueItems([](State state) { return state == State::completed || state == State::skipped; });
}

const TransferQueueItem* TransferEngine::queueItem(const QUuid& id) const {
    return transferQueueStore_.item(id);
}

void TransferEngine::setTransferRequest(const QUuid& id, TransferQueueRequest request) {
    transferRequests_.insert(id, std::move(request));
}

void TransferEngine::removeTransferRequest(const QUuid& id) {
    transferRequests_.remove(id);
}

// The request goes first, so the item can no longer be retried whatever happens to its message. A
// failed item that already has an error keeps it, and an identical message is not written twice.
// Otherwise only the message changes: the item is marked with the state it already has, so
// markItems adds no history entry.
void TransferEngine::abandonRecovery(const QUuid& id, const ReasonText& message) {
    transferRequests_.remove(id);
    const TransferQueueItem* item = queueItem(id);
    if (!item || (item->error == message.text && item->errorInLanguages == message.languages) ||
        (item->state == State::failed && item->error))
        return;
    markQueueItem(id, item->state, message);
}

void TransferEngine::setTransferring(bool transferring) {
    isTransferring_ = transferring;
    emit transferringChanged();
}

void TransferEngine::setManagedTranslationRunning(bool running) {
    isManagedTranslationRunning_ = running;
    emit managedTranslationRunningChanged();
}

void TransferEngine::setTransferQueuePresented(bool presented) {
    isTransferQueuePresented_ = presented;
    emit transferQueuePresentedChanged();
}

void TransferEngine::setTransferSummaryExpanded(bool expanded) {
    isTransferSummaryExpanded_ = expanded;
    emit transferSummaryExpandedChanged();
}

// --- A run ---

TransferEngine::NewQueueBatch TransferEngine::makeQueueBatch(const QList<TransferQueueRequest>& requests,
                                                             Purpose purpose, const QList<QUuid>& chosenIDs) {
    Q_ASSERT(chosenIDs.isEmpty() || chosenIDs.size() == requests.size());
    // Chosen ids are used only when there is one for each request. Where assertions are compiled
    // out, a list of another length is ignored and every item gets a fresh id.
    const bool chosen = chosenIDs.size() == requests.size();
    NewQueueBatch batch;
    batch.purpose = purpose;
    batch.items.reserve(requests.size());
    for (qsizetype index = 0; index < requests.size(); ++index) {
        const TransferQueueRequest& request = requests.at(index);
        TransferQueueItem& item = batch.items.emplaceBack();
        item.id = chosen ? chosenIDs.at(index) : QUuid::createUuid();
        item.purpose = purpose;
        if (const TransferQueueRequest::Download* download = request.download()) {
            item.name = download->object.name;
            item.direction = MTPTransferProgress::Direction::download;
            item.total = expectedTotal(request);
        } else {
            // A request that is not a download is taken to be an upload, so the pointer is
            // dereferenced without a check. A third kind of request would need its own branch
            // here.
            const TransferQueueRequest::Upload& upload = *request.upload();
            item.name = QFileInfo(upload.localPath).fileName();
            item.direction = MTPTransferProgress::Direction::upload;
            item.total = upload.expectedSource.size.value_or(0);
        }
    }
    // Maps each id to its index in the batch, so a windowed journal can find an item's place
    // without a search. Only save-backup batches can be windowed, so the others skip the cost.
    if (purpose == Purpose::saveBackup) {
        batch.positions.reserve(batch.items.size());
        for (qsizetype index = 0; index < batch.items.size(); ++index)
            batch.positions.insert(batch.items.at(index).id, index);
    }
    return batch;
}

QList<QUuid> TransferEngine::prepareTransferQueue(const QList<TransferQueueRequest>& requests,
                                                  Purpose purpose, const QList<QUuid>& chosenIDs) {
    return prepareTransferQueue(requests, makeQueueBatch(requests, purpose, chosenIDs));
}

// Replaces the queue and the requests first and writes the journal afterwards, so the items are
// already in the queue when the journal refuses them. Old items stay only if they failed or were
// interrupted and still have their request; the rest leave the queue. The result holds the ids of
// the whole batch, even when only its first part is recorded yet, and is empty when the journal
// refused, in which case there is nothing to run.
QList<QUuid> TransferEngine::prepareTransferQueue(const QList<TransferQueueRequest>& requests,
                                                  NewQueueBatch batch) {
    Q_ASSERT(batch.items.size() == requests.size());
    const QUuid batchID = QUuid::createUuid();
    QList<TransferQueueItem> items = std::move(batch.items);
    const Purpose purpose = batch.purpose;
    QList<QUuid> ids;
    ids.reserve(items.size());
    for (const TransferQueueItem& item : std::as_const(items))
        ids.append(item.id);
    // A failed or interrupted item that can still be retried stays offered ahead of the new batch.
    QList<TransferQueueItem> retryable;
    for (const TransferQueueItem& item : transferQueue()) {
        if ((item.state == State::failed || item.state == State::interrupted) &&
            transferRequests_.contains(item.id))
            retryable.append(item);
    }
    QSet<QUuid> kept;
    kept.reserve(retryable.size());
    for (const TransferQueueItem& item : std::as_const(retryable))
        kept.insert(item.id);
    // Requests are kept for exactly the items that stay in the queue. This has to happen before
    // the new batch is inserted, or its own requests would be dropped as well.
    transferRequests_.keepOnly([&](const QUuid& id) { return kept.contains(id); });
    // A window goes once none of its items is kept. One retryable item is enough to keep the whole
    // window, since its requests and storages belong to the batch.
    journalWindows_.removeIf([&](const auto& entry) {
        return std::none_of(entry.value()->ids.cbegin(), entry.value()->ids.cend(),
                            [&](const QUuid& id) { return kept.contains(id); });
    });
    // The requests stay the caller's list, shared rather than copied one by one.
    transferRequests_.insertBatch(ids, requests);
    // Known before the queue changes: the panel sums up the new batch apart from them.
    carriedOver_ = std::move(kept);
    setTransferQueue(retryable.isEmpty() ? items : retryable + items);

    const DeviceSessionSnapshot& snapshot = model_.sessionController().snapshot();
    const QString identity = deviceIdentity(snapshot);
    transferBatchIDs_.reserve(transferBatchIDs_.size() + ids.size());
    for (const QUuid& id : std::as_const(ids))
        transferBatchIDs_.insert(id, batchID);
    // With a window of 64, a backup of 64 items is recorded whole and one of 65 is windowed.
    const bool windowed = purpose == Purpose::saveBackup && saveBackupJournalWindow_ > 0 &&
                          items.size() > saveBackupJournalWindow_;
    if (windowed) {
        // Keeps what later parts of the batch need to be recorded as the first part is: the same
        // requests, storages, identity and profile, taken now rather than from a later session.
        // The last value is the number of items recorded at the start, two windows' worth.
        auto window = std::make_shared<JournalWindow>(JournalWindow{batchID,
                                                                    ids,
                                                                    {},
                                                                    requests,
                                                                    snapshot.storages,
                                                                    identity,
                                                                    snapshot.profile,
                                                                    2 * saveBackupJournalWindow_});
        // With a window of 64 the start value is 128. A batch of 1000 records its first 128 items
        // now, while a batch of 100 is cut to 100 so that the count never passes the end of the
        // list.
        window->recorded = std::min(window->recorded, ids.size());
        window->positions = std::move(batch.positions);
        journalWindows_.insert(batchID, window);
        // Shortens only the list meant for the journal; the queue already holds every item. Items
        // are cut from the end, so an index into this list still fits the full list of requests
        // used below.
        items.resize(window->recorded);
    }
    bool recorded = false;
    try {
        // A large batch's journal requests are made on the journal's own thread: it reads only
        // these shared lists.
        TransferJournalStore::NewBatch batch{std::move(items),
                                             [requests, storages = snapshot.storages](qsizetype index) {
                                                 return journalRequest(requests.at(index), storages);
                                             }};
        recorded = transferJournalStore_.recordBatch(std::move(batch), batchID, identity, snapshot.profile);
    } catch (const std::exception&) {
        // A path the journal cannot hold: the same refusal as a failed write.
    }
    setTransferQueuePresented(true);

    if (recorded)
        return ids;
    // The batch is recorded whole or not at all: no record of it can come back after a restart.
    // Retryable items kept from earlier runs keep their requests.
    journalWindows_.remove(batchID);
    refuseJournalBatch(ids);
    return {};
}

// Starts a run and returns the generation to hand to finishTransfer later. A caller that already
// owns an operation passes its token; otherwise a new operation is begun. When there is no token,
// or it is not the owner, nothing has been changed yet and the result is empty.
std::optional<quint64> TransferEngine::beginTransfer(OperationKind kind,
                                                     std::optional<OperationToken> existingToken) {
    const std::optional<OperationToken> token = existingToken ? existingToken : model_.beginOperation(kind);
    if (!token || !model_.ownsOperation(*token))
        return std::nullopt;
    // A watchdog left from an earlier cancellation must not cut off the run that starts here.
    stopCancelWatchdog();
    // From here on, callbacks of earlier runs are stale: a handler made under generation 7 is
    // ignored once this is 8. progressHandler copies the current value, so handlers for this run
    // have to be made after this call.
    ++transferGeneration_;
    setTransferSummaryExpanded(true);
    setTransferring(true);
    model_.setErrorMessage(std::nullopt);
    return transferGeneration_;
}

void TransferEngine::markQueueItem(const QUuid& id, State state, std::optional<QString> error,
                                   bool resetProgress, std::optional<Verification> verification) {
    markQueueItems({id}, state, error, resetProgress, verification);
}

// Passes no language forms. markItems then keeps the forms an item has only if its error text
// stays the same, and clears them otherwise.
void TransferEngine::markQueueItems(const QList<QUuid>& ids, State state, const std::optional<QString>& error,
                                    bool resetProgress, std::optional<Verification> verification) {
    markItems(ids, state, error, std::nullopt, resetProgress, verification);
}

void TransferEngine::markQueueItem(const QUuid& id, State state, const ReasonText& error, bool resetProgress,
                                   std::optional<Verification> verification) {
    markQueueItems({id}, state, error, resetProgress, verification);
}

void TransferEngine::markQueueItems(const QList<QUuid>& ids, State state, const ReasonText& error,
                                    bool resetProgress, std::optional<Verification> verification) {
    markItems(ids, state, error.text, error.languages, resetProgress, verification);
}

// The one place where marks are applied. It changes the stored items, announces the queue, adds
// history entries for items that newly reached a final state, and writes the changed items to the
// journal. Unknown ids are passed over. A failed journal write raises a warning but does not take
// the mark back.
void TransferEngine::markItems(const QList<QUuid>& ids, State state, const std::optional<QString>& error,
                               const std::optional<TextInLanguages>& languages, bool resetProgress,
                               std::optional<Verification> verification) {
    // An item run again belongs to the run that retries it, no longer to an earlier batch.
    if (state == State::waiting && !carriedOver_.isEmpty())
        for (const QUuid& id : ids)
            carriedOver_.remove(id);
    if (ids.isEmpty())
        return;
    // Copies of the changed items together with the states they had before, in the same order. The
    // history step below compares the two lists by index.
    QList<TransferQueueItem> updated;
    QList<State> previousStates;
    // In place and found by id: a mark of one item in a long queue touches no other item.
    transferQueueStore_.changeItems(ids, [&](TransferQueueItem& item) {
        previousStates.append(item.state);
        item.state = state;
        // The forms in every language belong to their text.
        if (languages)
            item.errorInLanguages = *languages;
        else if (item.error != error)
            item.errorInLanguages.clear();
        item.error = error;
        if (verification)
            item.verification = *verification;
        // A reset takes precedence over the state's own handling. The total is read from the
        // request again, because reports may have changed it during the run; a folder download
        // goes back to 0. Without a request the total is 0 too.
        if (resetProgress) {
            item.completed = 0;
            const auto request = transferRequests_.constFind(item.id);
            item.total = request != transferRequests_.cend() ? expectedTotal(*request) : 0;
            clearRate(item);
        } else if (state == State::transferring) {
            // A fresh start of the transfer measures its rate anew, but the bytes counted so far
            // stay unless a reset was asked for.
            clearRate(item);
        } else if (state == State::completed && item.total != 0) {
            // Closes the gap left by throttled reports: an item last reported at 90 of 100 bytes
            // ends at 100. With a total of 0 the count stays as it was.
            item.completed = item.total;
            item.estimatedSecondsRemaining.reset();
        }
        // Going back to waiting forgets the recorded outcome, so a retry can be recorded again. An
        // item that fails, waits and fails again gets two history entries; one marked failed twice
        // in a row gets one.
        if (state == State::waiting)
            recordedTransferStates_.remove(item.id);
        updated.append(item);
        return true;
    });
    // None of the ids was in the queue, so there is nothing to announce or write.
    if (updated.isEmpty())
        return;
    queueChanged();

    QList<TransferHistoryEntry> history;
    for (qsizetype index = 0; index < updated.size(); ++index) {
        const TransferQueueItem& item = updated.at(index);
        // Two checks guard against duplicates: the state must really have changed, and the same
        // outcome must not already be recorded since the item last waited. The second matters when
        // an item leaves a final state and returns to it without waiting in between.
        const auto recorded = recordedTransferStates_.constFind(item.id);
        if (state != previousStates.at(index) && TransferQueueItem::isFinal(state) &&
            (recorded == recordedTransferStates_.cend() || *recorded != state)) {
            history.append(historyEntry(item));
            recordedTransferStates_.insert(item.id, state);
        }
    }
    if (!history.isEmpty())
        transferHistoryStore_.recordBatch(std::move(history));
    // This write carries their progress too.
    for (const TransferQueueItem& item : std::as_const(updated))
        unjournalledProgress_.remove(item.id);
    if (!updateJournalRecords(journalledItems(updated)))
        model_.presentJournalPersistenceWarning();
}

TransferHistoryEntry TransferEngine::historyEntry(const TransferQueueItem& item) const {
    TransferHistoryEntry entry;
    entry.id = QUuid::createUuid();
    // Links the entry to the queue item, while the entry has an id of its own: an item that was
    // retried can have several entries.
    entry.transferID = item.id;
    entry.recordedAt = now();
    entry.name = item.name;
    entry.direction = item.direction == MTPTransferProgress::Direction::upload
                          ? TransferHistoryEntry::Direction::upload
                          : TransferHistoryEntry::Direction::download;
    entry.purpose = item.purpose;
    entry.completedBytes = item.completed;
    entry.expectedBytes = item.total;
    entry.outcome = historyOutcome(item.state);
    entry.verification = historyVerification(item.verification);
    entry.detail = safeTransferHistoryDetail(item);
    return entry;
}

// Ends a run unless it is stale. A generation or token that is passed must still be the current
// one; one left out is not checked. The model's operation is not released here, only the engine's
// own run state is reset.
void TransferEngine::finishTransfer(std::optional<quint64> generation, std::exception_ptr error,
                                    std::optional<OperationToken> token) {
    if (generation && *generation != transferGeneration_)
        return;
    if (token && model_.operationToken() != token)
        return;
    stopCancelWatchdog();
    // The summary stays open while something needs attention, which includes failed or interrupted
    // items kept from earlier runs.
    setTransferSummaryExpanded(error || failedTransferCount() + interruptedTransferCount() > 0);
    setTransferring(false);
    setManagedTranslationRunning(false);
    if (error) {
        logFailure(error, QStringLiteral("transfer.failed"));
        model_.setErrorMessage(failureReason(error));
    }
}

void TransferEngine::showQueueCompletionNotice(const QString& successKey) {
    showQueueCompletionNotice([&successKey] { return localized(successKey); });
}

// Success is announced only when no failed or interrupted item is left in the whole queue. With 5
// completed, 2 skipped, 1 failed and 1 interrupted item, the notice is a failure that reports 7
// completed and 2 needing attention.
void TransferEngine::showQueueCompletionNotice(const std::function<QString()>& writeSuccess) {
    const int attention = failedTransferCount() + interruptedTransferCount();
    if (attention == 0) {
        model_.showNotice(ReasonText::of(writeSuccess), NoticeKind::success);
        return;
    }
    const int completed = completedTransferCount();
    model_.showNotice(ReasonText::of([&] { return attentionNotice(completed, attention); }),
                      NoticeKind::failure);
}

QString TransferEngine::attentionNotice(int completed, int attention) {
    // A text takes one count's forms: the two counts are two texts.
    return localizedCount("%Ln completed, %1", completed)
        .arg(localizedCount("%Ln need attention", attention));
}

// Ends every item that is not final yet, across the whole queue, and leaves finished ones as they
// are. The ids are collected before anything is marked, so the walk does not run over items while
// they change. Byte counts are kept, since no reset is asked for.
void TransferEngine::endActiveItems(State state, const std::optional<ReasonText>& error,
                                    Verification verification) {
    QList<QUuid> active;
    for (const TransferQueueItem& item : transferQueue())
        if (!item.isFinal())
            active.append(item.id);
    if (error)
        markQueueItems(active, state, *error, false, verification);
    else
        markQueueItems(active, state, std::nullopt, false, verification);
}

void TransferEngine::cancelPendingQueueItems() {
    endActiveItems(State::cancelled, std::nullopt, Verification::notVerified);
}

void TransferEngine::interruptPendingQueueItems(const QString& reason) {
    interruptPendingQueueItems(ReasonText{reason, {}});
}

// The verification becomes unknownOutcome rather than notVerified, because an open item may
// already have reached the device in part.
void TransferEngine::interruptPendingQueueItems(const ReasonText& reason) {
    endActiveItems(State::interrupted, reason, Verification::unknownOutcome);
}

// Does nothing when the session has changed or another operation has taken over, so a late failure
// cannot end work it does not belong to.
void TransferEngine::finishOperation(std::exception_ptr error, SessionLease lease, OperationToken token) {
    if (!isCurrent(lease) || !model_.ownsOperation(token))
        return;
    logFailure(error, QStringLiteral("operation.failed"));
    model_.finishOperation(token, std::nullopt);
    model_.setErrorMessage(failureReason(error));
    // Runs on by itself; the controller checks the lease again after asking the session.
    model_.sessionController().disconnectIfUnhealthy(lease);
}

// --- Progress ---

MTPDeviceSession::ProgressCallback TransferEngine::progressHandler(SessionLease lease,
                                                                   std::optional<QUuid> queueID) {
    // One mailbox for each callback, shared with the deliveries it posts, so it lives on until the
    // last of them has run even if the callback is gone.
    auto mailbox = std::make_shared<ProgressMailbox>();
    mailbox->lease = lease;
    mailbox->generation = transferGeneration_;
    mailbox->queueID = queueID;
    mailbox->interval = progressInterval_;
    QPointer<TransferEngine> self(this);
    return [self, mailbox](const MTPTransferProgress& report) {
        // Stays empty when nothing is to be posted: either a delivery is already planned, or the
        // report came too soon and its phase is unchanged.
        std::optional<std::chrono::steady_clock::duration> delay;
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->latest = report;
            if (!mailbox->posted) {
                const auto now = std::chrono::steady_clock::now();
                const bool phaseChanged = report.phase != mailbox->lastPhase;
                // Say the interval is 100 ms and the last post was at 0. A report at 30 in the
                // same phase is only stored. One at 40 with a new phase plans a delivery in 60 ms,
                // and one at 70 replaces its content, so at 100 the report from 70 arrives. The
                // first report is posted at once.
                if (!mailbox->lastPost || now - *mailbox->lastPost >= mailbox->interval)
                    delay = std::chrono::steady_clock::duration::zero();
                else if (phaseChanged)
                    // Held until the interval is over, then delivered as the newest report: a tree of
                    // small files changes phase twice per file, and the panel needs only the last.
                    delay = *mailbox->lastPost + mailbox->interval - now;
                if (delay) {
                    mailbox->posted = true;
                    // Uses the planned time, not the current one, so a held delivery counts as the
                    // start of the next interval.
                    mailbox->lastPost = now + *delay;
                    mailbox->lastPhase = report.phase;
                }
            }
        }
        if (!delay)
            return;
        // The application object outlives every engine; the engine itself is checked on arrival.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*delay);
        // The callback may run on a transfer thread, so the call is queued to the application
        // object's thread and any timer is started there, where an event loop serves it. The wait
        // was rounded up to whole milliseconds, so a short rest does not become 0 and fire early.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, mailbox, wait] {
                if (wait.count() <= 0)
                    deliverProgress(self, mailbox);
                else
                    QTimer::singleShot(wait, QCoreApplication::instance(),
                                       [self, mailbox] { deliverProgress(self, mailbox); });
            },
            Qt::QueuedConnection);
    };
}

void TransferEngine::deliverProgress(QPointer<TransferEngine> self,
                                     std::shared_ptr<ProgressMailbox> mailbox) {
    std::optional<MTPTransferProgress> report;
    {
        // The report is taken out under the lock, but applied after it is released, so the
        // transfer thread does not wait for queue and journal work. The flag is cleared before the
        // stale checks, so a dropped delivery does not block later ones.
        std::lock_guard lock(mailbox->mutex);
        report = std::move(mailbox->latest);
        mailbox->latest.reset();
        mailbox->posted = false;
    }
    if (!self || !report || !mailbox->queueID || !self->isCurrent(mailbox->lease) ||
        self->transferGeneration_ != mailbox->generation)
        return;
    self->updateQueueProgress(*mailbox->queueID, *report);
}

// Goes round the mailbox: no lease or generation check and no throttling. The caller vouches that
// the report belongs to the current run.
void TransferEngine::applyProgress(const QUuid& id, const MTPTransferProgress& report) {
    updateQueueProgress(id, report);
}

void TransferEngine::updateQueueProgress(const QUuid& id, const MTPTransferProgress& report) {
    // In place: a report for one item in a long queue copies no other item.
    QDateTime at;
    // The time is set only when the report was applied. It stays invalid for an unknown id or a
    // final item, and the check below then ends the call, so a late report cannot change a
    // finished item or announce anything.
    transferQueueStore_.changeItem(id, [&](TransferQueueItem& item) {
        if (item.isFinal())
            return false;
        at = now();
        item.updateProgress(report, at);
        return true;
    });
    if (!at.isValid())
        return;
    queueChanged();
    emit progressApplied(id);

    // One write per interval carries the progress of every item that moved since the last one.
    unjournalledProgress_.insert(id);
    // The first report is written at once, as no time is stored yet. With an interval of 1000 ms,
    // say, reports at 200 and 700 after a write are only remembered, and one at 1000 writes the
    // items of all three.
    if (lastJournalProgressAt_.isValid() &&
        lastJournalProgressAt_.msecsTo(at) < journalProgressInterval.count())
        return;
    lastJournalProgressAt_ = at;
    // The queue is walked only here, once per write. Items that ended in the meantime are left
    // out: markItems has already written them with their final state.
    QList<TransferQueueItem> progressed;
    for (const TransferQueueItem& item : transferQueue())
        if (unjournalledProgress_.contains(item.id) && !item.isFinal())
            progressed.append(item);
    unjournalledProgress_.clear();
    if (!updateJournalRecords(journalledItems(progressed)))
        model_.presentJournalPersistenceWarning();
}

// --- Stale handles and cancellation outcome ---

QCoro::Task<void> TransferEngine::recoverAfterStaleTransferHandle(QUuid queueID, SessionLease lease) {
    // The engine may be destroyed while this coroutine is suspended, so members are reached after
    // the await only through this checked pointer.
    QPointer<TransferEngine> self(this);
    if (!isCurrent(lease))
        co_return;
    // Ends all open items, not just the one whose handle was rejected, since the others may refer
    // to handles that are stale too.
    interruptPendingQueueItems(ReasonText::of([] {
        return localized(
            "The queue stopped after a stale device handle. Inspect the destination before retrying.");
    }));
    // The request was built around the rejected handle, so it is dropped and cannot be used for a
    // retry as it stands.
    transferRequests_.remove(queueID);
    model_.presentReliabilityWarning(ReliabilityWarning::inEveryLanguage([] {
        return ReliabilityWarning::make(
            ReliabilityWarning::Kind::stalePath, localized("Transfer destination handle expired"),
            localized("The device rejected an old object or parent handle. Kestrune stopped the queue before "
                      "another item could use it."),
            localized("Kestrune will refresh storage and resolve the saved path by names. Review the "
                      "recovered folder before retrying."));
    }));
    // A local copy keeps the function alive even if the engine and its member go away during the
    // await.
    if (RestoreJournalRequests restore = restoreJournalRequests_) {
        try {
            auto restoring = restore(lease);
            co_await std::move(restoring);
        } catch (...) {
            // The restoration reports its own refusals as warnings.
        }
    }
    // Both may have changed during the restoration. The reload is asked for last, so the browser
    // is read after the saved paths were dealt with.
    if (!self || !self->isCurrent(lease))
        co_return;
    emit self->browserReloadRequested();
}

void TransferEngine::terminalizeCancelledCurrentItem(const QUuid& id) {
    const TransferQueueItem* item = queueItem(id);
    if (!item)
        return;
    // Untouched means no bytes were counted and the item was not being finalized or cancelled. An
    // item at 0 bytes that is still transferring ends as cancelled; the same item already draining
    // ends as interrupted, because the device may have acted on it.
    const bool untouched = item->completed == 0 && item->state != State::finalizing &&
                           item->state != State::cancelRequested && item->state != State::draining;
    if (untouched) {
        markQueueItem(id, State::cancelled, std::nullopt, false, Verification::notVerified);
        return;
    }
    markQueueItem(id, State::interrupted, ReasonText::of([] {
                      return localized("Cancellation occurred after the transfer started. Inspect the "
                                       "destination before retrying.");
                  }),
                  false, Verification::unknownOutcome);
}

// --- Cancellation and dismissal ---

namespace {

// The link activity of the session the watchdog would close; 0 without one.
quint64 linkActivity(AppModel& model) {
    // The watchdog only compares two readings for equality. Without a session both are 0, which
    // counts as no answer, so it fires after its first period.
    DeviceSessionController& controller = model.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    const std::shared_ptr<DeviceSessionBoundary> session = lease ? controller.session(*lease) : nullptr;
    return session ? session->linkActivity() : 0;
}

} // namespace

void TransferEngine::cancelTransfer() {
    if (!isTransferring_ || !model_.hasOperationTask())
        return;
    // Before the stop reaches the device: its answers to it count from here.
    const quint64 activity = linkActivity(model_);
    // Returns ids rather than items, as the marks that follow change the queue.
    const auto idsIn = [this](std::initializer_list<State> states) {
        QList<QUuid> ids;
        for (const TransferQueueItem& item : transferQueue())
            if (std::find(states.begin(), states.end(), item.state) != states.end())
                ids.append(item.id);
        return ids;
    };
    // The item shows the request before the task is told to stop, and draining afterwards. The
    // second lookup reads the queue again, so an item that ended during the stop is not pulled
    // back to draining. Waiting items are not marked here.
    markQueueItems(idsIn({State::transferring, State::finalizing}), State::cancelRequested);
    model_.cancelOperationTask();
    markQueueItems(idsIn({State::cancelRequested}), State::draining);

    // A second cancellation replaces the first watchdog, so its waiting time starts over.
    stopCancelWatchdog();
    auto flow = std::make_shared<WatchdogFlow>();
    cancelWatchdog_ = flow;
    // Runs on by itself and holds the engine weakly.
    watchCancellation(this, pause_, transferGeneration_, activity, flow->stop.get_token());
}

// Waits in periods and cuts the session when the device goes silent or takes too long. Taking a 3
// s period and a 9 s limit as an example: activity of 10, 14, 14 goes on after the first period
// and fires at 6 s, while 10, 12, 15, 19 fires at 9 s although the device kept answering. The
// arguments are taken by value because the coroutine outlives the call.
QCoro::Task<void> TransferEngine::watchCancellation(QPointer<TransferEngine> self, Pause pause,
                                                    quint64 generation, quint64 activity,
                                                    std::stop_token token) {
    for (std::chrono::milliseconds waited{0};;) {
        try {
            auto waiting = pause(cancelWatchdogDelay, token);
            co_await std::move(waiting);
        } catch (...) {
            // A pause that throws, for instance because it was stopped, ends the watch without
            // firing.
            co_return;
        }
        waited += cancelWatchdogDelay;
        // The weak pointer is tested first, since the later checks read the engine. A run that
        // ended or was replaced during the pause must not lose its session to this watch.
        if (!self || token.stop_requested() || !self->isTransferring_ ||
            self->transferGeneration_ != generation)
            co_return;
        // A whole period without an answer, or the device answering for too long: cut it.
        const quint64 now = linkActivity(self->model_);
        if (now == activity || waited >= cancelWatchdogLimit)
            break;
        // The next period is measured from the latest answer, so each period needs new activity of
        // its own.
        activity = now;
    }
    // Cleared before firing, so anything the firing sets off that calls stopCancelWatchdog finds
    // no watch to stop.
    self->cancelWatchdog_.reset();
    self->fireCancelWatchdog();
}

void TransferEngine::fireCancelWatchdog() {
    DeviceSessionController& controller = model_.sessionController();
    // The lease is captured before the abort and compared again at the end, so that only the
    // session that was aborted gets disconnected.
    const std::optional<SessionLease> lease = controller.capturedLease();
    const std::shared_ptr<DeviceSessionBoundary> session = lease ? controller.session(*lease) : nullptr;
    // The transaction that waits for the device fails at once; the session's queue is not waited for.
    if (session)
        session->abort();

    // Items still waiting had not been started, so they are plainly cancelled. For started ones
    // the result on the device is unknown, so they become interrupted and ask for an inspection.
    QList<QUuid> waiting;
    QList<QUuid> started;
    for (const TransferQueueItem& item : transferQueue())
        if (!item.isFinal())
            (item.state == State::waiting ? waiting : started).append(item.id);
    markQueueItems(waiting, State::cancelled, std::nullopt, false, Verification::notVerified);
    markQueueItems(started, State::interrupted, ReasonText::of([] {
                       return localized(
                           "Cancellation timed out. Kestrune closed the USB session; inspect the "
                           "destination before retrying.");
                   }),
                   false, Verification::unknownOutcome);
    model_.presentReliabilityWarning(ReliabilityWarning::inEveryLanguage([] {
        return ReliabilityWarning::make(
            ReliabilityWarning::Kind::cancelRecovery, localized("Transfer stopped by recovery watchdog"),
            localized("The device did not finish cancellation within 3 seconds, so Kestrune closed the USB "
                      "session."),
            localized("Reconnect the device, inspect the destination, then retry. A new transfer will not "
                      "overlap the old transaction."));
    }));
    // Disconnecting comes after the marks. Were it first and led to invalidateConnection, the open
    // items would all be interrupted with the connection text instead. A session that replaced the
    // aborted one is left alone.
    if (session && isCurrent(*lease))
        controller.disconnect(true);
}

// May be called at any time, also with no watch running. The stop has to be requested before the
// flow is released, as the task does not notice the release itself.
void TransferEngine::stopCancelWatchdog() {
    if (cancelWatchdog_) {
        cancelWatchdog_->stop.request_stop();
        cancelWatchdog_.reset();
    }
}

// Refused while a run is active, as the run still needs its items and requests.
void TransferEngine::dismissTransferQueue() {
    if (isTransferring_)
        return;
    QList<QUuid> ids;
    for (const TransferQueueItem& item : transferQueue())
        ids.append(item.id);
    TransferJournalStore& journal = transferJournalStore_;
    // The journal is cleared first. If that fails, the queue stays as it is, so items do not
    // vanish from view and then come back from the journal after a restart.
    if (!journal.dismissRecovery(ids)) {
        // A file refused at start is named with what is wrong with it, as when it refused a transfer:
        // the reader's own error speaks a decoder's terms or the schema's fixed English text.
        const ReasonText description = ReasonText::of([&journal] {
            return journal.loadFailure()
                       ? TransferJournalUnavailable(journal.loadFailure(), journal.filePath())
                             .refusedFileDescription()
                       : journal.persistenceErrorDescription();
        });
        // A refusal without any description clears the error message instead of showing an empty
        // one.
        if (description.text.isEmpty())
            model_.setErrorMessage(std::nullopt);
        else
            model_.setErrorMessage(description);
        return;
    }
    setTransferQueue({});
    // Everything keyed by the dismissed items goes with them, so the next batch starts with no
    // requests, windows or carried-over marks.
    transferRequests_.clear();
    journalWindows_.clear();
    transferBatchIDs_.clear();
    carriedOver_.clear();
    setTransferSummaryExpanded(false);
    setTransferQueuePresented(false);
}

// Ends a run from outside. Moving the generation on makes its late reports and its own
// finishTransfer stale: a run begun as 4 is ignored once this is 5. That is why the transferring
// flags are reset here rather than left to the run.
void TransferEngine::invalidateConnection() {
    stopCancelWatchdog();
    ++transferGeneration_;
    model_.cancelOperationTask();
    // The run is over now: its driver's own end is stale and will not say so.
    setTransferring(false);
    setManagedTranslationRunning(false);
    // Only open items are interrupted. When all are final already, the queue and its messages stay
    // as they are.
    const bool anyActive = std::any_of(transferQueue().cbegin(), transferQueue().cend(),
                                       [](const TransferQueueItem& item) { return !item.isFinal(); });
    if (anyActive)
        interruptPendingQueueItems(ReasonText::of([] {
            return localized(
                "Connection lost. Retry starts from the beginning; byte-range resume is not available.");
        }));
}

} // namespace kestrune
