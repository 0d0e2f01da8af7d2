/*
 * Keeps the transfer journal in memory and saves it through a background writer. A change first
 * settles any batch still being built on another thread, then edits the records and submits a
 * snapshot; the sequence number that comes back, or 0 if the store is degraded, lets a caller wait
 * for the write or ask about it later. Records are shared with the writer by pointer, so the code
 * tracks which positions changed and whether the order did. At start-up, recovery folds unfinished
 * backup batches into one run each, marks transfers cut off by the restart as interrupted and
 * returns the queue to show.
 */
#include "transfers/transfer_journal_store.h"

#include "base/localization.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;

// Text that is no known state does not count as final, so orderAndTrim keeps such a record
// whatever its age.
bool isFinalText(const QString& state) {
    const auto parsed = TransferQueueItem::stateFromRawValue(state);
    return parsed && TransferQueueItem::isFinal(*parsed);
}

// Finished without anything left to recover.
bool isSettledText(const QString& state) {
    return state == QLatin1String("completed") || state == QLatin1String("skipped") ||
           state == QLatin1String("cancelled");
}

// What an item that was running when the application ended says after the restart.
ReasonText restartText(TransferQueueItem::Purpose purpose) {
    return ReasonText::of([purpose] {
        return purpose == TransferQueueItem::Purpose::dbiInstall
                   ? localized("Kestrune restarted during a DBI direct install. Inspect the console before "
                               "retrying.")
                   : localized("Kestrune restarted before this transfer reached a final result. Inspect the "
                               "destination before retrying.");
    });
}

// The final check comes first: a dismissal on a record that is still running, or whose state
// cannot be read, does not make it removable.
bool isRemovable(const TransferJournalRecord& record) {
    return isFinalText(record.state) &&
           (record.recoveryDismissedAt.has_value() || isSettledText(record.state));
}

} // namespace

TransferJournalStore::TransferJournalStore(StoreLocation location, QObject* parent)
    : TransferJournalStore(std::move(location), Environment{}, parent) {}

// The file takes writeFile from environment_, because the parameter has been moved from by then,
// and the writer takes the file. Members are initialised in the order of their declaration, so
// environment_ has to be declared before file_, and file_ before writer_.
TransferJournalStore::TransferJournalStore(StoreLocation location, Environment environment, QObject* parent)
    : QObject(parent)
    , environment_(std::move(environment))
    , file_(std::move(location),
            {QStringLiteral("transfer-journal"), PrivateJsonStore::UnreadableFile::protect,
             /*logsPermissionFailures=*/false, environment_.writeFile})
    , writer_(file_) {
    // Calling an empty std::function throws, and now() calls the clock without a check, so it has
    // to be set here.
    if (!environment_.clock)
        environment_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    // The assignment happens after decoding has succeeded. If decode throws, records_ is left as
    // it was and never holds half a journal.
    file_.load([this](const QByteArray& bytes) { records_ = TransferJournalFormat::decode(bytes); });
    // The sequence number of the ended write is not passed on: writeEnded asks the writer about
    // each sequence it still has on record.
    connect(&writer_, &PrivateJsonWriter::writeEnded, this,
            [this](quint64, bool succeeded) { writeEnded(succeeded); });
    // During a run items change many times a second; a write a quarter second apart carries them
    // all. Whoever waits for a record (an item about to start) is not kept waiting.
    writer_.setMinimumInterval(writeInterval, true);
}

StoreLocation TransferJournalStore::location(const AppConfiguration& configuration) {
    return StoreLocation::forLaunch(configuration, QStringLiteral("transfer-journal.json"),
                                    QStringLiteral("transfer-journal-v1.json"));
}

// The pointer leads into the list itself, so it holds until the records next change or a pending
// batch is settled. Copy what is needed for longer. An unknown id gives null.
const TransferJournalRecord* TransferJournalStore::findRecord(const QUuid& id) const {
    settle();
    const qsizetype position = positionOf(id);
    return position < 0 ? nullptr : &records_.at(position);
}

// The lookup is rebuilt when it is needed, not at each change. Code that adds, removes or moves
// records must set positionsStale_; an edit in place need not, as long as the id stays. If an id
// stands at 2 and at 5, 5 is inserted first and then overwritten by 2. The result is -1 for an
// unknown id.
qsizetype TransferJournalStore::positionOf(const QUuid& id) const {
    if (positionsStale_) {
        positions_.clear();
        positions_.reserve(records_.size());
        // From the back, so that the first record of an id is the one kept.
        for (qsizetype index = records_.size() - 1; index >= 0; --index)
            positions_.insert(records_.at(index).id, index);
        positionsStale_ = false;
    }
    return positions_.value(id, -1);
}

