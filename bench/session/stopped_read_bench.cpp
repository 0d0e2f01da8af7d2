// How soon the device answers again after a read the user abandoned (Quick Look closed mid-file):
// the simulator paced in real time at a given link speed sends a 64 MiB file, the read is stopped
// from another thread once its first chunk is in, and the time runs from the stop to the answer of
// the next command (GetStorageIDs and the storages' infos). Cancelled: the transaction ends at the
// device. Read away: the same over a transport that cannot cancel, which takes the rest of the
// file first; what every read cost before the device could be told to stop.
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace kestrune;

namespace {

constexpr quint32 sdCard = 1;
constexpr qint64 fileBytes = qint64(64) << 20;

void StoppedReadToNextAnswer(benchmark::State& state) {
    const int rate = int(state.range(0));
    const bool cancels = state.range(1) != 0;
    QTemporaryDir root;
    {
        QFile film(root.filePath(QStringLiteral("film.mp4")));
        if (!film.open(QIODevice::WriteOnly) || !film.resize(fileBytes))
            throw std::runtime_error("cannot create the film");
    }
    LocalSwitchMTPTransport::Options options;
    options.pacer = std::make_shared<RealTimeSimulatorPacer>();
    options.volumeSpace = [](const QString&) {
        return simfs::VolumeSpace{quint64(1) << 40, quint64(1) << 40};
    };
    auto simulator = std::make_shared<LocalSwitchMTPTransport>(
        QDir(root.path()).canonicalPath(), false,
        LocalSwitchMTPTransport::Environment{
            {QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"), QString::number(rate)}},
        options);
    auto transport = std::make_shared<testing::CountingMTPTransport>(simulator, cancels);
    // The session's default chunk.
    auto session = MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), {});
    MTPObject film;
    for (const MTPObject& object : session->list(sdCard, 0xFFFFFFFF))
        if (object.name == QStringLiteral("film.mp4"))
            film = object;
    QTemporaryDir target;
    for (auto _ : state) {
        std::stop_source stop;
        std::atomic<bool> started = false;
        DownloadRequest request{film, target.filePath(QStringLiteral("film.mp4")), false, std::nullopt};
        request.keepSessionOnStop = true;
        std::thread reader([&] {
            try {
                session->downloadFile(
                    request, [&](const MTPTransferProgress&) { started = true; }, stop.get_token());
            } catch (const std::exception&) {
                // Cancelled, as asked.
            }
        });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto stopped = std::chrono::steady_clock::now();
        stop.request_stop();
        reader.join();
        const QList<MTPStorage> storages = session->refreshStorages();
        const auto answered = std::chrono::steady_clock::now();
        if (storages.isEmpty() || !session->isOpen())
            state.SkipWithError("the session did not answer");
        state.SetIterationTime(std::chrono::duration<double>(answered - stopped).count());
    }
    session->close();
}

} // namespace

// Link speeds in MiB/s: a slow cable, and the simulator's default.
BENCHMARK(StoppedReadToNextAnswer)
    ->ArgNames({"mib-s", "cancels"})
    ->Args({2, 1})
    ->Args({30, 1})
    ->Args({30, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

BENCHMARK_MAIN();
