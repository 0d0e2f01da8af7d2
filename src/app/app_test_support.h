#pragma once

#include "app/app_container.h"
#include "app/system_sleep.h"
#include "connection/connection_test_support.h"
#include "mtp/mtp_transport.h"
#include "mtp/simulator/simulator_pacer.h"
#include "session/mtp_device_session.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune::testing {

// The system's sleep as a test drives it: notifications on demand, the inhibitor as a flag.
class FakeSleep final : public SystemSleep {
    Q_OBJECT

public:
    void subscribe() override { ++subscriptions; }
    void unsubscribe() override { subscribed = false; }
    void takeInhibitor() override { holds = true, ++inhibitorsTaken; }
    void releaseInhibitor() override { holds = false; }
    bool holdsInhibitor() const override { return holds; }
    void notify(bool sleeping) { emit prepareForSleep(sleeping); }

    int subscriptions = 0;
    bool subscribed = true;
    bool holds = false;
    int inhibitorsTaken = 0;
};

// A container on a console of the switch simulator: its stores in a temporary storage root, its
// settings in memory, discovery and the run-time's waits on a manual clock, notices that stay and a
// cancel watchdog that never fires by itself, dialogs that never show.
class ContainerOnSimulator {
public:
    struct Setup {
        AppConfiguration::Mode mode = AppConfiguration::Mode::switchSimulator;
        StartupRecovery::Operation recoveryOperation;
        std::function<void()> externalRuntimeAction;
        // False keeps a staging start from listening on the agent socket.
        bool allowExternalEffects = true;
        // Where the start-up update check asks.
        QString updateManifestLocation = QStringLiteral("https://127.0.0.1:9/latest.json");
        // Where the stores live; empty: a fresh temporary folder.
        QString storageRoot;
        // The folder the console serves; empty: `console`, a fresh temporary folder.
        QString consoleRoot;
        // The link of each connection (one pacer serves one transport); empty: unpaced.
        std::function<std::shared_ptr<SimulatorPacer>()> link;
        // The link's speed in whole MiB per second; 0: the simulator's own default.
        int linkMiBPerSecond = 0;
        // Bytes the session asks of the transport per read and per streamed chunk.
        qint64 chunkSize = 65536;
        // Sees (and may wrap) the transport of each connection, on the device thread.
        std::function<std::shared_ptr<MTPTransport>(std::shared_ptr<MTPTransport>)> wrapTransport;
        // The alerts, prompts and file choosers shown for real (a window test's); empty: none ever
        // shows.
        UserDialogs::Presenter dialogs;
        FileDialogs::Presenter fileDialogs;
        // The launch's settings; empty: a store in memory.
        std::shared_ptr<SettingsStore> defaults;
    };

    ContainerOnSimulator();
    explicit ContainerOnSimulator(Setup setup);
    ~ContainerOnSimulator();

    // Starts the run-time and waits until the console is connected and recovered.
    bool startAndConnect();
    // Stops the run-time and waits for the stop.
    bool stop();
    QString consolePath(const QString& relative) const;

    QTemporaryDir console;
    QTemporaryDir data;
    // The folder the console serves.
    QString consoleRoot;
    ManualClock clock;
    ManualClock runtimeClock;
    FakeSleep* sleep = nullptr;
    std::vector<std::function<void()>> detached;
    std::unique_ptr<AppContainer> container;
};

} // namespace kestrune::testing
