// What the transfer engine costs a transfer: 1 GiB downloaded and uploaded over the unpaced switch
// simulator, once through the session alone and once through the engine (journal, progress hop to
// the main thread, history, the driver's marks), alternately in every iteration. Reports both
// rates, the engine's share of the session's rate, and how many progress reports reached the main
// thread per second.
#include "bench_main.h"
#include "bench_support.h"
#include "connection/run_on_device.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr qint64 payloadBytes = qint64(1) << 30;
constexpr double mebibyte = 1024.0 * 1024.0;

struct Measured {
    double seconds = 0;
    qint64 reports = 0;
};

template <typename Fn> double timedOnMainThread(Fn work) {
    bool done = false;
    std::exception_ptr failure;
    QElapsedTimer timer;
    timer.start();
    auto task = [](Fn fn, bool* flag, std::exception_ptr* error) -> QCoro::Task<void> {
        try {
            auto running = runOnDevice(std::move(fn));
            co_await std::move(running);
        } catch (...) {
            *error = std::current_exception();
        }
        *flag = true;
    }(std::move(work), &done, &failure);
    if (!runEventsUntil([&] { return done; }) || failure)
        throw std::runtime_error("the session transfer failed");
    return timer.nsecsElapsed() / 1e9;
}

Measured throughEngine(EngineConsole& console, const TransferQueueRequest& request) {
    Measured measured;
    QObject::connect(console.engine.get(), &TransferEngine::progressApplied, console.engine.get(),
                     [&measured] { ++measured.reports; });
    QElapsedTimer timer;
    timer.start();
    if (!startRun(*console.engine, {request}, AppModel::OperationKind::exportFiles, console.lease(),
                  console.session()))
        throw std::runtime_error("the run was refused");
    if (!runEventsUntil(
            [&] { return !console.engine->isTransferring() && !console.model->hasOperationTask(); }))
        throw std::runtime_error("the run did not end");
    measured.seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(console.engine.get(), &TransferEngine::progressApplied, console.engine.get(),
                        nullptr);
    if (console.engine->transferQueue().first().state != TransferQueueItem::State::completed)
        throw std::runtime_error("the item did not complete");
    return measured;
}

std::unique_ptr<EngineConsole> connectedConsole() {
    EngineConsole::Options options;
    options.chunkSize = MTPDeviceSession::transferChunkSize();
    auto console = std::make_unique<EngineConsole>(options);
    if (!console->connect())
        throw std::runtime_error("the simulator did not connect");
    return console;
}

void report(benchmark::State& state, double sessionSeconds, const Measured& engine) {
    const double bytes = double(payloadBytes) * double(state.iterations());
    const double sessionRate = bytes / mebibyte / sessionSeconds;
    const double engineRate = bytes / mebibyte / engine.seconds;
    state.counters["session_MiB_per_s"] = sessionRate;
    state.counters["engine_MiB_per_s"] = engineRate;
    state.counters["engine_share_percent"] = 100.0 * engineRate / sessionRate;
    state.counters["engine_files_per_s"] = double(state.iterations()) / engine.seconds;
    state.counters["main_thread_reports_per_s"] = double(engine.reports) / engine.seconds;
}

// One untimed round of each warms the caches; then the two roads take turns going first, so
// neither always meets the file system after the other.
template <typename SessionOnce, typename EngineOnce>
void compare(benchmark::State& state, SessionOnce sessionOnce, EngineOnce engineOnce) {
    sessionOnce();
    engineOnce();
    double sessionSeconds = 0;
    Measured engine;
    bool engineFirst = false;
    for (auto _ : state) {
        Measured once;
        if (engineFirst)
            once = engineOnce();
        sessionSeconds += sessionOnce();
        if (!engineFirst)
            once = engineOnce();
        engineFirst = !engineFirst;
        engine.seconds += once.seconds;
        engine.reports += once.reports;
        state.SetIterationTime(once.seconds);
    }
    report(state, sessionSeconds, engine);
}

void DownloadOneGiB(benchmark::State& state) {
    try {
        auto console = connectedConsole();
        bench::writePatternFile(console->consolePath(QStringLiteral("payload.bin")), payloadBytes);
        const QString target = console->dataPath(QStringLiteral("payload.bin"));
        const MTPObject object = console->object(QStringLiteral("payload.bin"));
        const auto sessionOnce = [&] {
            QFile::remove(target);
            std::shared_ptr<MTPDeviceSession> session = console->session();
            const DownloadRequest plain{object, target, false, LocalFileFingerprint::read(target)};
            return timedOnMainThread(
                [session, plain] { session->downloadTree(plain, [](const MTPTransferProgress&) {}, {}); });
        };
        const auto engineOnce = [&] {
            QFile::remove(target);
            return throughEngine(*console, downloadRequest(*console, object, target));
        };
        compare(state, sessionOnce, engineOnce);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void UploadOneGiB(benchmark::State& state) {
    try {
        auto console = connectedConsole();
        const QString source = console->dataPath(QStringLiteral("payload.bin"));
        bench::writePatternFile(source, payloadBytes);
        const QString landed = console->consolePath(QStringLiteral("payload.bin"));
        const auto sessionOnce = [&] {
            QFile::remove(landed);
            std::shared_ptr<MTPDeviceSession> session = console->session();
            UploadRequest plain;
            plain.localPath = source;
            plain.storageID = 1;
            plain.expectedSource = LocalFileFingerprint::read(source);
            return timedOnMainThread(
                [session, plain] { session->upload(plain, [](const MTPTransferProgress&) {}, {}); });
        };
        const auto engineOnce = [&] {
            QFile::remove(landed);
            return throughEngine(*console, uploadRequest(*console, source));
        };
        compare(state, sessionOnce, engineOnce);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

BENCHMARK(DownloadOneGiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(UploadOneGiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