QDateTime TransferJournalStore::now() const {
    return environment_.clock();
}

// Hands the current records to the writer and returns the sequence of that write. A degraded store
// writes nothing and returns 0, which the callers take as a refusal.
quint64 TransferJournalStore::submit() {
    if (isDegraded())
        return 0;
    // The records that did not change stay the objects the writer already holds: handing over the
    // journal copies a pointer per record, whatever its length.
    if (orderChanged_ || shared_.size() != records_.size() || changedRecords_.size() > records_.size() / 4) {
        // Every record anew, without copying one here: the list is shared with the writer as it
        // stands (the next change here copies it once), and each record points into it.
        shared_ = TransferJournalFormat::SharedJournalRecords(
            std::make_shared<const QList<TransferJournalRecord>>(records_));
    } else {
        // Reached when the order is unchanged and at most a quarter of the records changed: of
        // 400, up to 100 are replaced one by one, while 101 cause a new list. With three records
        // the quarter rounds down to 0, so a single change already takes the other branch.
        for (const qsizetype index : std::as_const(changedRecords_))
            shared_.replace(index, std::make_shared<const TransferJournalRecord>(records_.at(index)));
    }
    // From here shared_ matches records_. Positions left in the set would be copied again for
    // nothing, or name other records after a later reordering.
    changedRecords_.clear();
    orderChanged_ = false;
    // The cache is the writer thread's: encoders run there one at a time.
    return writer_.submit([snapshot = shared_, cache = encodeCache_] { return cache->encode(snapshot); });
}

// Works on its argument alone, because it also runs on the thread that submitInBackground starts,
// while the main thread may still be reading records_.
void TransferJournalStore::orderAndTrim(QList<TransferJournalRecord>& records) {
    // Newest first, equal times in their order. The times are compared as numbers and a record is
    // moved at most once: sorting the records themselves would move each of them log n times.
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(records.size());
    for (qsizetype index = 0; index < records.size(); ++index)
        order.emplace_back(records.at(index).updatedAt.toMSecsSinceEpoch(), index);
    const auto newerFirst = [](const auto& a, const auto& b) { return a.first > b.first; };
    if (!std::is_sorted(order.cbegin(), order.cend(), newerFirst)) {
        std::stable_sort(order.begin(), order.end(), newerFirst);
        QList<TransferJournalRecord> sorted;
        sorted.reserve(records.size());
        // The indexes refer to the unsorted list, and each occurs once in the order, so no record
        // is read after it has been moved from.
        for (const auto& [time, index] : order)
            sorted.append(std::move(records[index]));
        records = std::move(sorted);
    }
    // The oldest removable records go first; unfinished and unacknowledged failures are never
    // dropped, even past the bound.
    qsizetype excess = records.size() - maximumRecords;
    if (excess > 0) {
        // Marking comes before removing, so the indexes stay right while the loop walks from the
        // oldest record to the newest. If the list is 3 over the bound but has just 2 removable
        // records, it ends up 1 over.
        QList<bool> dropped(records.size(), false);
        for (qsizetype i = records.size() - 1; i >= 0 && excess > 0; --i) {
            if (isRemovable(records.at(i))) {
                dropped[i] = true;
                --excess;
            }
        }
        // Counts along with removeIf, which has to ask about each record once and in list order
        // for the marks to match.
        qsizetype index = 0;
        records.removeIf([&](const TransferJournalRecord&) { return dropped.at(index++); });
    }
}

// For changes that can add, move or drop records. Both flags are set whether or not the trimming
// moves anything, so the next lookup is rebuilt and the writer gets the whole list.
quint64 TransferJournalStore::trimAndSubmit() {
    orderChanged_ = true;
    positionsStale_ = true;
    orderAndTrim(records_);
    return submit();
}

// Turns a submitted write into a yes or no by flushing the writer. A sequence of 0 was never
// submitted, so it is a no without a flush.
bool TransferJournalStore::waitFor(quint64 sequence) {
    if (sequence == 0)
        return false;
    // The caller hears of a failure from the answer; the signal is for the changes nobody waits for.
    waitingForAnswer_ = true;
    writer_.flush();
    waitingForAnswer_ = false;
    // An outcome that is still open after the flush counts as not written.
    return writer_.outcome(sequence).value_or(false);
}

// Forgets the ids whose records are now saved. recordWritten relies on this: it takes an id
// without a sequence as written.
void TransferJournalStore::writeEnded(bool succeeded) {
    if (succeeded) {
        // Every id whose change is older than this write is in the file now.
        for (auto it = recordSequences_.begin(); it != recordSequences_.end();)
            it = writer_.outcome(*it) == true ? recordSequences_.erase(it) : std::next(it);
        return;
    }
    // The signal is sent if the failure left the store degraded and nobody is waiting for the
    // answer. Once it has been sent, failureReported_ keeps further failures quiet.
    if (!isDegraded() || failureReported_ || waitingForAnswer_)
        return;
    failureReported_ = true;
    emit persistenceFailed();
}

