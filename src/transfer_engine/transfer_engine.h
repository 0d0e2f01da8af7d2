#pragma once

#include "base/failure_reason.h"
#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "dialogs/write_confirmations.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/transfer_request_table.h"
#include "transfers/transfer_queue_item.h"
#include "transfers/transfer_request.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

struct TransferHistoryEntry;
class TransferHistoryStore;
class TransferJournalStore;
class TransferQueueStore;
class UserDialogs;

// The transfer feature: the journalled queue every driver runs its batch through. It turns
// requests into waiting items and journal records, admits the run under a new generation, is the
// one place where an item changes (history and journal follow), carries progress from the device
// workers to the queue, recovers from stale handles, cancels with a watchdog and dismisses the
// queue. It moves no bytes itself: the drivers do, on the session they leased.
//
// Main thread, no locks; only the progress callbacks run on device workers.
class TransferEngine : public QObject {
    Q_OBJECT

public:
    using Pause = AppModel::Pause;
    using OperationToken = AppModel::OperationToken;
    using OperationKind = AppModel::OperationKind;
    using State = TransferQueueItem::State;
    using Purpose = TransferQueueItem::Purpose;
    using Verification = TransferQueueItem::Verification;
    // Resolves the journalled parent paths of the failed and interrupted items again by names on
    // the leased session and rebuilds the requests it can confirm (the start-up recovery's step).
    using RestoreJournalRequests = std::function<QCoro::Task<void>(SessionLease lease)>;

    // A cancelled run that has not ended by then has its transport closed, unless the device
    // answered on the link meanwhile: a stop it is still working through (a drain, a reset) gets
    // another period, up to cancelWatchdogLimit in all. A chosen cancel that takes a little longer
    // still ends as a chosen cancel; a stop nobody answers is cut.
    static constexpr std::chrono::milliseconds cancelWatchdogDelay{3000};
    static constexpr std::chrono::milliseconds cancelWatchdogLimit{24000};
    // Progress reaches the journal at most this often, for the whole queue in one write.
    static constexpr std::chrono::milliseconds journalProgressInterval{1000};
    // Progress reaches the main thread at most this often per callback; a phase change within the
    // interval arrives at its end, as the newest report then.
    static constexpr std::chrono::milliseconds progressDeliveryInterval{50};

    // Built beforehand by the composition root; the engine keeps them for its whole life.
    struct Services {
        AppModel& model;
        UserDialogs& dialogs;
        // The queue's items; the transfer card watches the same store.
        TransferQueueStore& transferQueueStore;
        TransferHistoryStore& transferHistoryStore;
        TransferJournalStore& transferJournalStore;
    };
    struct Options {
        // The watchdog's wait; empty: a timer on the main thread's event loop.
        Pause pause;
        // The time of journal pacing, history entries and rate samples; empty: the current time.
        std::function<QDateTime()> clock;
        // Empty: nothing is restored after a stale handle.
        RestoreJournalRequests restoreJournalRequests;
        // Empty: progressDeliveryInterval.
        std::optional<std::chrono::milliseconds> progressDeliveryInterval;
        // A save backup's batch is handed to the journal this many items at a time, a window ahead
        // of the run (0: the whole batch at once). Its manifest lists every
        // save, so the journal needs no record of a save before it runs; with the journal's bound
        // on finished records this keeps what a running backup journals, and what a start after
        // a crash reads, the same size however many saves the backup has. Empty: 64.
        std::optional<qsizetype> saveBackupJournalWindow;
    };

    // Follows the model: a connection that goes away, or a sleep, interrupts the active items; a
    // transfer whose recovery is abandoned loses its request and shows why.
    explicit TransferEngine(Services services, Options options = {}, QObject* parent = nullptr);
    ~TransferEngine() override;

    AppModel& model() const { return model_; }
    WriteConfirmations& confirmations() { return confirmations_; }
    TransferQueueStore& transferQueueStore() const { return transferQueueStore_; }
    TransferHistoryStore& transferHistoryStore() const { return transferHistoryStore_; }
    TransferJournalStore& transferJournalStore() const { return transferJournalStore_; }

