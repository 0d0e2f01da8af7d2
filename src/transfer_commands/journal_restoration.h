#pragma once

#include "connection/device_session_snapshot.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"
#include "session/upload_leftovers.h"
#include "transfers/reliability_warning.h"
#include "transfers/transfer_journal_format.h"
#include "transfers/transfer_queue_item.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class AppModel;
class DeviceSessionController;
class TransferEngine;

// Brings journalled transfers back: at start-up the journal's unfinished items become the queue;
// after each connection the requests of failed and interrupted items are rebuilt where a retry is
// provably safe, and what an interrupted upload left in its device folder is put in order. Main
// thread.
class JournalRestoration : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The names of recovery folders; empty: a fresh UUID each.
        std::function<QUuid()> makeUUID;
    };

    JournalRestoration(AppModel& model, TransferEngine& engine, DeviceSessionController& controller,
                       QObject* parent = nullptr);
    JournalRestoration(AppModel& model, TransferEngine& engine, DeviceSessionController& controller,
                       Options options, QObject* parent = nullptr);
    ~JournalRestoration() override;

    // Start-up: the unresolved items of the journal become the queue, the panel shows, and one
    // "Interrupted transfer recovered" warning is added when any of them is interrupted. The
    // partial files that failed and interrupted downloads left in their destinations go first.
    void restoreQueue();
    // On the leased session: rebuilds the requests it can prove safe to retry, one failed or
    // interrupted item after the other; every refusal is a recovery warning. A run lists each
    // device folder once while the device's contents stay as they were, and settles the leftovers
    // of every upload into one folder together. Stops quietly, keeping what it rebuilt, once the
    // lease is no longer current or the stop is asked for.
    QCoro::Task<void> restoreRequests(SessionLease lease);
    QCoro::Task<void> restoreRequests(SessionLease lease, std::stop_token stop);

    // A journalled transfer that will not be retried from its request: the request goes, the
    // item carries the warning's message, and the warning is shown. A warning without a recovery
    // is ignored.
    void presentRecoveryWarning(const ReliabilityWarning& warning);
    // The same for a warning built by `make`, which builds it again in another interface language.
    void presentRecoveryWarning(const std::function<ReliabilityWarning()>& make);
    // Writes the cards this restoration shows, and the texts it and the queue put on items, again
    // in the interface language chosen now.
    void followLanguage();

    // The one storage whose display name equals `name` ignoring letter case, when the capacities
    // agree (either 0 counts as agreeing); nothing otherwise.
    static std::optional<MTPStorage> matchStorage(const QString& name, quint64 capacity,
                                                  const QList<MTPStorage>& storages);

signals:
    // A run ended that rebuilt or dropped requests: what the transfer panel offers may differ.
    void requestsChanged();
    // A run removed or renamed leftovers on the device: listings and free space shown are stale.
    void deviceContentsChanged();

public:
    // Whether a local file name is the form a download gives its data before moving it into place.
    static bool isPartialDownloadName(const QString& name);

private:
    struct Run;
    // One folder's objects, with their positions by case-folded name.
    struct Listing {
        quint64 generation = 0;
        QList<MTPObject> objects;
        QHash<QString, QList<qsizetype>> byName;
        QList<MTPObject> named(const QString& name) const;
    };
    void removePartialDownloads(const QList<TransferQueueItem>& items) const;
    // A save backup's run (isSaveBackupRun) on its storage: the request that goes on with the
    // saves its manifest still lacks; completed when none is; a warning when the manifest is not
    // the one the run was planned with.
    void restoreBackupRun(const QUuid& id, const QString& name, const TransferJournalRequest& request,
                          const MTPStorage& storage);
    // Takes the restored-queue card away once none of the items it announced is interrupted.
    void followRecoveredItems(const QUuid& warningID);
    static QCoro::Task<Listing> listFolder(QPointer<JournalRestoration> self, Run& run, quint32 storageID,
                                           quint32 parentID);
    static QCoro::Task<leftovers::Outcome> settleFolder(QPointer<JournalRestoration> self, Run& run, QUuid id,
                                                        quint32 storageID, quint32 parentID);
    static QCoro::Task<void> run(QPointer<JournalRestoration> self, SessionLease lease, std::stop_token stop);
    static QCoro::Task<void> restoreItem(QPointer<JournalRestoration> self, Run& run, QUuid id);
    static QCoro::Task<std::optional<quint32>> resolvePath(QPointer<JournalRestoration> self, Run& run,
                                                           QStringList names, quint32 storageID,
                                                           QUuid transferID);

    AppModel& model_;
    TransferEngine& engine_;
    DeviceSessionController& controller_;
    const std::function<QUuid()> makeUUID_;
    // How each card this restoration showed is built, by the card's id.
    QHash<QUuid, std::function<ReliabilityWarning()>> recipes_;
};

} // namespace kestrune
