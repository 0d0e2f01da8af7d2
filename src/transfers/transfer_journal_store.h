#pragma once

#include "base/private_json_store.h"
#include "mtp/mtp_device_profile.h"
#include "transfers/reliability_warning.h"
#include "transfers/transfer_journal_format.h"
#include "transfers/transfer_queue_item.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>

namespace kestrune {

// The transfer journal: one record per queue item, written before the item starts and kept
// current while it runs, so that unfinished work survives a disconnect, a crash or a restart.
//
// Every change rewrites the whole file atomically (0600; its folder 0700 at the default
// location), through PrivateJsonStore. The first load or write failure makes the store degraded for the rest
// of the process: every change is then refused, so an unreadable journal is never overwritten. A Boolean
// answer says whether the change is now in the file. Main thread only.
class TransferJournalStore : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maximumRecords = 250;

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
    const QList<TransferJournalRecord>& records() const { return records_; }
    // The first record with this id.
    const TransferJournalRecord* findRecord(const QUuid& id) const;
    const QString& filePath() const { return file_.filePath(); }
    bool managesDirectoryPermissions() const { return file_.managesFolderPermissions(); }

    bool isDegraded() const { return file_.isDegraded(); }
    // The last load or write failure; null while the journal is healthy.
    std::exception_ptr persistenceError() const { return file_.persistenceError(); }
    // Its description for the user; empty while healthy.
    QString persistenceErrorDescription() const { return file_.persistenceErrorDescription(); }

    // Adds the record of a new queue item (replacing any record with its id), trims to 250 and
    // writes. A request whose local paths cannot be stored is refused before anything changes
    // (TransferJournalError::unrepresentableLocalPath), and the store stays healthy.
    bool record(const TransferQueueItem& item, const QUuid& batchID, const QString& deviceIdentity,
                MTPDeviceProfile profile, const TransferJournalRequest& request);
    // Copies the item's name, progress, state, error and verification into its record. An item
    // that is active again loses the dismissal of its recovery.
    bool update(const TransferQueueItem& item);
    // Replaces the request of a record; an unequal request forgets the acknowledged reasons.
    // Throws like record() for a request that cannot be stored.
    bool updateRequest(const TransferJournalRequest& request, const QUuid& id);
    // Rebuilds queue items from every batch that has unfinished, failed or interrupted work,
    // oldest first; active records become interrupted with the restart text. Run once at start.
    QList<TransferQueueItem> recoverLatestQueue();
    // Remembers that the user acknowledged this recovery warning for its record.
    bool acknowledgeRecoveryWarning(const ReliabilityWarning::Recovery& recovery);
    // Stamps the failed and interrupted records among these ids as dismissed, so that they no
    // longer come back and may be trimmed.
    bool dismissRecovery(const QList<QUuid>& ids);

signals:
    void recordsChanged();

private:
    bool persist();
    bool trimAndPersist();
    // Applies the change to the first record with the id; false when there is none.
    bool updateRecord(const QUuid& id, const std::function<void(TransferJournalRecord&)>& change);
    QDateTime now() const;

    QList<TransferJournalRecord> records_;
    Environment environment_;
    PrivateJsonStore file_;
};

} // namespace kestrune
