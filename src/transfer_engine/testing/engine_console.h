#pragma once

#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "dialogs/user_dialogs.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/mtp_transport.h"
#include "mtp/simulator/simulator_pacer.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"

#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace kestrune::testing {

// The engine on a console of the switch simulator, connected through the real session controller,
// with the model core and the three stores in a temporary data folder.
class EngineConsole {
public:
    struct Options {
        // Empty: unpaced.
        std::shared_ptr<SimulatorPacer> pacer;
        // The simulated link's speed in whole MiB per second; 0: the simulator's own default.
        int linkMiBPerSecond = 0;
        qint64 chunkSize = 65536;
        // The console's free space, read at every question; empty: a terabyte.
        std::shared_ptr<std::atomic<quint64>> freeSpace;
        TransferJournalStore::Environment journalEnvironment;
        // The engine's options; without a pause of the test's own, its cancel watchdog never fires
        // by itself.
        TransferEngine::Options engine;
        // Set: each connection's session is opened by this, on a device worker, instead of on the
        // simulator (a session over another transport); the options above that shape the
        // simulator then do nothing.
        std::function<std::shared_ptr<MTPDeviceSession>(std::stop_token)> openSession;
        // How the model's notices wait; empty: a notice stays until replaced or cleared.
        AppModel::Options model;
        // Called with the data folder before the stores read it (to plant a file there, say).
        std::function<void(const QString& dataFolder)> beforeStores;
    };

    EngineConsole();
    explicit EngineConsole(Options options);
    ~EngineConsole();

    // Connects the console and waits until the connection is ready; false when it was not.
    bool connect();
    // Stops the controller and waits for the close.
    void stop();

    QString consolePath(const QString& relative) const;
    QString dataPath(const QString& relative) const;
    SessionLease lease() const;
    std::shared_ptr<MTPDeviceSession> session() const;
    // The object of that name in a folder of the SD card (0xFFFFFFFF: its root).
    MTPObject object(const QString& name, quint32 parent = mtp::rootParent) const;
    // The queue's states and verifications, in queue order.
    QList<TransferQueueItem::State> queueStates() const;
    QList<TransferQueueItem::Verification> queueVerifications() const;

    QTemporaryDir console;
    QTemporaryDir data;
    Options options;
    // Set before connect(): wraps the simulator's transport (a counting wrapper, say).
    std::function<std::shared_ptr<MTPTransport>(std::shared_ptr<MTPTransport>)> wrapTransport;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferQueueStore> queue;
    std::unique_ptr<TransferHistoryStore> history;
    std::unique_ptr<TransferJournalStore> journal;
    std::unique_ptr<AppModel> model;
    UserDialogs dialogs;
    std::unique_ptr<TransferEngine> engine;
    std::vector<std::shared_ptr<MTPDeviceSession>> sessions;
};

// Runs the event loop until the condition holds, however long that takes: true then. No time
// limit of its own; ctest's time-out ends a test whose condition never comes.
bool runEventsUntil(const std::function<bool()>& condition);

// A plain driver on the engine's item loop: each prepared item moved straight on the leased session,
// then the end of the run while the session is still current.
QCoro::Task<void> runQueue(QPointer<TransferEngine> engine, QList<QUuid> ids, quint64 generation,
                           SessionLease lease, std::shared_ptr<MTPDeviceSession> session,
                           AppModel::OperationToken token, std::stop_token stop);

// Prepares, begins and binds a run as a driver does; the generation, or nothing when refused.
std::optional<quint64> startRun(TransferEngine& engine, const QList<TransferQueueRequest>& requests,
                                AppModel::OperationKind kind, SessionLease lease,
                                std::shared_ptr<MTPDeviceSession> session);

// Requests bound to the connected device at the storage root of the SD card.
TransferQueueRequest downloadRequest(const EngineConsole& console, const MTPObject& object,
                                     const QString& destination);
TransferQueueRequest uploadRequest(const EngineConsole& console, const QString& source,
                                   quint32 parentID = mtp::rootParent);

} // namespace kestrune::testing
