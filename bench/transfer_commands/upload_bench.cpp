// What an upload of many small files costs beside the same bytes in one file: a tree of 2,000
// files of 100 KB sent through the upload commands and the engine over the unpaced switch simulator
// into a folder that already holds 1,000 objects, and one file of the same 200 MB into the same
// folder. Reports files per second, MiB per second, the device commands per file (counted on the
// transport, in all and by operation) and the progress reports per file that reached the main
// thread. Each runs unpaced and with a delay per command and data phase (delay_us) standing for
// the bus's round trips.
#include "base/local_file_io.h"
#include "bench_main.h"
#include "bench_support.h"
#include "dialogs/file_dialogs.h"
#include "testing/counting_mtp_transport.h"
#include "testing/latency_mtp_transport.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr int treeFiles = 2000;
constexpr int filesPerFolder = 100;
constexpr qint64 fileBytes = 100 * 1024;
constexpr int existingObjects = 1000;
constexpr quint32 sdCard = 1;
constexpr double mebibyte = 1024.0 * 1024.0;

// Runs the event loop until the condition holds, at most ten minutes: with the bus's delays a tree
// takes far longer than the tests' limit.
bool runEventsWithin(const std::function<bool()>& condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > 600'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The browser standing in the destination folder; its reload costs nothing here.
class StillBrowser final : public TransferBrowser {
public:
    std::optional<BrowserLocation> location() const override { return shown; }
    QList<MTPObject> listedObjects() const override { return {}; }
    QList<MTPObject> selectedObjects() const override { return {}; }
    void clearSelection() override {}
    quint64 requestID() const override { return 1; }
    QCoro::Task<void> reloadCurrentFolder() override { co_return; }

    std::optional<BrowserLocation> shown;
};

struct Bench {
    std::shared_ptr<CountingMTPTransport> counter;
    std::unique_ptr<EngineConsole> console;
    LocalFileIO fileIO;
    std::unique_ptr<ItemExecutor> executor;
    StillBrowser browser;
    FileDialogs fileDialogs;
    std::unique_ptr<UploadCommands> uploads;
    MTPObject target;
    qint64 mainThreadReports = 0;
    // The commands of every upload so far, by operation code.
    QMap<quint16, quint64> operations;

    explicit Bench(std::chrono::microseconds delay) {
        EngineConsole::Options options;
        options.chunkSize = MTPDeviceSession::transferChunkSize();
        console = std::make_unique<EngineConsole>(options);
        console->wrapTransport = [this, delay](std::shared_ptr<MTPTransport> inner) {
            counter = std::make_shared<CountingMTPTransport>(
                std::make_shared<LatencyMTPTransport>(std::move(inner), delay));
            return counter;
        };
        QDir().mkpath(console->consolePath(QStringLiteral("Target")));
        for (int index = 0; index < existingObjects; ++index)
            bench::writePatternFile(console->consolePath(QStringLiteral("Target/existing-%1.bin").arg(index)),
                                    16);
        if (!console->connect())
            throw std::runtime_error("the simulator did not connect");
        target = console->object(QStringLiteral("Target"));
        browser.shown = BrowserLocation{sdCard, {{target.id, QStringLiteral("Target")}}};
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
        uploads = std::make_unique<UploadCommands>(*console->engine, *executor, browser, fileDialogs);
    }

    // One upload to its end: seconds and device commands.
    std::pair<double, quint64> upload(const QString& source) {
        console->engine->dismissTransferQueue();
        UploadCommands::Arguments arguments;
        arguments.localPaths = {source};
        arguments.destinationStorage = console->controller->snapshot().storages.first();
        arguments.parentID = target.id;
        arguments.remoteParentPath = QStringList{QStringLiteral("Target")};
        counter->reset();
        counter->record();
        qint64 reports = 0;
        const QMetaObject::Connection counting = QObject::connect(
            console->engine.get(), &TransferEngine::progressApplied, [&reports] { ++reports; });
        QElapsedTimer timer;
        timer.start();
        if (!uploads->upload(arguments))
            throw std::runtime_error("the upload was refused");
        if (!runEventsWithin(
                [&] { return !console->engine->isTransferring() && !console->model->hasOperationTask(); }))
            throw std::runtime_error("the upload did not end");
        const double seconds = timer.nsecsElapsed() / 1e9;
        QObject::disconnect(counting);
        mainThreadReports += reports;
        const quint64 commands = counter->commands();
        for (const quint16 operation : counter->operations())
            ++operations[operation];
        for (const TransferQueueItem& item : console->engine->transferQueue())
            if (item.state != TransferQueueItem::State::completed)
                throw std::runtime_error(item.error.value_or(QStringLiteral("not completed")).toStdString());
        return {seconds, commands};
    }
};

void report(benchmark::State& state, const Bench& bench, double seconds, quint64 commands, int files,
            qint64 bytes) {
    const double runs = double(state.iterations());
    const qint64 reports = bench.mainThreadReports;
    for (auto operation = bench.operations.cbegin(); operation != bench.operations.cend(); ++operation)
        state.counters
            [QStringLiteral("op_%1_per_file").arg(operation.key(), 4, 16, QLatin1Char('0')).toStdString()] =
            double(operation.value()) / (runs * files);
    state.counters["main_thread_reports_per_file"] = double(reports) / (runs * files);
    state.counters["files_per_s"] = runs * files / seconds;
    state.counters["MiB_per_s"] = runs * double(bytes) / mebibyte / seconds;
    state.counters["commands_per_file"] = double(commands) / (runs * files);
}

void UploadTreeOfSmallFiles(benchmark::State& state) {
    try {
        Bench bench(std::chrono::microseconds(state.range(0)));
        const QString tree = bench.console->dataPath(QStringLiteral("Tree"));
        for (int folder = 0; folder < treeFiles / filesPerFolder; ++folder)
            QDir().mkpath(QStringLiteral("%1/part-%2").arg(tree).arg(folder));
        for (int index = 0; index < treeFiles; ++index)
            bench::writePatternFile(
                QStringLiteral("%1/part-%2/file-%3.bin").arg(tree).arg(index / filesPerFolder).arg(index),
                fileBytes);
        const QString landed = bench.console->consolePath(QStringLiteral("Target/Tree"));
        double seconds = 0;
        quint64 commands = 0;
        for (auto _ : state) {
            QDir(landed).removeRecursively();
            const auto [once, count] = bench.upload(tree);
            seconds += once;
            commands += count;
            state.SetIterationTime(once);
        }
        report(state, bench, seconds, commands, treeFiles, qint64(treeFiles) * fileBytes);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void UploadSameBytesAsOneFile(benchmark::State& state) {
    try {
        Bench bench(std::chrono::microseconds(state.range(0)));
        const QString source = bench.console->dataPath(QStringLiteral("whole.bin"));
        bench::writePatternFile(source, qint64(treeFiles) * fileBytes);
        const QString landed = bench.console->consolePath(QStringLiteral("Target/whole.bin"));
        double seconds = 0;
        quint64 commands = 0;
        for (auto _ : state) {
            QFile::remove(landed);
            const auto [once, count] = bench.upload(source);
            seconds += once;
            commands += count;
            state.SetIterationTime(once);
        }
        report(state, bench, seconds, commands, 1, qint64(treeFiles) * fileBytes);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

BENCHMARK(UploadTreeOfSmallFiles)
    ->ArgName("delay_us")
    ->Arg(0)
    ->Arg(LatencyMTPTransport::defaultDelay.count())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(UploadSameBytesAsOneFile)
    ->ArgName("delay_us")
    ->Arg(0)
    ->Arg(LatencyMTPTransport::defaultDelay.count())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