// False means that the id's batch could not be built and its record will not arrive by a later
// write. True means that no write is outstanding for the id, which is also the answer for an id
// the store has not seen. Otherwise the writer's outcome is passed on, empty while it is
// undecided.
std::optional<bool> TransferJournalStore::recordWritten(const QUuid& id) const {
    if (unrecorded_.contains(id))
        return false;
    const auto found = recordSequences_.constFind(id);
    if (found == recordSequences_.cend())
        return true;
    return writer_.outcome(*found);
}

void TransferJournalStore::whenRecordWritten(const QUuid& id, std::function<void(bool)> done) {
    // Here the callback runs before this function returns, so a caller must be ready for it at
    // once.
    if (unrecorded_.contains(id)) {
        done(false);
        return;
    }
    const auto found = recordSequences_.constFind(id);
    // A write after a batch that could not be made covers its sequence without holding its
    // records: by then the batch is settled and its ids are known to be unrecorded.
    writer_.whenWritten(
        found == recordSequences_.cend() ? 0 : *found,
        [this, id, done = std::move(done)](bool written) { done(written && !unrecorded_.contains(id)); });
}

void TransferJournalStore::flush() {
    writer_.flush();
}

// Changes one record in memory and notes its position for the next submit, which is left to the
// caller so that many updates can share a write. The change must not touch the id, since the
// lookup is not rebuilt. A new updatedAt does not move the record either; the order is put right
// by the next orderAndTrim.
bool TransferJournalStore::updateRecord(const QUuid& id,
                                        const std::function<void(TransferJournalRecord&)>& change) {
    settle();
    const qsizetype position = positionOf(id);
    if (position < 0)
        return false;
    change(records_[position]);
    changedRecords_.insert(position);
    return true;
}

// Runs on the main thread for small batches and on a background thread for large ones, so it uses
// its arguments and no member of the store. The request function has already been called for each
// index by the check in recordBatch; it must give the same answer again, possibly on another
// thread.
void TransferJournalStore::appendRecords(QList<TransferJournalRecord>& records, const NewBatch& batch,
                                         const BatchStamp& stamp) {
    records.reserve(records.size() + batch.items.size());
    for (qsizetype index = 0; index < batch.items.size(); ++index) {
        const TransferQueueItem& item = batch.items.at(index);
        TransferJournalRecord& record = records.emplaceBack();
        record.id = item.id;
        record.batchID = stamp.batchID;
        record.deviceIdentity = stamp.deviceIdentity;
        record.profile = stamp.profile;
        record.request = batch.request(index);
        record.name = item.name;
        record.direction = directionRawValue(item.direction);
        record.purpose = TransferQueueItem::rawValue(item.purpose);
        record.completed = item.completed;
        record.total = item.total;
        record.state = TransferQueueItem::rawValue(item.state);
        record.error = item.error;
        record.errorInLanguages = item.errorInLanguages;
        record.verification = TransferQueueItem::rawValue(item.verification);
        record.updatedAt = stamp.recordedAt;
    }
}

bool TransferJournalStore::recordBatch(QList<NewRecord> records, const QUuid& batchID,
                                       const QString& deviceIdentity, MTPDeviceProfile profile) {
    NewBatch batch;
    // The items are copied out before the records move into the function below, which then owns
    // them for as long as the batch lives.
    batch.items.reserve(records.size());
    for (const NewRecord& added : std::as_const(records))
        batch.items.append(added.item);
    batch.request = [records = std::move(records)](qsizetype index) { return records.at(index).request; };
    return recordBatch(std::move(batch), batchID, deviceIdentity, profile);
}

