#pragma once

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
#include <optional>

namespace kestrune {

// The transfer journal: one record per queue item, written before the item starts and kept
// current while it runs, so that unfinished work survives a disconnect, a crash or a restart.
//
// Every change rewrites the whole file atomically (0600; its folder 0700 at the default
// location). The first load or write failure makes the store degraded for the rest of the
// process: every change is then refused, so an unreadable journal is never overwritten. A Boolean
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

    // Without a path the store uses defaultFilePath() and keeps that folder private. Loads at once.
    explicit TransferJournalStore(std::optional<QString> filePath = std::nullopt, QObject* parent = nullptr);
    TransferJournalStore(std::optional<QString> filePath, Environment environment, QObject* parent = nullptr);

    // "transfer-journal-v1.json" in the data folder's "Kestrune"; in test runs and demo mode
    // (KESTRUNE_DEMO=1) in "Kestrune-tests-<pid>" of the temporary folder instead.
    static QString defaultFilePath();

    // In file order.
    const QList<TransferJournalRecord>& records() const { return records_; }
    // The first record with this id.
    const TransferJournalRecord* findRecord(const QUuid& id) const;
    const QString& filePath() const { return filePath_; }
    bool managesDirectoryPermissions() const { return managesDirectoryPermissions_; }

    bool isDegraded() const { return persistenceError_ != nullptr; }
    // The last load or write failure; null while the journal is healthy.
    std::exception_ptr persistenceError() const { return persistenceError_; }
    // Its description for the user; empty while healthy.
    QString persistenceErrorDescription() const;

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
    void load();
    bool persist();
    bool trimAndPersist();
    // Applies the change to the first record with the id; false when there is none.
    bool updateRecord(const QUuid& id, const std::function<void(TransferJournalRecord&)>& change);
    void applyPrivatePermissionsIfPresent();
    QDateTime now() const;

    QList<TransferJournalRecord> records_;
    QString filePath_;
    bool managesDirectoryPermissions_ = false;
    std::exception_ptr persistenceError_;
    Environment environment_;
};

} // namespace kestrune