    // --- The queue ---
    const QList<TransferQueueItem>& transferQueue() const;
    // Replaces the queue and tells the launcher its new rate and remaining-time texts.
    void setTransferQueue(QList<TransferQueueItem> items);
    // Derived, computed on every read.
    int failedTransferCount() const;
    int interruptedTransferCount() const;
    // Skipped items count as completed.
    int completedTransferCount() const;

    // --- State ---
    const TransferQueueItem* queueItem(const QUuid& id) const;
    // The request behind each queue item of this process.
    const TransferRequestTable& transferRequests() const { return transferRequests_; }
    // For the journal restoration, which rebuilds requests of restored items.
    void setTransferRequest(const QUuid& id, TransferQueueRequest request);
    // For a journalled item that will not be retried from its request.
    void removeTransferRequest(const QUuid& id);
    // A journalled item whose recovery was given up: its request goes and the recovery's message
    // becomes its text, save on an item that failed with a reason of its own: that reason is what
    // happened to it, and the recovery's card tells the rest.
    void abandonRecovery(const QUuid& id, const ReasonText& message);
    // The final state each item's last history entry was written for.
    const QHash<QUuid, State>& recordedTransferStates() const { return recordedTransferStates_; }
    const QHash<QUuid, QUuid>& transferBatchIDs() const { return transferBatchIDs_; }
    // A failed or interrupted item that an earlier batch left for a retry and that a new batch kept
    // ahead of its own items, until it runs again or the queue is dismissed.
    bool isCarriedOver(const QUuid& id) const { return carriedOver_.contains(id); }
    quint64 transferGeneration() const { return transferGeneration_; }
    bool isTransferring() const { return isTransferring_; }
    bool isManagedTranslationRunning() const { return isManagedTranslationRunning_; }
    void setManagedTranslationRunning(bool running);
    bool isTransferQueuePresented() const { return isTransferQueuePresented_; }
    void setTransferQueuePresented(bool presented);
    bool isTransferSummaryExpanded() const { return isTransferSummaryExpanded_; }
    void setTransferSummaryExpanded(bool expanded);
    bool hasCancelWatchdog() const { return cancelWatchdog_ != nullptr; }