bool TransferJournalStore::recordBatch(NewBatch batch, const QUuid& batchID, const QString& deviceIdentity,
                                       MTPDeviceProfile profile) {
    // A batch that is still being built would replace records_ when it is settled, and anything
    // added before that would be lost.
    settle();
    if (isDegraded())
        return false;
    // checkRepresentable throws for a path the journal cannot hold. Testing the whole batch before
    // the first change means that one bad path leaves no part of it behind.
    for (qsizetype index = 0; index < batch.items.size(); ++index)
        batch.request(index).checkRepresentable();
    QSet<QUuid> ids;
    ids.reserve(batch.items.size());
    for (const TransferQueueItem& item : std::as_const(batch.items))
        ids.insert(item.id);
    // An id refused because an earlier batch failed gets a new chance here; otherwise
    // recordWritten would go on answering false for it.
    for (const QUuid& id : std::as_const(ids))
        unrecorded_.remove(id);
    // All records of the batch get the same time, and the stable sort keeps equal times in place,
    // so the items stay in the order they were given.
    BatchStamp stamp{batchID, deviceIdentity, profile.rawValue(), now()};
    quint64 sequence = 0;
    // A batch of exactly this size already goes to the background; a smaller one is added right
    // here.
    if (batch.items.size() >= backgroundBatchSize) {
        sequence = submitInBackground(std::move(batch), ids, std::move(stamp));
    } else {
        // Recording an id again replaces its old record, so the new one does not stand beside it.
        records_.removeIf([&](const TransferJournalRecord& existing) { return ids.contains(existing.id); });
        appendRecords(records_, batch, stamp);
        sequence = trimAndSubmit();
    }
    // The sequence is remembered for each id, so that an item about to start can ask about its own
    // record.
    for (const QUuid& id : std::as_const(ids))
        recordSequences_.insert(id, sequence);
    emit recordsChanged();
    // True means handed to the writer, not saved. record() goes on to wait; other callers can use
    // recordWritten or whenRecordWritten.
    return sequence != 0;
}

// Builds the new journal on another thread and queues its write at once. One job serves two
// receivers: the writer gets a snapshot through the promise, and settle() later takes the finished
// list through the future of std::async. pending_ has to be empty on entry, which recordBatch
// ensures by settling first.
quint64 TransferJournalStore::submitInBackground(NewBatch batch, QSet<QUuid> ids, BatchStamp stamp) {
    std::promise<TransferJournalFormat::SharedJournalRecords> forWriter;
    std::shared_future<TransferJournalFormat::SharedJournalRecords> shared = forWriter.get_future().share();
    // Holds the records as they stand now (shared, not copied); nothing changes them until the
    // batch is settled.
    auto make = [records = records_, batch = std::move(batch), ids, stamp = std::move(stamp),
                 forWriter = std::move(forWriter)]() mutable {
        try {
            records.removeIf(
                [&](const TransferJournalRecord& existing) { return ids.contains(existing.id); });
            appendRecords(records, batch, stamp);
            orderAndTrim(records);
            // The writer gets records of its own, so that the first change on the main thread
            // copies the record it changes, not the whole journal.
            TransferJournalFormat::SharedJournalRecords snapshot(
                std::make_shared<const QList<TransferJournalRecord>>(records.cbegin(), records.cend()));
            // What the batch shares with the caller (its items, its requests) is let go here, so
            // that the caller's next change copies nothing.
            batch = {};
            // The encoder can start from here, without waiting until the main thread settles the
            // batch.
            forWriter.set_value(std::move(snapshot));
            return std::move(records);
        } catch (...) {
            batch = {};
            // The error has to reach both receivers: the promise passes it to the encoder, so that
            // the write fails, and the rethrow passes it to settle(), which then refuses the ids.
            forWriter.set_exception(std::current_exception());
            throw;
        }
    };
    // The async policy matters. A deferred job would not run until settle() asked for it, and the
    // encoder below would be blocked in shared.get() until then.
    pending_ = Pending{std::async(std::launch::async, std::move(make)), shared, ids};
    return writer_.submit(
        [shared = std::move(shared), cache = encodeCache_] { return cache->encode(shared.get()); });
}

// Takes over a batch built in the background, blocking until it is ready. It is const because
// readers such as findRecord need it too; the members it replaces are caches of the same journal
// or the journal itself. Call it before touching records_, or the list may be replaced afterwards
// and the change lost.
void TransferJournalStore::settle() const {
    if (!pending_)
        return;
    // The batch is taken out before its result is asked for, so a failed one is dealt with once
    // and not asked again, which a moved-out future would not allow.
    Pending pending = std::move(*pending_);
    pending_.reset();
    positionsStale_ = true;
    try {
        records_ = pending.records.get();
        shared_ = pending.shared.get();
        // The writer already has this list, so nothing is left to hand over, and old positions
        // would point at other records now.
        changedRecords_.clear();
        orderChanged_ = false;
    } catch (const std::exception&) {
        // The batch could not be made: the records stay as they were, and its write, which waited
        // for them, failed with it. A later write does not hold them either, so its ids stay
        // unwritten for good and their items are refused.
        orderChanged_ = true;
        unrecorded_.unite(pending.ids);
    }
}

// Records a single item and waits until it is saved. False can mean that the store refused it or
// that the write failed.
bool TransferJournalStore::record(const TransferQueueItem& item, const QUuid& batchID,
                                  const QString& deviceIdentity, MTPDeviceProfile profile,
                                  const TransferJournalRequest& request) {
    if (!recordBatch({NewRecord{item, request}}, batchID, deviceIdentity, profile))
        return false;
    // recordBatch answers with a bool, so the sequence to wait for is asked of the writer.
    return waitFor(writer_.lastSubmitted());
}

