// How soon a download ends once another program removes its folder: GetObject of a 256 MiB object
// over the fake USB bus, in chunks of 8 MiB, into a folder that another thread removes (as rm -r
// does) partway through. Free: the link runs free and the folder goes once 24 MiB have arrived,
// while the host is busy with the chunks. Held: the device holds the rest of a chunk, the host's
// read waiting, when the folder goes. The time runs from the end of the removal to the download's
// failure; `after` counts the bytes that crossed the bus after the removal, `reads` the reads the
// host submitted after it. Run beside a busy loop on every core with repetitions, and read each
// repetition: the tail is what matters.
#include "base/file_system.h"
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
#include <QtEndian>
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

constexpr quint32 sdCard = 0x10001;
constexpr quint32 filmHandle = 7;
constexpr qint64 filmSize = qint64(256) << 20;
constexpr qint64 removedAfter = qint64(24) << 20;

struct Bus {
    std::shared_ptr<testing::FakeUSBBackend> backend = std::make_shared<testing::FakeUSBBackend>();
    MTPObject film =
        testing::testFile(filmHandle, QStringLiteral("film.mp4"), quint64(filmSize), mtp::rootParent, sdCard);
    std::shared_ptr<MTPDeviceSession> session;

    Bus() {
        const USBDeviceInfo device = testing::fakeDevice(1, {2}, 5, 0x057E, 0x201D);
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", QStringLiteral("folder-removed-bench"));
        backend->state->device.emplace();
        backend->state->device->onCommand = testing::oneObjectConsole(sdCard, filmSize);
        USBMTPTransport::Environment environment;
        environment.backend = backend;
        environment.pause = [](std::chrono::duration<double>) {};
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

// state.range(0): 0 free, 1 held inside a chunk.
void FolderRemovedToDownloadEnd(benchmark::State& state) {
    const bool held = state.range(0) != 0;
    Bus bus;
    QTemporaryDir root(QDir::current().filePath(QStringLiteral("folder-removed-bench-XXXXXX")));
    double after = 0;
    double reads = 0;
    int run = 0;
    for (auto _ : state) {
        const QString folder = root.filePath(QStringLiteral("out-%1").arg(run++));
        QDir().mkpath(folder);
        if (held)
            bus.onDevice([](testing::FakeMTPDevice& d) { d.deliverable = removedAfter + (3 << 20); });
        std::mutex mutex;
        std::condition_variable arrived;
        bool due = false;
        std::atomic<bool> failedAsGone = false;
        std::chrono::steady_clock::time_point ended;
        DownloadRequest request{bus.film, folder + QStringLiteral("/film.mp4"), false, std::nullopt};
        request.keepSessionOnStop = true;
        std::thread reader([&] {
            try {
                bus.session->downloadFile(request,
                                          [&](const MTPTransferProgress& report) {
                                              if (held || report.completed < quint64(removedAfter))
                                                  return;
                                              const std::lock_guard lock(mutex);
                                              due = true;
                                              arrived.notify_all();
                                          },
                                          {});
            } catch (const FileSystemError& error) {
                ended = std::chrono::steady_clock::now();
                failedAsGone = error.code() == ENOENT;
            } catch (const std::exception&) {
                ended = std::chrono::steady_clock::now();
            }
            const std::lock_guard lock(mutex);
            due = true;
            arrived.notify_all();
        });
        if (held) {
            // The device sent all it may; the host's read waits for the rest of the chunk.
            while (!bus.onDevice([](testing::FakeMTPDevice& d) { return d.deliverable == 0; }))
                std::this_thread::sleep_for(1ms);
        } else {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return due; });
        }
        const qint64 sentAtRemoval = bus.onDevice([](testing::FakeMTPDevice& d) { return d.sentBytes; });
        const qsizetype readsAtRemoval = bus.backend->state->count(QStringLiteral("submit 0x81"));
        QDir(folder).removeRecursively();
        const auto removed = std::chrono::steady_clock::now();
        reader.join();
        if (!failedAsGone)
            state.SkipWithError("the download did not fail as its folder's loss");
        after += double(bus.onDevice([](testing::FakeMTPDevice& d) { return d.sentBytes; }) - sentAtRemoval);
        reads += double(bus.backend->state->count(QStringLiteral("submit 0x81")) - readsAtRemoval);
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(ended - removed).count()));
        bus.onDevice([](testing::FakeMTPDevice& d) { d.deliverable = -1; });
        bus.backend->state->wake();
        // The session goes on: the next question is answered.
        if (!bus.session->isOpen())
            state.SkipWithError("the session closed");
    }
    state.counters["after"] = benchmark::Counter(after, benchmark::Counter::kAvgIterations);
    state.counters["reads"] = benchmark::Counter(reads, benchmark::Counter::kAvgIterations);
    bus.session->close();
}

} // namespace

BENCHMARK(FolderRemovedToDownloadEnd)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
