// The engine's journal of its queue: a batch's records, handed over whole or a window ahead of
// the run, the items the journal refused, and the waits for a record to be in the file.

#include "base/localization.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "transfer_engine/journal_request_mapping.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"

#include <QPointer>
#include <algorithm>
#include <coroutine>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;

} // namespace

// Goes from the item to its batch and from the batch to its window. The result is null for an item
// without a batch id and also for a batch that has no window, since QHash::value gives an empty
// pointer for a key it does not hold. Callers must check it.
std::shared_ptr<TransferEngine::JournalWindow> TransferEngine::journalWindowOf(const QUuid& id) const {
    if (journalWindows_.isEmpty())
        return nullptr;
    const auto batch = transferBatchIDs_.constFind(id);
    return batch == transferBatchIDs_.cend() ? nullptr : journalWindows_.value(*batch);
}

bool TransferEngine::isUnjournalled(const QUuid& id) const {
    const std::shared_ptr<JournalWindow> window = journalWindowOf(id);
    // Positions count from 0 and `recorded` is the first one not yet handed over: with `recorded`
    // at 128, position 127 is journalled and 128 is not. An item without a window is never
    // unjournalled here.
    return window && window->positions.value(id, 0) >= window->recorded;
}

bool TransferEngine::journalAhead(const QUuid& id) {
    const std::shared_ptr<JournalWindow> window = journalWindowOf(id);
    if (!window || window->recorded >= window->ids.size())
        return true;
    const qsizetype at = window->positions.value(id, 0);
    // With a window of 64 and 128 records handed over, the item at 63 still has 65 ahead and
    // returns here. The item at 64 has exactly 64, so positions 128 to 191 are handed over, fewer
    // if the batch ends sooner.
    if (window->recorded - at > saveBackupJournalWindow_)
        return true;
    return recordJournalWindow(*window, std::min(window->ids.size(), at + 2 * saveBackupJournalWindow_));
}

// Hands over the half-open range from `window.recorded` to `end`. A range already covered, or one
// whose items have all left the queue, counts as success without a write.
bool TransferEngine::recordJournalWindow(JournalWindow& window, qsizetype end) {
    QList<TransferQueueItem> items;
    QList<qsizetype> positions;
    for (qsizetype index = window.recorded; index < end; ++index) {
        if (const TransferQueueItem* item = queueItem(window.ids.at(index))) {
            items.append(*item);
            // Items gone from the queue leave gaps, so an item's index in the new batch can differ
            // from its place in the window. If 129 is missing from 128 to 130, the positions are
            // 128 and 130, and index 1 must lead to request 130.
            positions.append(index);
        }
    }
    // Moved on before the write and whatever its outcome, so a refused stretch is not offered
    // again by the next call. From here isUnjournalled is false for these items even if the
    // journal refuses them.
    window.recorded = std::max(window.recorded, end);
    if (items.isEmpty())
        return true;
    // The ids are taken now because `items` is moved into the batch below, and a refusal still
    // needs to name them.
    QList<QUuid> handed;
    for (const TransferQueueItem& item : std::as_const(items))
        handed.append(item.id);
    bool recorded = false;
    try {
        // The callback owns copies of the requests, storages and positions, so it does not depend
        // on the window staying alive or unchanged for as long as the journal keeps it.
        TransferJournalStore::NewBatch batch{
            std::move(items),
            [requests = window.requests, storages = window.storages, positions](qsizetype index) {
                return journalRequest(requests.at(positions.at(index)), storages);
            }};
        recorded = transferJournalStore_.recordBatch(std::move(batch), window.batchID, window.deviceIdentity,
                                                     window.profile);
    } catch (const std::exception&) {
        // A path the journal cannot hold: refused as a failed write is.
    }
    if (!recorded)
        refuseJournalBatch(handed);
    return recorded;
}