// Copies what changes during a transfer. The ids, the device and the request stay as they were
// recorded.
void TransferJournalStore::applyUpdate(TransferJournalRecord& record, const TransferQueueItem& item) const {
    const QString state = TransferQueueItem::rawValue(item.state);
    // An item that is active again has left its earlier ending behind, so the dismissal of that
    // ending no longer applies. The dismissed reasons go when the state changes, but stay through
    // mere progress updates within one state.
    if (TransferQueueItem::isActive(item.state)) {
        record.recoveryDismissedAt.reset();
        if (record.state != state)
            record.dismissedRecoveryReasons.reset();
    }
    record.name = item.name;
    record.completed = item.completed;
    record.total = item.total;
    record.error = item.error;
    record.errorInLanguages = item.errorInLanguages;
    record.state = state;
    record.verification = TransferQueueItem::rawValue(item.verification);
    record.updatedAt = now();
}

// Many items share one write, which is not waited for. If some ids are unknown the others are
// still updated and submitted, but the answer is false; if none is found, nothing is written.
bool TransferJournalStore::updateItems(const QList<TransferQueueItem>& items) {
    settle();
    if (isDegraded())
        return false;
    if (items.isEmpty())
        return true;
    bool allFound = true;
    bool anyFound = false;
    for (const TransferQueueItem& item : items) {
        const bool found =
            updateRecord(item.id, [&](TransferJournalRecord& record) { applyUpdate(record, item); });
        anyFound = anyFound || found;
        allFound = allFound && found;
    }
    if (!anyFound)
        return false;
    const quint64 sequence = submit();
    emit recordsChanged();
    return allFound && sequence != 0;
}

// Unlike updateItems, this waits for the write. If it fails, the new values stay in memory and the
// answer is false.
bool TransferJournalStore::update(const TransferQueueItem& item) {
    if (isDegraded())
        return false;
    const bool found =
        updateRecord(item.id, [&](TransferJournalRecord& record) { applyUpdate(record, item); });
    if (!found)
        return false;
    const bool written = waitFor(submit());
    emit recordsChanged();
    return written;
}

bool TransferJournalStore::updateRequest(const TransferJournalRequest& request, const QUuid& id) {
    if (isDegraded())
        return false;
    // Throws for a path the journal cannot hold, before the record has been touched.
    request.checkRepresentable();
    const bool found = updateRecord(id, [&](TransferJournalRecord& record) {
        // The dismissed reasons were about the old request. Saving an equal request again keeps
        // them.
        if (record.request != request)
            record.dismissedRecoveryReasons.reset();
        record.request = request;
        record.updatedAt = now();
    });
    if (!found)
        return false;
    const quint64 sequence = submit();
    // Noted before waiting, so that recordWritten speaks of this write and not of an earlier one
    // for the same id.
    recordSequences_.insert(id, sequence);
    const bool written = waitFor(sequence);
    emit recordsChanged();
    return written;
}

namespace {

// What the saves of one backup batch share, when every record of the batch is such a save.
struct BackupBatch {
    // Indexes into records_, good until that list is rebuilt at the end of the folding.
    QList<qsizetype> positions;
    bool isBackup = true;
    // Set by the first save that is not settled. A batch without one needs no recovery and keeps
    // its separate records.
    bool unfinished = false;
    bool active = false;
    // Starts as true and is cleared by an unsettled save without a dismissal. Settled saves have
    // no say in it.
    bool allDismissed = true;
};

// The four manifest fields must be present, but the entry id is not compared, as it names the
// single save. A run made by foldSaveBackupRuns has no entry id, so it does not pass here and is
// not folded a second time.
bool isBackupSave(const TransferJournalRecord& record, const TransferJournalRecord& first) {
    const TransferJournalRequest& request = record.request;
    return record.purpose == QLatin1String("saveBackup") && record.direction == QLatin1String("download") &&
           request.kind == TransferJournalRequest::Kind::download && request.backupManifestEntryID &&
           request.backupManifestPath && request.backupManifestID && request.backupManifestDigest &&
           request.backupManifestPath == first.request.backupManifestPath &&
           request.backupManifestID == first.request.backupManifestID &&
           request.backupManifestDigest == first.request.backupManifestDigest;
}

} // namespace

