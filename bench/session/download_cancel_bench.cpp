// How soon a 64 MiB download ends once the user stops it, over the real USB transport on the fake
// bus: GetObject in chunks of 8 MiB, the session asked to keep itself on a stop (as the transfer
// engine asks), the console honouring the Cancel Request after 64 KiB it had queued and reporting
// busy once. At 0 (midway): the link runs free and the stop comes as the chunk that brought the
// 24th MiB is reported (progress goes out at most every 50 ms: on a link this fast that report may
// be the last chunk's, and the run is then one of the next case). At 1 (end): the stop comes as the last
// chunk is reported, all data in and the response still to read, as when a Cancel lands as the transfer
// finishes. At 2 (held): the console holds the rest of a chunk, the host's read waiting, when the stop comes.
// The time runs from the stop to the download's end (the host's work: the fake bus moves bytes at memory
// speed and its waits take no time); `bus_ms` is what the transport waited on the bus meanwhile (each quiet
// window a drain reads, each time-out) in the bus's virtual time, which a real bus spends for real; `after`
// the bytes that crossed the bus after the stop, `reads` the reads the host submitted after it. Run with
// repetitions beside a busy loop on every core, and read each repetition.
#include "bench_main.h"
#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/testing/one_object_console.h"
#include "mtp/usb/usb_device_discovery.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/scripted_device.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

constexpr quint32 sdCard = 0x10001;
constexpr quint32 objectHandle = 7;
constexpr qint64 objectSize = qint64(64) << 20;
constexpr qint64 stoppedAfter = qint64(24) << 20;

struct Bus {
    std::shared_ptr<testing::FakeUSBBackend> backend = std::make_shared<testing::FakeUSBBackend>();
    MTPObject object = testing::testFile(objectHandle, QStringLiteral("game.nsp"), quint64(objectSize),
                                         mtp::rootParent, sdCard);
    std::shared_ptr<MTPDeviceSession> session;

    Bus() {
        const USBDeviceInfo device = testing::fakeDevice(1, {2}, 5, 0x057E, 0x201D);
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", QStringLiteral("download-cancel-bench"));
        backend->state->device.emplace();
        backend->state->device->sentAfterCancel = 64 * 1024;
        backend->state->device->onCommand = testing::oneObjectConsole(sdCard, objectSize);
        USBMTPTransport::Environment environment;
        environment.backend = backend;
        // The status polls pause for real, as on a real bus.
        environment.pause = [](std::chrono::duration<double> duration) {
            std::this_thread::sleep_for(duration);
        };
        environment.clock = [state = backend->state] { return state->virtualTime(); };
        const USBMTPDeviceDescriptor descriptor{usbInterfaceID(device, 0), 0x057E, 0x201D,
                                                QStringLiteral("Switch"), QString()};
        session = MTPDeviceSession::open(USBMTPTransport::open(descriptor, false, {}, environment),
                                         QStringLiteral("Nintendo Switch"), {},
                                         {.transferChunkSize = 8 << 20, .uptime = {}, .logObserver = {}});
    }
    template <typename Fn> auto onDevice(Fn fn) {
        const std::lock_guard lock(backend->state->mutex);
        return fn(*backend->state->device);
    }
};

enum class StopAt { midway, end, heldChunk };

// state.range(0): a StopAt.
void StopToDownloadEnd(benchmark::State& state) {
    const StopAt at = StopAt(state.range(0));
    const bool held = at == StopAt::heldChunk;
    Bus bus;
    QTemporaryDir root(QDir::current().filePath(QStringLiteral("download-cancel-bench-XXXXXX")));
    double after = 0;
    double reads = 0;
    double busWait = 0;
    int run = 0;
    for (auto _ : state) {
        const QString target = root.filePath(QStringLiteral("game-%1.nsp").arg(run++));
        if (held)
            bus.onDevice([](testing::FakeMTPDevice& d) { d.deliverable = stoppedAfter + (3 << 20); });
        std::atomic<bool> cancelled = false;
        std::chrono::steady_clock::time_point stopped;
        std::chrono::steady_clock::time_point ended;
        std::stop_source stop;
        qint64 sentAtStop = 0;
        qsizetype readsAtStop = 0;
        qint64 busAtStop = 0;
        const auto stopNow = [&] {
            sentAtStop = bus.onDevice([](testing::FakeMTPDevice& d) { return d.sentBytes; });
            readsAtStop = bus.backend->state->count(QStringLiteral("submit 0x81"));
            busAtStop = bus.backend->state->virtualMicroseconds;
            stopped = std::chrono::steady_clock::now();
            stop.request_stop();
        };
        // The user's Cancel as a chunk is reported, on the worker: at once, whatever the machine does.
        const quint64 stopAt = at == StopAt::midway ? quint64(stoppedAfter) : quint64(objectSize);
        DownloadRequest request{bus.object, target, false, std::nullopt};
        request.keepSessionOnStop = true;
        std::thread reader([&] {
            try {
                bus.session->downloadFile(
                    request,
                    [&](const MTPTransferProgress& report) {
                        if (!held && !stop.stop_requested() && report.completed >= stopAt)
                            stopNow();
                    },
                    stop.get_token());
            } catch (const CancellationError&) {
                cancelled = true;
            } catch (const std::exception&) {
            }
            ended = std::chrono::steady_clock::now();
        });
        if (held) {
            // The console sent all it may; the host's read waits for the rest of the chunk.
            while (!bus.onDevice([](testing::FakeMTPDevice& d) { return d.deliverable == 0; }))
                std::this_thread::sleep_for(1ms);
            stopNow();
        }
        reader.join();
        if (!cancelled)
            state.SkipWithError("the download did not end as cancelled");
        after += double(bus.onDevice([](testing::FakeMTPDevice& d) { return d.sentBytes; }) - sentAtStop);
        reads += double(bus.backend->state->count(QStringLiteral("submit 0x81")) - readsAtStop);
        busWait += double(bus.backend->state->virtualMicroseconds - busAtStop) / 1000.0;
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(ended - stopped).count()));
        bus.onDevice([](testing::FakeMTPDevice& d) { d.deliverable = -1; });
        bus.backend->state->wake();
        if (!bus.session->isOpen())
            state.SkipWithError("the session closed");
        if (QFileInfo::exists(target))
            state.SkipWithError("the stopped download left its file");
    }
    state.counters["after"] = benchmark::Counter(after, benchmark::Counter::kAvgIterations);
    state.counters["reads"] = benchmark::Counter(reads, benchmark::Counter::kAvgIterations);
    state.counters["bus_ms"] = benchmark::Counter(busWait, benchmark::Counter::kAvgIterations);
    bus.session->close();
}

} // namespace

BENCHMARK(StopToDownloadEnd)
    ->ArgName("at")
    ->Arg(int(StopAt::midway))
    ->Arg(int(StopAt::end))
    ->Arg(int(StopAt::heldChunk))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