QList<TransferQueueItem> TransferEngine::journalledItems(const QList<TransferQueueItem>& items) {
    if (journalWindows_.isEmpty())
        return items;
    for (const TransferQueueItem& item : items) {
        // The first such item ends the search. With 128 handed over and a failure at 130,
        // positions 128 to 130 are recorded; interrupted items from 131 on stay unjournalled and
        // are left out of the returned list.
        if ((item.state == State::failed || item.state == State::interrupted) && isUnjournalled(item.id)) {
            const std::shared_ptr<JournalWindow> window = journalWindowOf(item.id);
            recordJournalWindow(*window, window->positions.value(item.id) + 1);
            break;
        }
    }
    QList<TransferQueueItem> journalled;
    journalled.reserve(items.size());
    for (const TransferQueueItem& item : items)
        if (!isUnjournalled(item.id))
            journalled.append(item);
    return journalled;
}

bool TransferEngine::updateJournalRecords(const QList<TransferQueueItem>& items) {
    if (items.isEmpty())
        return true;
    // A degraded journal is not touched at all, and the caller learns that nothing was written.
    if (transferJournalStore_.isDegraded())
        return false;
    QList<TransferQueueItem> present;
    QList<TransferQueueItem> trimmed;
    for (const TransferQueueItem& item : items) {
        if (transferJournalStore_.findRecord(item.id))
            present.append(item);
        else if (!item.isFinal() || item.state == State::failed || item.state == State::interrupted)
            trimmed.append(item);
        // A finished item whose record was trimmed leaves nothing to recover: it needs none.
    }
    bool written = present.isEmpty() || transferJournalStore_.updateItems(present);
    if (!trimmed.isEmpty())
        written = recordJournalRecordsAgain(trimmed) && written;
    return written;
}

bool TransferEngine::recordJournalRecordsAgain(const QList<TransferQueueItem>& items) {
    // By batch, in the order met: each comes back with its own batch, so that the next start folds a
    // backup's saves into its one run again.
    QList<QUuid> batchOrder;
    QHash<QUuid, QList<TransferQueueItem>> byBatch;
    bool complete = true;
    for (const TransferQueueItem& item : items) {
        const auto batch = transferBatchIDs_.constFind(item.id);
        // A record is built from the item's request and filed under its batch, so an item lacking
        // either cannot come back. An item refused by refuseJournalBatch ends here, its request
        // having been removed. The others are still recorded, but the result is false.
        if (batch == transferBatchIDs_.cend() || !transferRequests_.contains(item.id)) {
            complete = false;
            continue;
        }
        if (!byBatch.contains(*batch))
            batchOrder.append(*batch);
        byBatch[*batch].append(item);
    }
    const DeviceSessionSnapshot& snapshot = model_.sessionController().snapshot();
    for (const QUuid& batchID : std::as_const(batchOrder)) {
        QList<TransferQueueItem> batchItems = byBatch.take(batchID);
        // The connected device is only the fallback: a window's own values or another record of
        // the batch replace these, since the snapshot may have changed since the batch was made.
        QString identity = deviceIdentity(snapshot);
        MTPDeviceProfile profile = snapshot.profile;
        QList<MTPStorage> storages = snapshot.storages;
        // The window kept identity, profile and storages together, so paths are mapped with the
        // storages that belong to that batch.
        if (const std::shared_ptr<JournalWindow> window = journalWindows_.value(batchID)) {
            identity = window->deviceIdentity;
            profile = window->profile;
            storages = window->storages;
        } else {
            // Another record of the batch still says which device it was recorded for.
            const QList<TransferJournalRecord>& records = transferJournalStore_.records();
            const auto sibling = std::find_if(records.cbegin(), records.cend(),
                                              [&](const auto& record) { return record.batchID == batchID; });
            if (sibling != records.cend()) {
                identity = sibling->deviceIdentity;
                // A stored profile value that no longer maps to a known profile leaves the
                // snapshot's in place. The storages come from the snapshot in this branch in any
                // case.
                profile = MTPDeviceProfile::fromRawValue(sibling->profile).value_or(profile);
            }
        }
        QList<TransferJournalRequest> requests;
        try {
            // All requests are made before the batch is handed over and before `batchItems` is
            // moved, so a path that throws stops this batch with none of it recorded, and the loop
            // goes on to the next batch.
            for (const TransferQueueItem& item : std::as_const(batchItems))
                requests.append(journalRequest(*transferRequests_.constFind(item.id), storages));
            TransferJournalStore::NewBatch batch{std::move(batchItems),
                                                 [requests](qsizetype index) { return requests.at(index); }};
            // recordBatch comes first in the condition: after one batch has failed, the later ones
            // are still written.
            complete =
                transferJournalStore_.recordBatch(std::move(batch), batchID, identity, profile) && complete;
        } catch (const std::exception&) {
            // A path the journal cannot hold, as when the batch was first recorded.
            complete = false;
        }
    }
    return complete;
}