// Replaces the saves of each unfinished backup batch by one record for the whole run. It first
// sorts the records into batches, then builds the runs, then rebuilds the list without the folded
// saves. Nothing is submitted: the result tells the caller whether there is something to write.
// The caller must have settled the store.
bool TransferJournalStore::foldSaveBackupRuns() {
    QHash<QUuid, BackupBatch> batches;
    // A QHash has no dependable order, so the batches are listed here as they first appear.
    QList<QUuid> order;
    for (qsizetype index = 0; index < records_.size(); ++index) {
        const TransferJournalRecord& record = records_.at(index);
        auto found = batches.find(record.batchID);
        if (found == batches.end()) {
            order.append(record.batchID);
            found = batches.insert(record.batchID, BackupBatch{});
        }
        BackupBatch& batch = *found;
        if (!batch.isBackup)
            continue;
        // The first save has no predecessor and is compared with itself, which leaves the check of
        // its own fields. Later saves must name the same manifest. A single record that does not
        // fit excludes its whole batch.
        if (!isBackupSave(record,
                          batch.positions.isEmpty() ? record : records_.at(batch.positions.first()))) {
            batch.isBackup = false;
            continue;
        }
        batch.positions.append(index);
        if (isSettledText(record.state))
            continue;
        batch.unfinished = true;
        // Only a save still running when the application ended makes the restart the run's end;
        // one the run itself interrupted (its folder went, the connection was lost) says why.
        const auto state = TransferQueueItem::stateFromRawValue(record.state);
        // A state that cannot be read is treated as still running.
        if (!state || !TransferQueueItem::isFinal(*state))
            batch.active = true;
        if (!record.recoveryDismissedAt)
            batch.allDismissed = false;
    }

    QList<TransferJournalRecord> runs;
    QSet<qsizetype> folded;
    for (const QUuid& batchID : std::as_const(order)) {
        const BackupBatch& batch = batches[batchID];
        if (!batch.isBackup || !batch.unfinished)
            continue;
        // There is a first position: a batch enters the hash with a record, and had that record
        // not been a backup save, the batch would have been skipped above.
        const TransferJournalRecord& first = records_.at(batch.positions.first());
        TransferJournalRecord run;
        // The batch's own id names its run: the same run whenever it is folded.
        run.id = batchID;
        run.batchID = batchID;
        run.deviceIdentity = first.deviceIdentity;
        run.profile = first.profile;
        run.direction = first.direction;
        run.purpose = first.purpose;
        TransferJournalRequest& request = run.request;
        request.kind = TransferJournalRequest::Kind::download;
        // The run stands for the folder that holds the manifest: for
        // "/home/ana/Backups/manifest.json" the local path is "/home/ana/Backups" and the name is
        // "Backups".
        const QString folder = QFileInfo(*first.request.backupManifestPath).absolutePath();
        request.localPath = folder;
        request.storageName = first.request.storageName;
        request.storageCapacity = first.request.storageCapacity;
        request.parentPathKnown = true;
        request.backupManifestPath = first.request.backupManifestPath;
        request.backupManifestID = first.request.backupManifestID;
        request.backupManifestDigest = first.request.backupManifestDigest;
        request.remoteName = first.request.storageName;
        request.remoteIsFolder = true;
        run.name = QFileInfo(folder).fileName();
        // What ended the run: the reason of the saves it left unstarted, which is the run's own
        // (the saves after it never ran), else the first failure of a save.
        const TransferJournalRecord* failure = nullptr;
        const TransferJournalRecord* ending = nullptr;
        for (const qsizetype position : batch.positions) {
            const TransferJournalRecord& save = records_.at(position);
            // Settled saves count too, so the run shows the progress of the whole backup: saves at
            // 5 of 5 and 2 of 7 give 7 of 12.
            run.completed += save.completed;
            run.total += save.total;
            if (!run.updatedAt.isValid() || save.updatedAt > run.updatedAt)
                run.updatedAt = save.updatedAt;
            if (save.state == QLatin1String("failed") && !failure)
                failure = &save;
            if (save.state == QLatin1String("interrupted") && save.error && !ending)
                ending = &save;
            // Keeps the latest dismissal for now; it is dropped again below if a save that needs
            // attention was not dismissed.
            if (save.recoveryDismissedAt &&
                (!run.recoveryDismissedAt || *save.recoveryDismissedAt > *run.recoveryDismissedAt))
                run.recoveryDismissedAt = save.recoveryDismissedAt;
            folded.insert(position);
        }
        // A save cut off by the restart outweighs the other endings, since its outcome is unknown.
        // Without one the run has failed, for the reason the saves themselves give.
        if (batch.active) {
            run.state = TransferQueueItem::rawValue(State::interrupted);
            const ReasonText text = restartText(TransferQueueItem::Purpose::saveBackup);
            run.error = text.text;
            run.errorInLanguages = text.languages;
            run.verification = TransferQueueItem::rawValue(TransferQueueItem::Verification::unknownOutcome);
        } else {
            run.state = TransferQueueItem::rawValue(State::failed);
            // An interrupted save that has an error goes before a failed one. If there is neither,
            // the run has no error text.
            if (const TransferJournalRecord* told = ending ? ending : failure) {
                run.error = told->error;
                run.errorInLanguages = told->errorInLanguages;
            }
            run.verification = TransferQueueItem::rawValue(TransferQueueItem::Verification::notVerified);
        }
        // Dismissed only when every save that needed attention was.
        if (!batch.allDismissed)
            run.recoveryDismissedAt.reset();
        runs.append(std::move(run));
    }
    // Up to here records_ has not been changed, so returning needs no clean-up.
    if (runs.isEmpty())
        return false;

    // An earlier run of the same manifest is superseded by the newer one.
    QSet<QString> manifests;
    for (const TransferJournalRecord& run : std::as_const(runs))
        manifests.insert(*run.request.backupManifestPath);
    QList<TransferJournalRecord> kept;
    kept.reserve(records_.size() - folded.size() + runs.size());
    for (qsizetype index = 0; index < records_.size(); ++index) {
        const TransferJournalRecord& record = records_.at(index);
        if (folded.contains(index))
            continue;
        if (isSaveBackupRun(record.request) && manifests.contains(*record.request.backupManifestPath))
            continue;
        kept.append(record);
    }
    // Where the runs are added does not matter: orderAndTrim places each by its updatedAt, that of
    // its newest save.
    kept.append(runs);
    records_ = std::move(kept);
    orderAndTrim(records_);
    orderChanged_ = true;
    positionsStale_ = true;
    // The positions were those of the old list. The next submit hands over every record in any
    // case, because orderChanged_ is set.
    changedRecords_.clear();
    return true;
}

