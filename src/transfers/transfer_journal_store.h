#pragma once

#include "base/private_json_store.h"
#include "base/private_json_writer.h"
#include "mtp/mtp_device_profile.h"
#include "transfers/reliability_warning.h"
#include "transfers/transfer_journal_format.h"
#include "transfers/transfer_queue_item.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace kestrune {

// The transfer journal: one record per queue item, written before the item starts and kept
// current while it runs, so that unfinished work survives a disconnect, a crash or a restart.
//
// Every change rewrites the whole file atomically (0600; its folder 0700 at the default
// location), through PrivateJsonStore, on the store's writer thread: the records change at once in
// memory and their snapshot is encoded and synced there, the newest one first (see
// PrivateJsonWriter); records that did not change since the last write keep their encoded bytes. The first
// load or write failure makes the store degraded for the rest of the process: every change is then refused,
// so an unreadable journal is never overwritten.
//
// Two kinds of change. The batch changes (recordBatch, updateItems) answer at once whether the
// change was accepted; a write that fails later emits persistenceFailed(), and whether a record is
// in the file is asked with recordWritten()/whenRecordWritten(). The single changes (record,
// update, updateRequest, acknowledge, dismiss) wait for their write and answer whether the change
// is now in the file. Main thread only; the writer drains when the store is destroyed.
class TransferJournalStore : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maximumRecords = 250;
    // Background writes are at least this far apart (see PrivateJsonWriter::setMinimumInterval).
    static constexpr std::chrono::milliseconds writeInterval{250};

    struct Environment {
        std::function<QDateTime()> clock; // default: the current time
        // Writes the whole file atomically or throws; default: fs::writeFileAtomically, 0600.
        std::function<void(const QString& path, const QByteArray& bytes)> writeFile;
    };

    // Loads at once.
    explicit TransferJournalStore(StoreLocation location, QObject* parent = nullptr);
    TransferJournalStore(StoreLocation location, Environment environment, QObject* parent = nullptr);

    // "transfer-journal.json" in the launch's storage root, else "transfer-journal-v1.json" in
    // the user's data folder, which the store then keeps private.
    static StoreLocation location(const AppConfiguration& configuration);

    // In file order.
    const QList<TransferJournalRecord>& records() const {
        settle();
        return records_;
    }
    // The first record with this id.
    const TransferJournalRecord* findRecord(const QUuid& id) const;
    const QString& filePath() const { return file_.filePath(); }
    bool managesDirectoryPermissions() const { return file_.managesFolderPermissions(); }

    bool isDegraded() const { return file_.isDegraded(); }
    // The last load or write failure; null while the journal is healthy.
    std::exception_ptr persistenceError() const { return file_.persistenceError(); }
    // Its description for the user; empty while healthy.
    QString persistenceErrorDescription() const { return file_.persistenceErrorDescription(); }
    // Why the file was refused when the store was made (too large, not a regular file, unreadable,
    // damaged); null when it was read or absent, and when only a write failed.
    std::exception_ptr loadFailure() const { return file_.loadFailure(); }

    struct NewRecord {
        TransferQueueItem item;
        TransferJournalRequest request;
    };
    // What a batch's records are made from: its new queue items and the request of the item at
    // each index. The records of a batch of at least backgroundBatchSize items are made on a thread
    // of their own, which calls `request` there: it may only read what it holds.
    struct NewBatch {
        QList<TransferQueueItem> items;
        std::function<TransferJournalRequest(qsizetype index)> request;
    };
    static constexpr qsizetype backgroundBatchSize = 512;

    // Adds the records of new queue items of one batch (replacing any record with their ids),
    // trims to 250 and hands the journal to the writer once; false when the store is degraded. A
    // request whose local paths cannot be stored refuses the whole batch before anything changes
    // (throws TransferJournalError::unrepresentableLocalPath), and the store stays healthy.
    //
    // A large batch answers before its records are made: they are made and ordered on a thread of
    // their own while the caller goes on, the write that holds them waits for them, and the store
    // takes them in when it is next used. Until then the batch's ids read as not yet written.
    bool recordBatch(NewBatch batch, const QUuid& batchID, const QString& deviceIdentity,
                     MTPDeviceProfile profile);
    bool recordBatch(QList<NewRecord> records, const QUuid& batchID, const QString& deviceIdentity,
                     MTPDeviceProfile profile);
    // Copies each item's name, progress, state, error and verification into its record and hands
    // the journal to the writer once. An item that is active again loses the dismissal of its
    // recovery. False when the store is degraded or an item has no record (the others change).
    bool updateItems(const QList<TransferQueueItem>& items);

    // Whether the newest record or request change of this id is in the file: nothing while its
    // write is pending; true for an id this process never recorded.
    std::optional<bool> recordWritten(const QUuid& id) const;
    // Calls `done` on the main thread once recordWritten(id) is known (at once when it is).
    void whenRecordWritten(const QUuid& id, std::function<void(bool)> done);
    // Blocks until every accepted change is written or failed, and reports the outcomes.
    void flush();

    // The single changes below wait for their write.
    // As recordBatch, for one item.
    bool record(const TransferQueueItem& item, const QUuid& batchID, const QString& deviceIdentity,
                MTPDeviceProfile profile, const TransferJournalRequest& request);
    // As updateItems, for one item.
    bool update(const TransferQueueItem& item);
    // Replaces the request of a record; an unequal request forgets the acknowledged reasons.
    // Throws like record() for a request that cannot be stored.
    bool updateRequest(const TransferJournalRequest& request, const QUuid& id);
    // Rebuilds queue items from every batch that has unfinished, failed or interrupted work,
    // oldest first; active records become interrupted with the restart text. Run once at start.
    // A save backup's batch that has unfinished work comes back as one record and one item, its
    // run (see isSaveBackupRun): the manifest holds what each save needs, so the journal keeps no
    // record per save once the run has ended, however many saves it had.
    QList<TransferQueueItem> recoverLatestQueue();
    // Remembers that the user acknowledged this recovery warning for its record.
    bool acknowledgeRecoveryWarning(const ReliabilityWarning::Recovery& recovery);
    // Stamps the failed and interrupted records among these ids as dismissed, so that they no
    // longer come back and may be trimmed.
    bool dismissRecovery(const QList<QUuid>& ids);
    // As dismissRecovery, without waiting for the write: a failure is told by persistenceFailed.
    void dismissRecoveryInBackground(const QList<QUuid>& ids);

