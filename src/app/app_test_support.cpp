#include "app/app_test_support.h"

#include "base/settings_store.h"
#include "connection/device_connectors.h"
#include "connection/run_on_device.h"
#include "mtp/simulator/local_switch_mtp_transport.h"

namespace kestrune::testing {

namespace {

QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> openConsole(QString root, std::stop_token token) {
    auto opening = runOnDevice([root, token]() -> std::shared_ptr<DeviceSessionBoundary> {
        LocalSwitchMTPTransport::Options simulator;
        simulator.pacer = std::make_shared<UnpacedSimulatorPacer>();
        auto transport = std::make_shared<LocalSwitchMTPTransport>(
            root, false, LocalSwitchMTPTransport::Environment{}, simulator);
        return MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token,
                                      {.transferChunkSize = 65536, .uptime = {}, .logObserver = {}});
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
    configuration.simulatorRoot = console.path();

    DeviceSessionController::Options controllerOptions;
    controllerOptions.connector = [root = console.path()](USBMTPDeviceDescriptor, bool,
                                                          std::stop_token token) {
        return openConsole(root, std::move(token));
    };
    controllerOptions.discovery = simulatorDiscovery();
    controllerOptions.pause = clock.pause();

    AppContainer::Options options;
    options.defaults = SettingsStore::inMemory();
    options.sessionController = std::make_unique<DeviceSessionController>(std::move(controllerOptions));
    options.recoveryOperation = std::move(setup.recoveryOperation);
    options.externalRuntimeAction = std::move(setup.externalRuntimeAction);
    options.dialogs = UserDialogs::Presenter{};
    options.fileDialogs = FileDialogs::Presenter{};
    options.launcherProgress.send = [](const QDBusMessage&) {};
    auto fakeSleep = std::make_unique<FakeSleep>();
    sleep = fakeSleep.get();
    options.systemSleep = std::move(fakeSleep);
    options.runtimePause = runtimeClock.pause();
    options.modelRuntime.temporaryRoot = data.filePath(QStringLiteral("temporary"));
    options.modelRuntime.runDetached = [this](std::function<void()> work) {
        detached.push_back(std::move(work));
    };
    options.modelRuntime.build = {QStringLiteral("1.2.3"), {}, QStringLiteral("abc123")};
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
}

bool ContainerOnSimulator::startAndConnect() {
    container->runtime().start();
    return pumpUntil([&] {
        return container->sessionController().snapshot().phase.kind() == ConnectionPhase::Kind::ready;
    });
}

bool ContainerOnSimulator::stop() {
    return finish(container->runtime().stop());
}

QString ContainerOnSimulator::consolePath(const QString& relative) const {
    return console.filePath(relative);
}

} // namespace kestrune::testing