// Rebuilds the queue after a restart from each batch that still needs attention, and returns its
// items oldest first, the reverse of the journal's order. Transfers without a final state are
// marked interrupted, in the journal as well as in the items.
QList<TransferQueueItem> TransferJournalStore::recoverLatestQueue() {
    settle();
    if (records_.isEmpty())
        return {};
    // A degraded store could not save the folded runs, so it leaves the records apart.
    bool changed = !isDegraded() && foldSaveBackupRuns();

    struct Batch {
        QList<TransferJournalRecord> records;
        QDateTime newest;
        bool restorable = false;
    };
    QList<QUuid> batchOrder;
    QHash<QUuid, Batch> batches;
    for (const TransferJournalRecord& record : records_) {
        auto found = batches.find(record.batchID);
        if (found == batches.end()) {
            batchOrder.append(record.batchID);
            found = batches.insert(record.batchID, Batch{});
        }
        Batch& batch = *found;
        // The first record always sets the time, since the new batch holds an invalid one.
        if (batch.records.isEmpty() || record.updatedAt > batch.newest)
            batch.newest = record.updatedAt;
        // Active and unknown states need the user's attention, and so do failures and interruptions
        // until the user has dismissed them: a summary the user closed never comes back.
        const bool dismissedEnding =
            record.recoveryDismissedAt.has_value() &&
            (record.state == QLatin1String("failed") || record.state == QLatin1String("interrupted"));
        // One such record brings back its whole batch. A batch of one completed and one dismissed
        // failed transfer stays away; an undismissed failure beside them would restore it.
        if (!isSettledText(record.state) && !dismissedEnding)
            batch.restorable = true;
        batch.records.append(record);
    }
    // The pointers lead into the hash, so nothing may be inserted into it after this point.
    QList<const Batch*> kept;
    for (const QUuid& id : batchOrder) {
        if (batches[id].restorable)
            kept.append(&batches[id]);
    }
    if (kept.isEmpty()) {
        // Folding may have changed the journal even though there is nothing to show, and that
        // still has to be saved.
        if (changed) {
            waitFor(submit());
            emit recordsChanged();
        }
        return {};
    }
    // The second sort, by record time, decides the final order. Being stable, it leaves this order
    // of the batches to decide between records of equal time.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Batch* a, const Batch* b) { return a->newest > b->newest; });
    QList<TransferJournalRecord> ordered;
    for (const Batch* batch : kept)
        ordered.append(batch->records);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.updatedAt < b.updatedAt; });

    QList<TransferQueueItem> items;
    for (const TransferJournalRecord& record : std::as_const(ordered)) {
        const auto direction = directionFromRawValue(record.direction);
        const auto purpose = TransferQueueItem::purposeFromRawValue(record.purpose);
        const auto state = TransferQueueItem::stateFromRawValue(record.state);
        const auto verification = TransferQueueItem::verificationFromRawValue(record.verification);
        // A record with a word that cannot be read is left out of the queue but stays in the
        // journal unchanged.
        if (!direction || !purpose || !state || !verification)
            continue;
        TransferQueueItem item;
        item.id = record.id;
        item.name = record.name;
        item.direction = *direction;
        item.purpose = *purpose;
        item.completed = record.completed;
        item.total = record.total;
        if (TransferQueueItem::isFinal(*state)) {
            // A dismissed record can get this far when another record of its batch needed
            // attention; it is not shown again.
            if (record.recoveryDismissedAt)
                continue;
            item.state = *state;
            item.error = record.error;
            item.errorInLanguages = record.errorInLanguages;
        } else {
            const ReasonText text = restartText(*purpose);
            // Changes the record in records_, while the loop runs over copies, so the list being
            // walked is not disturbed. The write follows once, after the loop.
            updateRecord(record.id, [&](TransferJournalRecord& stored) {
                stored.state = TransferQueueItem::rawValue(State::interrupted);
                stored.error = text.text;
                stored.errorInLanguages = text.languages;
                stored.verification =
                    TransferQueueItem::rawValue(TransferQueueItem::Verification::unknownOutcome);
                stored.updatedAt = now();
            });
            changed = true;
            item.state = State::interrupted;
            item.error = text.text;
            item.errorInLanguages = text.languages;
        }
        // An interrupted transfer may have left anything at its destination, so its outcome is
        // unknown whatever the journal says.
        item.verification = item.state == State::interrupted ? TransferQueueItem::Verification::unknownOutcome
                                                             : *verification;
        items.append(std::move(item));
    }
    if (changed) {
        // Runs once at start-up; a failure leaves the store degraded and is reported by the caller.
        waitFor(submit());
        emit recordsChanged();
    }
    return items;
}

