// What a big queue costs the main thread. QueueMarkCancel: queues of 1,000 and 10,000 download items
// are prepared (journalled as one batch), 200 items of each are marked transferring and completed
// one by one once the batch's record is written, as a run starts its first item (with the event
// loop turning between marks, so that write outcomes arrive), and the rest is cancelled at once.
// The two sizes take turns, several rounds each, and each figure is the median round; a mark in
// the long queue is reported as a ratio to a mark in the short one, measured in the same run, in
// wall time and in the main thread's own processor time, with the machine's load beside them.
// ManySmallFiles: 2,000 files of 1 KiB downloaded over the unpaced switch simulator, once as one
// folder item and once as 2,000 items, with the longest gap between ticks of a 1 ms timer on the
// main thread.
#include "bench_machine.h"
#include "bench_main.h"
#include "bench_support.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr quint32 sdCard = 1;
constexpr int markedItems = 200;
constexpr int smallFiles = 2000;

// Waits, off the clock, for the journal's background writes where the journal has them.
template <typename Journal> void drain(Journal& journal) {
    if constexpr (requires { journal.flush(); })
        journal.flush();
}

template <typename Fn> double millisecondsOf(Fn work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

std::unique_ptr<EngineConsole> connectedConsole() {
    EngineConsole::Options options;
    options.chunkSize = MTPDeviceSession::transferChunkSize();
    auto console = std::make_unique<EngineConsole>(options);
    if (!console->connect())
        throw std::runtime_error("the simulator did not connect");
    return console;
}

// One round of one queue size, per step: wall and main-thread processor milliseconds.
struct MarkRound {
    double queueMs = 0;
    double queueCpuMs = 0;
    double markMs = 0;
    double markCpuMs = 0;
    double cancelMs = 0;
    double longestMs = 0;
};

MarkRound markRound(EngineConsole& console, const QList<TransferQueueRequest>& requests) {
    TransferEngine& engine = *console.engine;
    MarkRound round;
    QList<QUuid> ids;
    const double cpuBefore = kestrune::bench::cpuMilliseconds();
    round.queueMs = millisecondsOf(
        [&] { ids = engine.prepareTransferQueue(requests, TransferQueueItem::Purpose::fileTransfer); });
    round.queueCpuMs = kestrune::bench::cpuMilliseconds() - cpuBefore;
    if (ids.size() != requests.size() || !engine.beginTransfer(AppModel::OperationKind::exportFiles))
        throw std::runtime_error("the queue was refused");
    round.longestMs = round.queueMs;
    // As a run does, the first item starts once its record is in the file (off the clock).
    if (!runEventsUntil([&] { return console.journal->recordWritten(ids.first()).has_value(); }) ||
        console.journal->recordWritten(ids.first()) != true)
        throw std::runtime_error("the batch was not journalled");
    for (int n = 0; n < markedItems; ++n) {
        for (const auto next :
             {TransferQueueItem::State::transferring, TransferQueueItem::State::completed}) {
            const double cpuAt = kestrune::bench::cpuMilliseconds();
            const double marked = millisecondsOf([&] {
                engine.markQueueItem(ids[n], next, std::nullopt, false,
                                     TransferQueueItem::Verification::localBytesVerified);
            });
            round.markCpuMs += kestrune::bench::cpuMilliseconds() - cpuAt;
            round.markMs += marked;
            round.longestMs = std::max(round.longestMs, marked);
            round.longestMs =
                std::max(round.longestMs, millisecondsOf([] { QCoreApplication::processEvents(); }));
        }
    }
    round.markMs /= 2.0 * markedItems;
    round.markCpuMs /= 2.0 * markedItems;
    round.cancelMs = millisecondsOf([&] { engine.cancelPendingQueueItems(); });
    round.longestMs = std::max(round.longestMs, round.cancelMs);
    round.longestMs = std::max(round.longestMs, millisecondsOf([] { QCoreApplication::processEvents(); }));
    drain(*console.journal);
    engine.finishTransfer(std::nullopt, nullptr, std::nullopt);
    console.model->finishOperation(*console.model->operationToken(), std::nullopt);
    engine.dismissTransferQueue();
    drain(*console.journal);
    drain(*console.history);
    return round;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void QueueMarkCancel(benchmark::State& state) {
    constexpr int shortQueue = 1000;
    constexpr int longQueue = 10000;
    constexpr int rounds = 5;
    try {
        auto console = connectedConsole();
        bench::writePatternFile(console->consolePath(QStringLiteral("a.bin")), 1024);
        const MTPObject object = console->object(QStringLiteral("a.bin"));
        const auto requestsOf = [&](int count) {
            QList<TransferQueueRequest> requests;
            for (int n = 0; n < count; ++n)
                requests.append(
                    downloadRequest(*console, object, console->dataPath(QStringLiteral("in/%1.bin").arg(n))));
            return requests;
        };
        const QList<TransferQueueRequest> shortRequests = requestsOf(shortQueue);
        const QList<TransferQueueRequest> longRequests = requestsOf(longQueue);
        const double loadBefore = kestrune::bench::loadAverage();
        QList<MarkRound> shortRounds;
        QList<MarkRound> longRounds;
        for (auto _ : state) {
            for (int round = 0; round < rounds; ++round) {
                shortRounds.append(markRound(*console, shortRequests));
                longRounds.append(markRound(*console, longRequests));
            }
        }
        const auto medianOf = [](const QList<MarkRound>& all, double MarkRound::*field) {
            QList<double> values;
            for (const MarkRound& round : all)
                values.append(round.*field);
            return median(values);
        };
        double longest = 0;
        for (const QList<MarkRound>* all : {&shortRounds, &longRounds})
            for (const MarkRound& round : *all)
                longest = std::max(longest, round.longestMs);
        const double markShort = medianOf(shortRounds, &MarkRound::markMs);
        const double markLong = medianOf(longRounds, &MarkRound::markMs);
        const double markCpuShort = medianOf(shortRounds, &MarkRound::markCpuMs);
        const double markCpuLong = medianOf(longRounds, &MarkRound::markCpuMs);
        state.counters["mark_1k_us"] = markShort * 1000;
        state.counters["mark_10k_us"] = markLong * 1000;
        state.counters["mark_10k_over_1k"] = markLong / markShort;
        state.counters["mark_cpu_1k_us"] = markCpuShort * 1000;
        state.counters["mark_cpu_10k_us"] = markCpuLong * 1000;
        state.counters["mark_cpu_10k_over_1k"] = markCpuLong / markCpuShort;
        state.counters["queue_1k_ms"] = medianOf(shortRounds, &MarkRound::queueMs);
        state.counters["queue_10k_ms"] = medianOf(longRounds, &MarkRound::queueMs);
        state.counters["queue_cpu_10k_ms"] = medianOf(longRounds, &MarkRound::queueCpuMs);
        state.counters["cancel_1k_ms"] = medianOf(shortRounds, &MarkRound::cancelMs);
        state.counters["cancel_10k_ms"] = medianOf(longRounds, &MarkRound::cancelMs);
        state.counters["longest_main_thread_step_ms"] = longest;
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = kestrune::bench::loadAverage();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// The longest gap between ticks of a 1 ms timer while the event loop runs until `done`.
template <typename Done> double longestGapUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 at = clock.nsecsElapsed();
        longest = std::max(longest, at - last);
        last = at;
    });
    ticker.start();
    // Each wait gives up after about 20 s; a slow road gets a few.
    for (int attempt = 0; !runEventsUntil(done); ++attempt)
        if (attempt == 15)
            throw std::runtime_error("the run did not end");
    return longest / 1e6;
}

void ManySmallFiles(benchmark::State& state) {
    try {
        auto console = connectedConsole();
        QDir().mkpath(console->consolePath(QStringLiteral("many")));
        for (int n = 0; n < smallFiles; ++n)
            bench::writePatternFile(
                console->consolePath(QStringLiteral("many/%1.bin").arg(n, 4, 10, QLatin1Char('0'))), 1024);
        const MTPObject folder = console->object(QStringLiteral("many"));
        const QList<MTPObject> files = console->session()->list(sdCard, folder.id);
        if (files.size() != smallFiles)
            throw std::runtime_error("the folder is incomplete");
        const QString folderTarget = console->dataPath(QStringLiteral("folder"));
        const QString itemsTarget = console->dataPath(QStringLiteral("items"));
        TransferEngine& engine = *console->engine;

        const auto run = [&](const QList<TransferQueueRequest>& requests, double* gap) {
            QElapsedTimer timer;
            timer.start();
            if (!startRun(engine, requests, AppModel::OperationKind::exportFiles, console->lease(),
                          console->session()))
                throw std::runtime_error("the run was refused");
            *gap = std::max(*gap, longestGapUntil([&] {
                return !engine.isTransferring() && !console->model->hasOperationTask();
            }));
            const double seconds = timer.nsecsElapsed() / 1e9;
            for (const TransferQueueItem& item : engine.transferQueue())
                if (item.state != TransferQueueItem::State::completed)
                    throw std::runtime_error("an item did not complete");
            engine.dismissTransferQueue();
            drain(*console->journal);
            drain(*console->history);
            return seconds;
        };
        const double loadBefore = kestrune::bench::loadAverage();
        double folderSeconds = 0;
        double itemsSeconds = 0;
        double folderGap = 0;
        double itemsGap = 0;
        for (auto _ : state) {
            QDir(folderTarget).removeRecursively();
            QDir(itemsTarget).removeRecursively();
            QDir().mkpath(folderTarget);
            QDir().mkpath(itemsTarget);
            folderSeconds +=
                run({downloadRequest(*console, folder, folderTarget + QStringLiteral("/many"))}, &folderGap);
            QList<TransferQueueRequest> requests;
            for (const MTPObject& file : files)
                requests.append(downloadRequest(*console, file, itemsTarget + QLatin1Char('/') + file.name));
            const double seconds = run(requests, &itemsGap);
            itemsSeconds += seconds;
            state.SetIterationTime(seconds);
        }
        const double iterations = double(state.iterations());
        state.counters["folder_item_s"] = folderSeconds / iterations;
        state.counters["file_items_s"] = itemsSeconds / iterations;
        state.counters["items_over_folder"] = itemsSeconds / folderSeconds;
        state.counters["folder_longest_gap_ms"] = folderGap;
        state.counters["items_longest_gap_ms"] = itemsGap;
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = kestrune::bench::loadAverage();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

BENCHMARK(QueueMarkCancel)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ManySmallFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
