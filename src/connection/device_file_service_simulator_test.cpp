/*
 * Runs the file service against a switch simulator that serves a temporary directory, so real
 * folders and files stand behind the listings. The fixture wires a controller to a connector that
 * opens the simulator on a device worker, and puts the service on top. A test fills the directory,
 * connects, and then drives loads through collect() and the event loop. The lease has to be taken
 * after connecting, since the tests dereference currentLease() directly.
 */
#include "connection/connection_test_support.h"
#include "connection/device_connectors.h"
#include "connection/device_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using Kind = ConnectionPhase::Kind;
constexpr quint32 sdCard = 1;

struct Outcome {
    std::optional<BrowserListing> listing;
    std::exception_ptr error;
    bool done = false;
};

// Stores the result or the exception instead of letting it escape, and sets `done` last, so a test
// that sees `done` finds the rest filled in. The Outcome must outlive the coroutine, which writes
// through the pointer.
QCoro::Task<void> collect(QCoro::Task<BrowserListing> load, Outcome* outcome) {
    try {
        outcome->listing = co_await load;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

QStringList names(const QList<MTPObject>& objects) {
    QStringList listed;
    for (const MTPObject& object : objects)
        listed.append(object.name);
    return listed;
}

// The service on the controller connected to the unpaced switch simulator.
class DeviceFileServiceOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(console.isValid());
        DeviceSessionController::Options options;
        options.connector = [this](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            return open(token);
        };
        options.discovery = simulatorDiscovery();
        // Automatic connections are refused, so nothing connects until connectConsole() asks for
        // it.
        options.automaticConnectionPolicy = [] { return false; };
        options.pause = clock.pause();
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        service = std::make_unique<DeviceFileService>(*controller);
    }

    void TearDown() override {
        EXPECT_TRUE(finish(controller->stop()));
        clock.advance(std::chrono::hours{1});
        settle();
    }

    QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(std::stop_token token) {
        // The path is copied here, on the calling thread, so the worker's lambda does not touch
        // the fixture.
        const QString root = console.path();
        auto work = runOnDevice([root, token]() -> std::shared_ptr<DeviceSessionBoundary> {
            LocalSwitchMTPTransport::Options options;
            options.pacer = std::make_shared<UnpacedSimulatorPacer>();
            auto transport = std::make_shared<LocalSwitchMTPTransport>(
                root, false, LocalSwitchMTPTransport::Environment{}, options);
            return MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token, {});
        });
        co_return co_await std::move(work);
    }

    void makeFolder(const QString& relative) { ASSERT_TRUE(QDir(console.path()).mkpath(relative)); }
    void writeFile(const QString& relative) {
        QFile made(console.filePath(relative));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }

    // Waits for the phase `ready`, because currentLease() has nothing to give before that.
    void connectConsole() {
        controller->connect(simulatorDeviceDescriptor(), false);
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::ready; }));
    }

    Outcome run(QCoro::Task<BrowserListing> load) {
        Outcome outcome;
        EXPECT_TRUE(finish(collect(std::move(load), &outcome)));
        return outcome;
    }

    // Members are destroyed in reverse order: the service goes first, then the controller it
    // points to, then the clock and the directory that the controller's options use.
    QTemporaryDir console;
    ManualClock clock;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<DeviceFileService> service;
};

TEST_F(DeviceFileServiceOnSimulator, SavedLocationsAreFoundAgainOnTheConsole) {
    makeFolder(QStringLiteral("Saves/Zelda"));
    makeFolder(QStringLiteral("Album"));
    writeFile(QStringLiteral("Saves/Zelda/slot1.bin"));
    writeFile(QStringLiteral("Saves/Zelda/slot2.bin"));
    connectConsole();

    // The empty path needs no walk, so this checks the refresh and the root listing alone.
    const Outcome atRoot = run(service->load(BrowserLocation{sdCard, {}}, true, *service->currentLease()));
    ASSERT_TRUE(atRoot.listing);
    EXPECT_TRUE(names(atRoot.listing->objects).contains(QStringLiteral("Saves")));
    EXPECT_EQ(atRoot.listing->refreshedStorages->size(), controller->snapshot().storages.size());

    // A favourite kept by names only.
    const BrowserLocation byName{sdCard, {{0, QStringLiteral("saves")}, {0, QStringLiteral("zelda")}}};
    // Both handles are 0, so the walk matches "saves" and "zelda" without regard to case and
    // returns the console's spelling and handles.
    const Outcome found = run(service->load(byName, false, *service->currentLease()));
    ASSERT_TRUE(found.listing);
    ASSERT_EQ(found.listing->location.path.size(), 2);
    EXPECT_EQ(found.listing->location.path[0].name, QStringLiteral("Saves"));
    EXPECT_EQ(found.listing->location.path[1].name, QStringLiteral("Zelda"));
    EXPECT_NE(found.listing->location.path[1].id, 0u);
    EXPECT_EQ(names(found.listing->objects), (QStringList{"slot1.bin", "slot2.bin"}));

    // The folder goes away on the console: the fallback lists what is left of the path.
    ASSERT_TRUE(QDir(console.filePath(QStringLiteral("Saves/Zelda"))).removeRecursively());
    // The location passed in carries nonzero handles from the previous load. The fallback still
    // walks it: Saves is found, Zelda is not, so one component remains, and Saves is empty because
    // Zelda was its sole entry.
    const Outcome nearest =
        run(service->loadStaleFallback(found.listing->location, *service->currentLease()));
    ASSERT_TRUE(nearest.listing);
    EXPECT_EQ(nearest.listing->location.path.size(), 1);
    EXPECT_TRUE(nearest.listing->objects.isEmpty());
}

TEST_F(DeviceFileServiceOnSimulator, ABigFolderIsListedWhileTheEventLoopKeepsTurning) {
    makeFolder(QStringLiteral("Many"));
    for (int index = 0; index < 2000; ++index)
        writeFile(QStringLiteral("Many/save %1.bin").arg(index));
    connectConsole();

    // Counts event loop turns while the load is pending. A load that blocked the main thread from
    // start to finish would leave it at 0.
    int turns = 0;
    QTimer ticker;
    // An interval of 0 fires the timer whenever the event loop has handled its waiting events.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    Outcome outcome;
    // The zero handle adds a walk, so the root is listed first and then the folder with its 2000
    // files.
    auto listing = collect(service->load(BrowserLocation{sdCard, {{0, QStringLiteral("Many")}}}, false,
                                         *service->currentLease()),
                           &outcome);
    ticker.start();
    ASSERT_TRUE(pumpUntil([&] { return outcome.done; }));
    ticker.stop();
    ASSERT_TRUE(outcome.listing);
    EXPECT_EQ(outcome.listing->objects.size(), 2000);
    EXPECT_GT(turns, 0);
}

} // namespace
} // namespace kestrune::testing