    // --- A run ---
    // Replaces the queue with one waiting item per request and hands their records to the journal
    // as one batch, written off the main thread; no item starts before its record is in the file
    // (journalRecordWritten). The ids in request order; empty when the journal refuses the batch
    // at once (degraded, or a path it cannot hold): nothing is recorded, the items are failed, the
    // warning "Transfer journal unavailable" is shown. A batch whose write fails later ends the
    // same way, when the failure arrives. `chosenIDs`, when given (one per request), are the
    // items' ids: a caller that must write them somewhere of its own before the journal names
    // them picks them first.
    QList<QUuid> prepareTransferQueue(const QList<TransferQueueRequest>& requests, Purpose purpose,
                                      const QList<QUuid>& chosenIDs = {});
    // A new batch's waiting items, made from its requests alone: a caller that makes a large
    // batch's requests on a worker makes its items there too, and the window's thread only hands
    // them over.
    struct NewQueueBatch {
        Purpose purpose = Purpose::fileTransfer;
        QList<TransferQueueItem> items;
        // Each item's place in the batch, by id: a backup's journal goes a window at a time and
        // finds an item's window by it. Made for a backup's batch only.
        QHash<QUuid, qsizetype> positions;
    };
    // Safe on any thread.
    static NewQueueBatch makeQueueBatch(const QList<TransferQueueRequest>& requests, Purpose purpose,
                                        const QList<QUuid>& chosenIDs = {});
    // As above, with the batch's items made already (by makeQueueBatch, from the same requests).
    QList<QUuid> prepareTransferQueue(const QList<TransferQueueRequest>& requests, NewQueueBatch batch);
    // Before an item starts, when its batch is journalled a window at a time: once less than a
    // window of the batch's records lies ahead of it, those up to two windows past it are handed
    // to the journal (the next window's write then has a whole window's time to land before its
    // first item needs it). False when the journal refused them: they are failed as a refused
    // batch is. True for every other item.
    bool journalAhead(const QUuid& id);
    // Resolves once the item's journal record is in the file: true; false when its write failed,
    // and then every waiting item whose record is not in the file has been failed as a refused
    // batch. Items this process did not record resolve true at once.
    QCoro::Task<bool> journalRecordWritten(QUuid id);
    // Admits the run with the held token, or asks the model for one of the kind; the new
    // generation, or nothing when not admitted (nothing changes then).
    std::optional<quint64> beginTransfer(OperationKind kind,
                                         std::optional<OperationToken> existingToken = {});
    // The one way an item changes: state, error (nothing clears it), verification (nothing keeps
    // it), progress reset; one history entry per distinct final outcome, then the journal record.
    void markQueueItem(const QUuid& id, State state, std::optional<QString> error = {},
                       bool resetProgress = false, std::optional<Verification> verification = {});
    // The same change for every listed item, as one queue update, one history write and one
    // journal write.
    void markQueueItems(const QList<QUuid>& ids, State state, const std::optional<QString>& error = {},
                        bool resetProgress = false, std::optional<Verification> verification = {});
    // The same with an error kept in every interface language, so that the panel shows it in the
    // language of now. A mark with a plain text keeps the forms only while the text stays the same.
    void markQueueItem(const QUuid& id, State state, const ReasonText& error, bool resetProgress = false,
                       std::optional<Verification> verification = {});
    void markQueueItems(const QList<QUuid>& ids, State state, const ReasonText& error,
                        bool resetProgress = false, std::optional<Verification> verification = {});
    // Ends the run's presentation unless the generation or token is stale; an error is logged as
    // "transfer.failed" and shown. It does not give the token back.
    void finishTransfer(std::optional<quint64> generation, std::exception_ptr error,
                        std::optional<OperationToken> token);
    // `successKey` when nothing failed or was interrupted, else attentionNotice.
    void showQueueCompletionNotice(const QString& successKey);
    // The same with a success text `writeSuccess` gives; the notice is kept in every interface
    // language.
    void showQueueCompletionNotice(const std::function<QString()>& writeSuccess);
    // "3 completed, 1 needs attention": each count in the form it takes.
    static QString attentionNotice(int completed, int attention);
    void cancelPendingQueueItems();
    void interruptPendingQueueItems(const QString& reason);
    // The same with a reason kept in every interface language.
    void interruptPendingQueueItems(const ReasonText& reason);
    // A one-shot operation (folder, rename) failed on the leased session: logged, the token given
    // back, shown; a session that turns out closed is disconnected for a fresh connection.
    void finishOperation(std::exception_ptr error, SessionLease lease, OperationToken token);

    // --- While a transfer runs ---
    // The callback a session call is given; any thread. Reports reach the queue on the main
    // thread, and only while the lease is current and the run's generation is still the engine's.
    MTPDeviceSession::ProgressCallback progressHandler(SessionLease lease, std::optional<QUuid> queueID);
    // Applies a report at once (main thread), for a driver whose last report must be in before the
    // item ends; a final item ignores it.
    void applyProgress(const QUuid& id, const MTPTransferProgress& report);
    // After the driver marked the item whose transfer met a stale handle: interrupts the rest,
    // warns, restores the journalled requests by path and asks the browser to reload.
    QCoro::Task<void> recoverAfterStaleTransferHandle(QUuid queueID, SessionLease lease);
    // The final state of the item that ran when the run was cancelled.
    void terminalizeCancelledCurrentItem(const QUuid& id);

    // --- The panel's commands ---
    // Asks the running item to stop and cancels the bound task; after cancelWatchdogDelay a run
    // still going has its transport closed and is disconnected for a fresh connection.
    void cancelTransfer();
    // Clears a finished queue together with the recovery of its journal records.
    void dismissTransferQueue();

    // The connection's work is invalid: the watchdog stops, the generation moves on, the bound
    // task is cancelled and active items become interrupted with the connection-lost text.
    void invalidateConnection();

signals:
    // The launcher's progress texts after the queue was replaced.
    void launcherProgressChanged(std::optional<QString> rate, std::optional<QString> estimate);
    void transferringChanged();
    void managedTranslationRunningChanged();
    void transferQueuePresentedChanged();
    void transferSummaryExpandedChanged();
    // One progress report was applied to this item.
    void progressApplied(QUuid id);
    // The stale-handle recovery restored what it could: the browser should reload its location,
    // refreshing the storages, and drop its thumbnail work.
    void browserReloadRequested();

private:
    struct ProgressMailbox;
    struct WatchdogFlow;