// Remembers that the user has closed one warning about a transfer and waits until that is saved.
// On failure the record goes back to its old reasons, so that memory does not claim more than the
// file holds.
bool TransferJournalStore::acknowledgeRecoveryWarning(const ReliabilityWarning::Recovery& recovery) {
    if (isDegraded())
        return false;
    std::optional<QSet<QString>> remembered;
    const bool found = updateRecord(recovery.transferID, [&](TransferJournalRecord& record) {
        // Kept as an optional, so that undoing the change restores "no set" and not an empty one.
        remembered = record.dismissedRecoveryReasons;
        QSet<QString> reasons = remembered.value_or(QSet<QString>{});
        reasons.insert(ReliabilityWarning::rawValue(recovery.reason));
        record.dismissedRecoveryReasons = std::move(reasons);
    });
    if (!found)
        return false;
    if (!waitFor(submit())) {
        // Going through updateRecord marks the position as changed once more, so the next write
        // carries the restored record.
        updateRecord(recovery.transferID,
                     [&](TransferJournalRecord& record) { record.dismissedRecoveryReasons = remembered; });
        return false;
    }
    emit recordsChanged();
    return true;
}

// Stamps the failed and interrupted records among the ids; an earlier dismissal keeps its time.
// The caller must settle first, and must submit through trimAndSubmit, since the changed positions
// are not noted here.
bool TransferJournalStore::stampDismissed(const QList<QUuid>& ids) {
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    const QDateTime stamp = now();
    bool changed = false;
    for (TransferJournalRecord& record : records_) {
        if (wanted.contains(record.id) && !record.recoveryDismissedAt &&
            (record.state == QLatin1String("failed") || record.state == QLatin1String("interrupted"))) {
            record.recoveryDismissedAt = stamp;
            changed = true;
        }
    }
    return changed;
}

bool TransferJournalStore::dismissRecovery(const QList<QUuid>& ids) {
    settle();
    if (isDegraded())
        return false;
    // The whole list is kept, not just the stamps: a dismissed record becomes removable, so the
    // trimming may drop it, and a failed write has to bring it back. The copy is shared until the
    // first stamp is set.
    const QList<TransferJournalRecord> before = records_;
    // Nothing to stamp means that the ids are already dismissed, unknown or in another state,
    // which counts as success.
    if (!stampDismissed(ids))
        return true;
    if (!waitFor(trimAndSubmit())) {
        records_ = before;
        // The writer was last given the dismissed version, so the next submit must hand over every
        // record again.
        orderChanged_ = true;
        positionsStale_ = true;
        return false;
    }
    emit recordsChanged();
    return true;
}

// Does the same without waiting for the write, so there is no answer and no way back: the stamps
// stay in memory, and a failure is left to the persistenceFailed signal.
void TransferJournalStore::dismissRecoveryInBackground(const QList<QUuid>& ids) {
    settle();
    if (isDegraded() || !stampDismissed(ids))
        return;
    trimAndSubmit();
    emit recordsChanged();
}

} // namespace kestrune