signals:
    void recordsChanged();
    // A write failed and the store is degraded now; emitted once.
    void persistenceFailed();

private:
    // The fields every record of one batch shares.
    struct BatchStamp {
        QUuid batchID;
        QString deviceIdentity;
        QString profile;
        QDateTime recordedAt;
    };
    // The journal as it will stand with a batch, made on a thread of its own.
    struct Pending {
        std::future<QList<TransferJournalRecord>> records;
        // The same records as the writer holds them.
        std::shared_future<TransferJournalFormat::SharedJournalRecords> shared;
        QSet<QUuid> ids;
    };

    // Replaces the records of every save backup's batch with unfinished work by the one record of
    // its run; a run record of the same manifest made before is superseded. Whether anything changed.
    bool foldSaveBackupRuns();
    static void appendRecords(QList<TransferJournalRecord>& records, const NewBatch& batch,
                              const BatchStamp& stamp);
    // Newest first; the oldest removable records beyond the bound dropped.
    static void orderAndTrim(QList<TransferJournalRecord>& records);
    // Makes the batch's records on a thread of their own; the sequence of the write that holds them.
    quint64 submitInBackground(NewBatch batch, QSet<QUuid> ids, BatchStamp stamp);
    // Takes in the records of a batch made in the background, waiting for them if need be. Every
    // use of the records settles first, so they never change while a batch is being made.
    void settle() const;
    // Hands the records to the writer; the sequence of that write, 0 when degraded.
    quint64 submit();
    quint64 trimAndSubmit();
    // Stamps the failed and interrupted records among these ids as dismissed; whether any changed.
    bool stampDismissed(const QList<QUuid>& ids);
    // Waits for the write of the sequence; whether it is in the file.
    bool waitFor(quint64 sequence);
    void applyUpdate(TransferJournalRecord& record, const TransferQueueItem& item) const;
    void writeEnded(bool succeeded);
    // Applies the change to the first record with the id; false when there is none.
    bool updateRecord(const QUuid& id, const std::function<void(TransferJournalRecord&)>& change);
    // Where the first record with the id is in records_; -1 when there is none. Found without a
    // scan: a change of one item's record costs the same in a journal of any length.
    qsizetype positionOf(const QUuid& id) const;
    QDateTime now() const;

    // Settled lazily (see settle()).
    mutable QList<TransferJournalRecord> records_;
    mutable std::optional<Pending> pending_;
    Environment environment_;
    PrivateJsonStore file_;
    // The write each recorded or redirected id waits for before its item may start.
    QHash<QUuid, quint64> recordSequences_;
    // Ids of a batch whose records could not be made: never in the file, whatever is written later.
    mutable QSet<QUuid> unrecorded_;
    // What the writer was last handed, record by record; a change replaces only its records.
    mutable TransferJournalFormat::SharedJournalRecords shared_;
    // Positions in records_ changed since the last hand-over; with the order or the count changed,
    // every record is handed over anew.
    mutable QSet<qsizetype> changedRecords_;
    mutable bool orderChanged_ = true;
    // The first position of each id in records_; made again on the next look-up once records were
    // added, removed or moved.
    mutable QHash<QUuid, qsizetype> positions_;
    mutable bool positionsStale_ = true;
    std::shared_ptr<TransferJournalFormat::EncodeCache> encodeCache_ =
        std::make_shared<TransferJournalFormat::EncodeCache>();
    bool failureReported_ = false;
    bool waitingForAnswer_ = false;
    // Last: destroyed first, so that it drains into a file that still exists.
    PrivateJsonWriter writer_;
};

} // namespace kestrune