    QDateTime now() const;
    // Tells the launcher the queue's new rate and remaining-time texts.
    void queueChanged();
    void setTransferring(bool transferring);
    int countQueueItems(const std::function<bool(State)>& matches) const;
    void updateQueueProgress(const QUuid& id, const MTPTransferProgress& report);
    TransferHistoryEntry historyEntry(const TransferQueueItem& item) const;
    // markQueueItems; `languages`, when given, replaces the error's forms in every language.
    void markItems(const QList<QUuid>& ids, State state, const std::optional<QString>& error,
                   const std::optional<TextInLanguages>& languages, bool resetProgress,
                   std::optional<Verification> verification);
    // Fails the listed items as a batch the journal refused, with its warning.
    void refuseJournalBatch(const QList<QUuid>& ids);
    // The waiting items whose record write failed, refused; false when there are none.
    bool refuseUnrecordedItems();
    void journalWriteFailed();
    void endActiveItems(State state, const std::optional<ReasonText>& error, Verification verification);
    void stopCancelWatchdog();
    void fireCancelWatchdog();
    bool isCurrent(const SessionLease& lease) const;

    static void deliverProgress(QPointer<TransferEngine> self, std::shared_ptr<ProgressMailbox> mailbox);
    static QCoro::Task<void> watchCancellation(QPointer<TransferEngine> self, Pause pause, quint64 generation,
                                               quint64 activity, std::stop_token token);

    AppModel& model_;
    TransferQueueStore& transferQueueStore_;
    TransferHistoryStore& transferHistoryStore_;
    TransferJournalStore& transferJournalStore_;
    WriteConfirmations confirmations_;
    const Pause pause_;
    const std::function<QDateTime()> clock_;
    const RestoreJournalRequests restoreJournalRequests_;
    const std::chrono::milliseconds progressInterval_;

    // A batch journalled a window at a time, and how far its records have been handed over.
    struct JournalWindow {
        QUuid batchID;
        QList<QUuid> ids;
        QHash<QUuid, qsizetype> positions;
        QList<TransferQueueRequest> requests;
        QList<MTPStorage> storages;
        QString deviceIdentity;
        MTPDeviceProfile profile;
        qsizetype recorded = 0;
    };
    std::shared_ptr<JournalWindow> journalWindowOf(const QUuid& id) const;
    bool isUnjournalled(const QUuid& id) const;
    bool recordJournalWindow(JournalWindow& window, qsizetype end);
    // The items whose records the journal holds; an item left unjournalled that failed or was
    // interrupted is journalled first (with its window), so the journal knows of unfinished work.
    QList<TransferQueueItem> journalledItems(const QList<TransferQueueItem>& items);
    // Copies the items into their journal records. A record the journal trimmed among the finished
    // ones (a long backup's saves) comes back, recorded again with its batch, when its item needs
    // attention again: a save the backup's final check took back. False only when a write was
    // refused, or an item that needs its record can no longer be recorded.
    bool updateJournalRecords(const QList<TransferQueueItem>& items);
    bool recordJournalRecordsAgain(const QList<TransferQueueItem>& items);
    const qsizetype saveBackupJournalWindow_;

    TransferRequestTable transferRequests_;
    // The batches journalled a window at a time, by batch id.
    QHash<QUuid, std::shared_ptr<JournalWindow>> journalWindows_;
    QHash<QUuid, State> recordedTransferStates_;
    QHash<QUuid, QUuid> transferBatchIDs_;
    QSet<QUuid> carriedOver_;
    QDateTime lastJournalProgressAt_;
    // Items whose progress changed since the last progress write.
    QSet<QUuid> unjournalledProgress_;
    quint64 transferGeneration_ = 0;
    bool isTransferring_ = false;
    bool isManagedTranslationRunning_ = false;
    bool isTransferQueuePresented_ = false;
    bool isTransferSummaryExpanded_ = false;
    std::shared_ptr<WatchdogFlow> cancelWatchdog_;
};

} // namespace kestrune
