// What noting a data phase in the state folder costs a transfer, over the fake USB bus (memory
// copies, far faster than any cable, so the share of the note is an upper bound), with the record
// kept in a folder and in memory only. Downloads: GetObject of one object after another; an object
// no longer than the drain limit (8 MiB) is never noted, a longer one is noted as its data begins
// and cleared as it ends. Uploads: every one noted twice, small ones the dearest. The note's own
// write and clearing, alone: in place, once the device's file is made. And abort() with a
// transaction open between two reads, as the main thread calls it at quit, sleep or disconnect: the
// note of what the device was left inside is written then.
#include "bench_main.h"
#include "fake_switch_bus.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>

using namespace kestrune;
using kestrune::bench::command;

namespace {

constexpr std::chrono::seconds timeout{60};

// state.range(0): the object's bytes; state.range(1): 1 when the record is kept in a folder.
void downloads(benchmark::State& state) {
    const qint64 size = state.range(0);
    QTemporaryDir folder;
    bench::FakeSwitchBus bus(
        [size](testing::FakeMTPDevice& d, quint16 code, quint32 transaction, const QByteArray&) {
            if (code == 0x1009)
                d.sendObject(code, transaction, size);
            else
                d.answerOK(transaction);
        },
        state.range(1) ? folder.path() + QStringLiteral("/USB") : QString());
    USBMTPTransport::Environment& environment = bus.environment;
    auto transport = USBMTPTransport::open(bus.descriptor, false, {}, environment);
    quint32 transaction = 1;
    transport->write(command(0x1002, 0), timeout);
    transport->read(1024, timeout);
    const qint64 chunk = 8 << 20;
    for (auto _ : state) {
        transport->write(command(0x1009, ++transaction), timeout);
        qint64 left = size + 12 + 12;
        while (left > 0) {
            const QByteArray got = transport->read(std::min(left, chunk), timeout);
            if (got.isEmpty())
                throw std::runtime_error("no data");
            left -= got.size();
            benchmark::DoNotOptimize(got.constData());
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
    transport->close();
}
BENCHMARK(downloads)
    ->ArgNames({"bytes", "folder"})
    ->Args({100 << 10, 0})
    ->Args({100 << 10, 1})
    ->Args({8 << 20, 0})
    ->Args({8 << 20, 1})
    ->Args({9 << 20, 0})
    ->Args({9 << 20, 1})
    ->Args({64 << 20, 0})
    ->Args({64 << 20, 1})
    ->Unit(benchmark::kMillisecond);

// state.range(0): the object's bytes; state.range(1): 1 when the record is kept in a folder. An
// upload as the session makes one: SendObjectInfo with its dataset, then SendObject with the object.
// Each data phase is noted before its first byte and the note goes as it ends, so a small upload
// pays for two notes in full. Processor time is the process's: the log's writer thread counts too.
void uploads(benchmark::State& state) {
    const qint64 size = state.range(0);
    QTemporaryDir folder;
    bench::FakeSwitchBus bus(
        [size](testing::FakeMTPDevice& d, quint16 code, quint32 transaction, const QByteArray&) {
            if (code == 0x100D)
                d.awaitObject(transaction, size);
            else if (code != 0x100C)
                d.answerOK(transaction);
        },
        state.range(1) ? folder.path() + QStringLiteral("/USB") : QString());
    const std::shared_ptr<testing::FakeUSBBackend>& backend = bus.backend;
    backend->state->device->onData = [](testing::FakeMTPDevice& d, const QByteArray& data) {
        d.answerOK(qFromLittleEndian<quint32>(data.constData() + 8));
    };
    USBMTPTransport::Environment& environment = bus.environment;
    auto transport = USBMTPTransport::open(bus.descriptor, false, {}, environment);
    quint32 transaction = 1;
    transport->write(command(0x1002, 0), timeout);
    transport->read(1024, timeout);
    for (auto _ : state) {
        state.PauseTiming();
        const quint32 info = ++transaction;
        const quint32 send = ++transaction;
        const QByteArray dataset = testing::FakeMTPDevice::container(2, 0x100C, info, QByteArray(180, 'i'));
        const QByteArray object =
            testing::FakeMTPDevice::container(2, 0x100D, send, QByteArray(size - 12, 'u'));
        {
            // What the fake keeps of the bus is no part of an upload's cost.
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device->content.clear();
            backend->state->device->commands.clear();
            backend->state->device->sendingWhenTaken.clear();
            backend->state->events.clear();
            backend->state->transfers.clear();
            backend->state->controls.clear();
        }
        state.ResumeTiming();
        transport->write(command(0x100C, info), timeout);
        transport->write(dataset, timeout);
        if (transport->read(1024, timeout).isEmpty())
            throw std::runtime_error("no response to SendObjectInfo");
        transport->write(command(0x100D, send), timeout);
        transport->write(object, timeout);
        if (transport->read(1024, timeout).isEmpty())
            throw std::runtime_error("no response to SendObject");
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["fileWrites"] =
        benchmark::Counter(double(environment.abandoned->fileWrites()), benchmark::Counter::kAvgIterations);
    transport->close();
}
BENCHMARK(uploads)
    ->ArgNames({"bytes", "folder"})
    ->Args({100 << 10, 0})
    ->Args({100 << 10, 1})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void noteKeptAndDropped(benchmark::State& state) {
    QTemporaryDir folder;
    USBAbandonedTransactions record(folder.path() + QStringLiteral("/USB"));
    record.note(QStringLiteral("device"));
    quint32 transaction = 0;
    for (auto _ : state) {
        record.keepLive(QStringLiteral("device"), {++transaction, false, false});
        record.dropLive(QStringLiteral("device"), transaction);
    }
}
BENCHMARK(noteKeptAndDropped)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void abortBetweenTwoReads(benchmark::State& state) {
    QTemporaryDir folder;
    bench::FakeSwitchBus bus(
        [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction, const QByteArray&) {
            if (code == 0x1009)
                d.sendObject(code, transaction, 1 << 20);
            else
                d.answerOK(transaction);
        },
        folder.path() + QStringLiteral("/USB"));
    const std::shared_ptr<testing::FakeUSBBackend>& backend = bus.backend;
    USBMTPTransport::Environment& environment = bus.environment;
    const USBMTPDeviceDescriptor& descriptor = bus.descriptor;
    quint32 transaction = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // The open cancels what the previous round left; the device then starts afresh.
        auto transport = USBMTPTransport::open(descriptor, false, {}, environment);
        backend->state->change([](testing::FakeMTPDevice& d) { d.forgetTransaction(); });
        transport->write(command(0x1002, 0), timeout);
        transport->read(1024, timeout);
        transport->write(command(0x1009, ++transaction), timeout);
        transport->read(64 * 1024, timeout);
        state.ResumeTiming();
        transport->abort();
        state.PauseTiming();
        transport->close();
        transport.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(abortBetweenTwoReads)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