// Drops the requests first, so nothing can be retried from them, then fails the items in one queue
// replacement and shows the reason as warning and error message. The items are changed directly
// instead of through markQueueItems, which would go on to update journal records these items do
// not have.
void TransferEngine::refuseJournalBatch(const QList<QUuid>& ids) {
    const QSet<QUuid> refused(ids.cbegin(), ids.cend());
    for (const QUuid& id : ids)
        transferRequests_.remove(id);
    const TransferJournalUnavailable unavailable(transferJournalStore_.loadFailure(),
                                                 transferJournalStore_.filePath());
    const ReasonText reason = ReasonText::of([&unavailable] { return unavailable.errorDescription(); });
    const QString& message = reason.text;
    // Works on a copy, because the store's list is const here and setTransferQueue replaces it as
    // a whole.
    QList<TransferQueueItem> items = transferQueue();
    for (TransferQueueItem& item : items) {
        if (!refused.contains(item.id))
            continue;
        item.state = State::failed;
        item.error = message;
        item.errorInLanguages = reason.languages;
        item.verification = Verification::notVerified;
    }
    setTransferQueue(std::move(items));
    model_.presentReliabilityWarning(ReliabilityWarning::inEveryLanguage([&unavailable] {
        return ReliabilityWarning::make(ReliabilityWarning::Kind::cancelRecovery,
                                        localized("Transfer journal unavailable"),
                                        unavailable.errorDescription(), unavailable.solution());
    }));
    model_.setErrorMessage(reason);
}

bool TransferEngine::refuseUnrecordedItems() {
    QList<QUuid> refused;
    // recordWritten has three answers: true, false, or empty while the outcome is open. An empty
    // optional does not equal false, so items whose write is still pending are left alone, as are
    // items no longer waiting.
    for (const TransferQueueItem& item : transferQueue())
        if (item.state == State::waiting && transferJournalStore_.recordWritten(item.id) == false)
            refused.append(item.id);
    if (refused.isEmpty())
        return false;
    // Called after the loop, since it replaces the queue the loop was reading.
    refuseJournalBatch(refused);
    return true;
}

void TransferEngine::journalWriteFailed() {
    // A batch that never reached the file is refused as a whole; any other lost write only
    // weakens recovery.
    if (!refuseUnrecordedItems())
        model_.presentJournalPersistenceWarning();
}

namespace {

// Waits on the main thread for the write that holds an item's record.
struct RecordWrite {
    TransferJournalStore* journal = nullptr;
    QUuid id;
    std::optional<bool> written;

    // An outcome already known is taken at once, and the coroutine does not suspend.
    bool await_ready() {
        written = journal->recordWritten(id);
        return written.has_value();
    }
    void await_suspend(std::coroutine_handle<> flow) {
        // Capturing `this` is sound because the awaiter is a local of the suspended coroutine and
        // lives in its frame. `written` must be set before the resume, which reads it straight
        // away in await_resume.
        journal->whenRecordWritten(id, [this, flow](bool outcome) {
            written = outcome;
            flow.resume();
        });
    }
    bool await_resume() const { return written.value_or(false); }
};

} // namespace

QCoro::Task<bool> TransferEngine::journalRecordWritten(QUuid id) {
    // The engine may be destroyed during the wait, so after it members are reached only through
    // this guarded pointer. The id is a by-value parameter for the same reason: it has to outlive
    // the caller's own.
    QPointer<TransferEngine> self(this);
    RecordWrite waiting{&transferJournalStore_, id, std::nullopt};
    const bool written = co_await waiting;
    if (!written && self)
        self->refuseUnrecordedItems();
    co_return written;
}

} // namespace kestrune
