/*
 * Rebuilds the application's object graph over two folders on disk, so that a test can see what a
 * fresh start makes of a journal already there. Constructing it opens the stores and wires the
 * objects together but connects nothing. A separate call then connects the simulated console,
 * waits until the session is ready and hands its lease to the restoration. Destruction stops the
 * controller and drains the device workers before the members they may use go.
 */
#pragma once

#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "connection/device_connectors.h"
#include "connection/run_on_device.h"
#include "dialogs/file_dialogs.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"

#include <memory>

namespace kestrune::testing {

// The browser at the SD card's root, showing nothing.
class RootBrowser final : public TransferBrowser {
public:
    std::optional<BrowserLocation> location() const override { return BrowserLocation{1, {}}; }
    QList<MTPObject> listedObjects() const override { return {}; }
    QList<MTPObject> selectedObjects() const override { return {}; }
    void clearSelection() override {}
    // Constant, and the reload leaves it alone, so a caller comparing ids sees no navigation.
    quint64 requestID() const override { return 0; }
    QCoro::Task<void> reloadCurrentFolder() override { co_return; }
};

// A session on the switch simulator over that console folder, unpaced.
inline QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> openSimulator(QString root,
                                                                         std::stop_token token) {
    // The lambda holds its own copies of the folder and the token, so the work on the device side
    // does not reach into this coroutine's parameters.
    auto opening = runOnDevice([root, token]() {
        LocalSwitchMTPTransport::Options simulator;
        simulator.pacer = std::make_shared<UnpacedSimulatorPacer>();
        // Both figures are 2^40 (1,099,511,627,776) for every path, so results do not depend on
        // the free space of the disk under the folder.
        simulator.volumeSpace = [](const QString&) {
            return simfs::VolumeSpace{quint64(1) << 40, quint64(1) << 40};
        };
        auto transport = std::make_shared<LocalSwitchMTPTransport>(
            root, false, LocalSwitchMTPTransport::Environment{}, simulator);
        return MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token,
                                      {.transferChunkSize = 65536, .uptime = {}, .logObserver = {}});
    });
    std::shared_ptr<MTPDeviceSession> session = co_await std::move(opening);
    co_return session;
}

// The next launch of the application: the model, the engine, its commands and the restoration
// over the data and console folders an earlier launch left behind.
struct NextLaunch {
    NextLaunch(const QString& consoleRoot, const QString& dataRoot,
               ItemExecutor::Options executorOptions = {}) {
        DeviceSessionController::Options options;
        // Runs after the constructor has returned, hence the copy of consoleRoot: a reference
        // could dangle by then.
        options.connector = [consoleRoot](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            return openSimulator(consoleRoot, token);
        };
        options.discovery = simulatorDiscovery();
        options.automaticConnectionPolicy = [] { return false; };
        // From here the order matters: each object takes references or pointers to those made
        // before it, and dereferencing a unique_ptr that is still empty would be undefined.
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        history =
            std::make_unique<TransferHistoryStore>(StoreLocation(dataRoot + QStringLiteral("/history.json")));
        journal = std::make_unique<TransferJournalStore>(
            StoreLocation(dataRoot + QStringLiteral("/transfer-journal.json")));
        model = std::make_unique<AppModel>(
            AppModel::Services{AppConfiguration{}, nullptr, *journal, *controller, *admission});
        model->followSessionController();
        engine = std::make_unique<TransferEngine>(
            TransferEngine::Services{*model, dialogs, queue, *history, *journal});
        restoration = std::make_unique<JournalRestoration>(*model, *engine, *controller);
        executor = std::make_unique<ItemExecutor>(*engine, fileIO, std::move(executorOptions));
        commands = std::make_unique<TransferCommands>(*engine, *executor, browser, dialogs, fileDialogs);
    }
    // Connects the console and restores the journal's requests over it, as a connection does.
    bool connectAndRestoreRequests() {
        controller->connect(simulatorDeviceDescriptor(), false);
        // The && keeps the lease from being dereferenced before the phase is ready; if that wait
        // fails, the restoration is not started and the answer is false.
        return pumpUntil(
                   [&] { return controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }) &&
               finish(restoration->restoreRequests(*controller->capturedLease()));
    }
    ~NextLaunch() {
        // The stop is a task, so finish drives it to its end before the wait for the workers.
        auto stopping = controller->stop();
        finish(std::move(stopping));
        // Every worker back, however long a busy machine takes: what they use goes next.
        deviceWorkerPool()->waitForDone();
        settle();
    }

    // Members are destroyed in reverse order: the commands go first, then the executor, the
    // restoration and the engine, while the stores, dialogs and browser they refer to still exist.
    // Keep users below what they use.
    TransferQueueStore queue;
    UserDialogs dialogs;
    FileDialogs fileDialogs;
    LocalFileIO fileIO;
    RootBrowser browser;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferHistoryStore> history;
    std::unique_ptr<TransferJournalStore> journal;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<TransferEngine> engine;
    std::unique_ptr<JournalRestoration> restoration;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<TransferCommands> commands;
};

} // namespace kestrune::testing
