// What a save backup costs per file as it grows: "Backup All Saves" of 100, 1,000 and 2,000 save
// files of 4 KiB (100 to a folder) over the unpaced switch simulator, from the command to the end
// of the run, receipts included. Every receipt re-reads, re-hashes and rewrites the whole
// manifest, so the cost per file climbs with the number of files; the counters show how far.
#include "backups/backup_ops.h"
#include "base/local_file_io.h"
#include "bench_main.h"
#include "bench_support.h"
#include "dialogs/file_dialogs.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr qint64 saveBytes = 4096;

void writeSaves(const QString& root, int files) {
    for (int index = 0; index < files; ++index) {
        const QString folder = root + QStringLiteral("/%1").arg(0x0100000000010000ULL + quint64(index / 100),
                                                                16, 16, QLatin1Char('0'));
        QDir().mkpath(folder);
        bench::writePatternFile(folder + QStringLiteral("/save %1.dat").arg(index), saveBytes);
    }
}

// The event loop until the run ended; a large backup takes longer than the tests' wait allows.
bool runUntilEnded(const EngineConsole& console) {
    QElapsedTimer waited;
    waited.start();
    while (console.engine->isTransferring() || console.model->hasOperationTask()) {
        if (waited.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void BackupAllSaves(benchmark::State& state) {
    const int files = int(state.range(0));
    for (auto _ : state) {
        EngineConsole console;
        writeSaves(console.consolePath(QStringLiteral(".KestruneSimulator/Saves")), files);
        if (!console.connect())
            throw std::runtime_error("the simulator did not connect");
        LocalFileIO fileIO;
        ItemExecutor executor(*console.engine, fileIO);
        FileDialogs dialogs;
        BackupOps ops(BackupOps::Services{*console.engine, executor, fileIO, dialogs});
        const QString chosen = console.dataPath(QStringLiteral("Backups"));
        QDir().mkpath(chosen);
        dialogs.setNextAnswer(chosen);

        QElapsedTimer timer;
        timer.start();
        ops.backupAllSaves();
        if (!runUntilEnded(console))
            throw std::runtime_error("the backup did not end");
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        if (console.engine->completedTransferCount() != files)
            throw std::runtime_error("not every save arrived");
        state.counters["ms_per_file"] = seconds * 1000.0 / files;
        console.stop();
    }
}

} // namespace

BENCHMARK(BackupAllSaves)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
