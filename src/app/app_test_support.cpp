#include "app/app_test_support.h"

#include "base/settings_store.h"
#include "connection/device_connectors.h"
#include "connection/run_on_device.h"
#include "connection/testing/lasting_pause.h"
#include "mtp/simulator/local_switch_mtp_transport.h"

#include <QDir>

namespace kestrune::testing {

namespace {

QCoro::Task<std::shared_ptr<DeviceSessionBoundary>>
openConsole(QString root, std::shared_ptr<SimulatorPacer> pacer,
            std::function<std::shared_ptr<MTPTransport>(std::shared_ptr<MTPTransport>)> wrap,
            LocalSwitchMTPTransport::Environment environment, qint64 chunkSize, std::stop_token token) {
    auto opening = runOnDevice(
        [root, pacer, wrap, environment, chunkSize, token]() -> std::shared_ptr<DeviceSessionBoundary> {
            LocalSwitchMTPTransport::Options simulator;
            simulator.pacer = pacer;
            std::shared_ptr<MTPTransport> transport =
                std::make_shared<LocalSwitchMTPTransport>(root, false, environment, simulator);
            if (wrap)
                transport = wrap(std::move(transport));
            return MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token,
                                          {.transferChunkSize = chunkSize, .uptime = {}, .logObserver = {}});
        });
    co_return co_await std::move(opening);
}

} // namespace

ContainerOnSimulator::ContainerOnSimulator()
    : ContainerOnSimulator(Setup()) {}

ContainerOnSimulator::ContainerOnSimulator(Setup setup) {
    useEnglishInterface();
    AppConfiguration configuration;
    configuration.mode = setup.mode;
    configuration.storageRoot = setup.storageRoot.isEmpty() ? data.path() : setup.storageRoot;
    consoleRoot = setup.consoleRoot.isEmpty() ? console.path() : setup.consoleRoot;
    configuration.simulatorRoot = consoleRoot;

    DeviceSessionController::Options controllerOptions;
    LocalSwitchMTPTransport::Environment environment;
    if (setup.linkMiBPerSecond > 0)
        environment.insert(QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"),
                           QString::number(setup.linkMiBPerSecond));
    controllerOptions.connector =
        [root = consoleRoot, link = std::move(setup.link), wrap = std::move(setup.wrapTransport), environment,
         chunkSize = setup.chunkSize](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            std::shared_ptr<SimulatorPacer> pacer = link ? link() : nullptr;
            if (!pacer)
                pacer = std::make_shared<UnpacedSimulatorPacer>();
            return openConsole(root, std::move(pacer), wrap, environment, chunkSize, std::move(token));
        };
    controllerOptions.discovery = simulatorDiscovery();
    controllerOptions.pause = clock.pause();

    AppContainer::Options options;
    options.defaults = setup.defaults ? std::move(setup.defaults) : SettingsStore::inMemory();
    options.sessionController = std::make_unique<DeviceSessionController>(std::move(controllerOptions));
    options.recoveryOperation = std::move(setup.recoveryOperation);
    options.lifecycle.externalAction = std::move(setup.externalRuntimeAction);
    options.lifecycle.allowExternalEffects = setup.allowExternalEffects;
    // Never the publisher's host: a loopback port that refuses at once, unless the test names one.
    UpdateModel::Options updates;
    updates.manifestLocation = setup.updateManifestLocation;
    updates.version = QStringLiteral("1.2.3");
    options.updates = std::move(updates);
    options.dialogs = std::move(setup.dialogs);
    options.fileDialogs = std::move(setup.fileDialogs);
    options.launcherProgress.send = [](const QDBusMessage&) {};
    auto fakeSleep = std::make_unique<FakeSleep>();
    sleep = fakeSleep.get();
    options.systemSleep = std::move(fakeSleep);
    options.runtimePause = runtimeClock.pause();
    // A notice stays until replaced or cleared, and the cancel watchdog never fires by itself: no
    // test reads a notice a busy machine let run out, or sees a watchdog it did not ask for.
    options.pause = lastingPause();
    options.lifecycle.temporaryRoot = data.filePath(QStringLiteral("temporary"));
    options.lifecycle.runDetached = [this](std::function<void()> work) {
        detached.push_back(std::move(work));
    };
    options.lifecycle.build = {QStringLiteral("1.2.3"), {}, QStringLiteral("abc123")};
    container = std::make_unique<AppContainer>(configuration, std::move(options));
}

ContainerOnSimulator::~ContainerOnSimulator() {
    if (container) {
        stop();
        finish(container->sessionController().stop());
    }
    container.reset();
    clock.advance(std::chrono::hours{1});
    runtimeClock.advance(std::chrono::hours{1});
    // A pending notice or watchdog ends when its owner goes, on a later turn of the loop.
    endStoppedPauses();
    // So does a flow whose first step waits for the next turn (discovery started, then stopped
    // before the loop turned): it finds its owner gone and ends, rather than stay suspended.
    settle();
}

bool ContainerOnSimulator::startAndConnect() {
    container->runtime().start();
    // A failed attempt ends the wait too: the test fails with it at once.
    pumpUntil([&] {
        const ConnectionPhase::Kind phase = container->sessionController().snapshot().phase.kind();
        return phase == ConnectionPhase::Kind::ready || phase == ConnectionPhase::Kind::failed;
    });
    return container->sessionController().snapshot().phase.kind() == ConnectionPhase::Kind::ready;
}

bool ContainerOnSimulator::stop() {
    return finish(container->runtime().stop());
}

QString ContainerOnSimulator::consolePath(const QString& relative) const {
    return QDir(consoleRoot).filePath(relative);
}

} // namespace kestrune::testing
