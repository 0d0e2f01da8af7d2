// What the browser's road to the device costs the main thread: a folder of 10,000 objects listed
// through DeviceFileService over the unpaced switch simulator, with a timer ticking on the main
// thread's event loop all along. Next to the listing time it reports the longest gap between two
// ticks: the longest the interface would have stood still.
#include "bench_main.h"
#include "bench_support.h"
#include "connection/device_connectors.h"
#include "connection/device_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "session/mtp_device_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace kestrune;

namespace {

// Builds a simulated console over a temporary folder, connects a session controller to it and
// times one large listing per iteration. collect turns a listing coroutine into a result and a
// flag, and runUntil turns the event loop until that flag is set. Connecting, listing and stopping
// all depend on the main thread's loop being turned, and the zero-interval timer gets its ticks
// from that same loop.
constexpr quint32 sdCard = 1;
constexpr int objectCount = 10000;

// A failed load leaves *listing empty, and *done is set on both paths, because runUntil has no
// time limit. The pointers refer to the caller's locals, which must stay alive until the flag is
// set.
QCoro::Task<void> collect(QCoro::Task<BrowserListing> load, std::optional<BrowserListing>* listing,
                          bool* done) {
    try {
        *listing = co_await load;
    } catch (...) {
    }
    *done = true;
}

void runUntil(const bool& done) {
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// A console with one folder of 10,000 files, connected through the session controller.
struct Console {
    // Members are destroyed in reverse order: the service goes before the controller it was built
    // on, and the folder is deleted last.
    QTemporaryDir root;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<DeviceFileService> service;

    Console() {
        const QString folder = root.filePath(QStringLiteral("Many"));
        QDir().mkpath(folder);
        for (int index = 0; index < objectCount; ++index) {
            QFile file(folder + QStringLiteral("/save %1.bin").arg(index));
            if (!file.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot create a listing entry");
        }
        DeviceSessionController::Options options;
        const QString path = root.path();
        options.connector = [path](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            return open(path, token);
        };
        options.discovery = simulatorDiscovery();
        options.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        service = std::make_unique<DeviceFileService>(*controller);
        controller->connect(simulatorDeviceDescriptor(), false);
        QElapsedTimer waited;
        waited.start();
        // The wait has to turn the loop for the connection to progress; a simulator not ready
        // after 60 seconds ends in an exception.
        while (controller->snapshot().phase.kind() != ConnectionPhase::Kind::ready) {
            if (waited.elapsed() > 60000)
                throw std::runtime_error("the simulator did not connect");
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
    }

    ~Console() {
        bool done = false;
        // The lambda takes its pointers as parameters, which are copied into the coroutine frame;
        // captures would die with the temporary lambda at the end of this statement.
        auto stopping = [](DeviceSessionController* controller, bool* done) -> QCoro::Task<void> {
            co_await controller->stop();
            *done = true;
        }(controller.get(), &done);
        runUntil(done);
    }

    static QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(QString path, std::stop_token token) {
        auto opening = runOnDevice([path, token]() -> std::shared_ptr<DeviceSessionBoundary> {
            return MTPDeviceSession::open(bench::unpacedSimulator(path), QStringLiteral("Nintendo Switch"),
                                          token, {});
        });
        co_return co_await std::move(opening);
    }

    // Call it with a session ready: the current lease is dereferenced here.
    BrowserListing load(const BrowserLocation& location) {
        std::optional<BrowserListing> listing;
        bool done = false;
        auto loading = collect(service->load(location, false, *service->currentLease()), &listing, &done);
        runUntil(done);
        if (!listing)
            throw std::runtime_error("the listing failed");
        return *listing;
    }
};

void ListTenThousandObjectsThroughTheFileService(benchmark::State& state) {
    Console console;
    // An empty path lists the root of the storage, where the folder's id has to be looked up
    // before it can be listed.
    BrowserLocation many{sdCard, {}};
    for (const MTPObject& object : console.load(many).objects)
        if (object.name == QStringLiteral("Many"))
            many.path = {{object.id, object.name}};
    if (many.path.isEmpty()) {
        state.SkipWithError("the folder is missing");
        return;
    }

    double longestStallMs = 0;
    double listingMs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        double stallMs = 0;
        QTimer ticker;
        ticker.setInterval(0);
        // Each tick closes one gap and opens the next. Ticks at 0.4, 0.9 and 6.9 ms after the
        // start give gaps of 0.4, 0.5 and 6.0 ms, so stallMs ends at 6.0.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stallMs = std::max(stallMs, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });

        std::optional<BrowserListing> listing;
        bool done = false;
        QElapsedTimer elapsed;
        elapsed.start();
        // Started before the load, so that the work done up to its first suspension falls into the
        // first gap.
        sinceTick.start();
        ticker.start();
        auto loading =
            collect(console.service->load(many, false, *console.service->currentLease()), &listing, &done);
        runUntil(done);
        ticker.stop();
        listingMs += double(elapsed.nsecsElapsed()) / 1e6;
        // The worst gap of the whole run is kept, while the listing time is summed and averaged
        // below.
        longestStallMs = std::max(longestStallMs, stallMs);
        if (!listing || listing->objects.size() != objectCount)
            state.SkipWithError("the listing is incomplete");
    }
    state.counters["listing_ms"] = benchmark::Counter(listingMs / double(state.iterations()));
    state.counters["longest_main_thread_stall_ms"] = benchmark::Counter(longestStallMs);
    state.SetItemsProcessed(state.iterations() * objectCount);
}

} // namespace

BENCHMARK(ListTenThousandObjectsThroughTheFileService)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
