// What an open costs where an earlier connection left an upload, over the fake USB bus, beyond the
// second it waits for an answer to its zero-length packet. The waits run on the fake's virtual clock
// (the pauses between status polls are skipped), so the time measured is the open's own work: its
// requests, its buffers and the fake's serving of them. Counters per open: the bytes its bulk reads
// asked for, the longest of them, and the virtual time beyond that second (the drain's quiet window
// and the status polls, which no read size changes).
//
// state.range(0): 0, the device waits for a command (its service started afresh); 1, it still waits
// for the object's bytes.
#include "bench_main.h"
#include "fake_switch_bus.h"

#include <QCoreApplication>
#include <algorithm>
#include <benchmark/benchmark.h>

using namespace kestrune;
using kestrune::bench::command;

namespace {

constexpr std::chrono::seconds timeout{60};

void openAfterAnUploadsNote(benchmark::State& state) {
    const bool stillInside = state.range(0) == 1;
    bench::FakeSwitchBus bus(
        [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction, const QByteArray&) {
            if (code == 0x100D)
                d.awaitObject(transaction, 1 << 20);
            else
                d.answerOK(transaction);
        });
    const std::shared_ptr<testing::FakeUSBBackend>& backend = bus.backend;
    USBMTPTransport::Environment& environment = bus.environment;
    const USBMTPDeviceDescriptor& descriptor = bus.descriptor;
    const QByteArray chunk =
        testing::FakeMTPDevice::container(2, 0x100D, 0, QByteArray((1 << 20) - 12, 'u')).left(64 << 10);
    quint32 transaction = 1;
    double askedBytes = 0;
    double longestRead = 0;
    double virtualBeyondWait = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // SendObject left after its first 64 KiB: the note waits for the open measured.
            auto earlier = USBMTPTransport::open(descriptor, false, {}, environment);
            earlier->write(command(0x100D, ++transaction), timeout);
            earlier->write(chunk, timeout);
            earlier->close();
        }
        backend->state->change([stillInside](testing::FakeMTPDevice& d) {
            if (!stillInside)
                d.forgetTransaction();
            d.commands.clear();
            d.sendingWhenTaken.clear();
            d.content.clear();
        });
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->events.clear();
            backend->state->transfers.clear();
            backend->state->controls.clear();
        }
        const qint64 virtualBefore = backend->state->virtualMicroseconds;
        state.ResumeTiming();

        auto transport = USBMTPTransport::open(descriptor, false, {}, environment);

        state.PauseTiming();
        {
            const std::lock_guard lock(backend->state->mutex);
            for (const testing::FakeUSBTransfer& read : backend->state->transfers) {
                if (read.endpoint & 0x80) {
                    askedBytes += read.length;
                    longestRead = std::max(longestRead, double(read.length));
                }
            }
        }
        const double spent = double(backend->state->virtualMicroseconds - virtualBefore) / 1e6;
        virtualBeyondWait +=
            spent - std::chrono::duration<double>(environment.emptyDataAnswerTimeout).count();
        transport->close();
        transport.reset();
        state.ResumeTiming();
    }
    state.counters["readBytesAsked"] = benchmark::Counter(askedBytes, benchmark::Counter::kAvgIterations);
    state.counters["longestRead"] = longestRead;
    state.counters["virtualSecondsBeyondWait"] =
        benchmark::Counter(virtualBeyondWait, benchmark::Counter::kAvgIterations);
}
BENCHMARK(openAfterAnUploadsNote)->ArgName("stillInside")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
