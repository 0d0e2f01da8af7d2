// "Backup All Saves" of 300 saves of 4 KiB, each in a folder of its own or a hundred to a folder,
// onto an ext4 image mounted through FUSE by fuse2fs, once alone and once beside another program
// that opens each new file and holds it for 3 s (a desktop indexer, a virus scanner): from the
// command to the end of the run, receipts and final check included, each way twice (alone_s,
// beside_holder_s: the means). On FUSE the server keeps the staged name of a save that is held open
// as a hidden link until the holder lets go; the backup beside the holder should cost about what it
// costs alone (x_alone), and every save completes either way.
#include "backup_bench_support.h"
#include "backups/backup_ops.h"
#include "base/local_file_io.h"
#include "bench_machine.h"
#include "bench_main.h"
#include "dialogs/file_dialogs.h"
#include "testing/file_neighbour.h"
#include "testing/fuse2fs_mount.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr qint64 saveBytes = 4096;

// Seconds of one Backup All Saves of `files` saves into a fresh folder on the mount; throws unless
// every save completed.
double backUpOnto(const QString& mountPoint, int files, int perFolder, bool besideHolder) {
    EngineConsole console;
    bench::writeSaves(console.consolePath(QStringLiteral(".KestruneSimulator/Saves")), files, perFolder,
                      saveBytes);
    if (!console.connect())
        throw std::runtime_error("the simulator did not connect");
    LocalFileIO fileIO;
    ItemExecutor::Options options;
    options.backupRecordFolder = console.dataPath(QStringLiteral("save-backups-being-written"));
    std::optional<ItemExecutor> executor;
    executor.emplace(*console.engine, fileIO, options);
    FileDialogs dialogs;
    std::optional<BackupOps> ops;
    ops.emplace(BackupOps::Services{*console.engine, *executor, fileIO, dialogs});
    const QString chosen = mountPoint + (besideHolder ? QStringLiteral("/beside") : QStringLiteral("/alone"));
    QDir().mkpath(chosen);
    dialogs.setNextAnswer(chosen);
    std::optional<FileNeighbour> holder;
    if (besideHolder) {
        holder.emplace(chosen, FileNeighbour::Act::hold, std::chrono::seconds(3));
        if (!holder->failure().isEmpty())
            throw std::runtime_error(holder->failure().toStdString());
    }

    QElapsedTimer timer;
    timer.start();
    ops->backupAllSaves();
    if (!bench::runUntilEnded(console, std::chrono::minutes(15)))
        throw std::runtime_error("the backup did not end");
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (console.engine->completedTransferCount() != files)
        throw std::runtime_error("not every save completed");
    if (holder)
        holder->stop();
    ops.reset();
    // The backup folder's descriptors would keep the mount busy.
    executor->releaseBackupFolders();
    console.stop();
    QDir(chosen).removeRecursively();
    return seconds;
}

void BackupAllSavesOntoFuseBesideAHolder(benchmark::State& state) {
    const int files = int(state.range(0));
    const int perFolder = int(state.range(1));
    for (auto _ : state) {
        QTemporaryDir scratch;
        Fuse2fsMount fuse(scratch.path());
        if (!fuse.skipReason().isEmpty()) {
            state.SkipWithError(fuse.skipReason().toStdString().c_str());
            return;
        }
        // Alone, beside, beside, alone: a load that comes or goes during the run weighs on both.
        double alone = backUpOnto(fuse.mountPoint(), files, perFolder, false);
        double beside = backUpOnto(fuse.mountPoint(), files, perFolder, true);
        beside = (beside + backUpOnto(fuse.mountPoint(), files, perFolder, true)) / 2;
        alone = (alone + backUpOnto(fuse.mountPoint(), files, perFolder, false)) / 2;
        state.SetIterationTime(beside);
        state.counters["alone_s"] = alone;
        state.counters["beside_holder_s"] = beside;
        state.counters["x_alone"] = beside / alone;
        state.counters["load"] = bench::loadAverage();
    }
}

} // namespace

// Each save in a folder of its own, and a hundred saves to a folder.
BENCHMARK(BackupAllSavesOntoFuseBesideAHolder)
    ->Args({300, 1})
    ->Args({300, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
