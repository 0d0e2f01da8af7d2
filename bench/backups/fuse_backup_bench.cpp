// What a save backup costs onto a disk served by another process, as ntfs-3g or sshfs serve a
// user's external disk: "Backup All Saves" of 300, 600 and 1,500 saves of 4 KiB, each in a folder of
// its own, over the unpaced switch simulator into a folder of an ext4 image mounted with fuse2fs,
// from the command to the end of the run. Every file-system call there is a round trip to fuse2fs,
// so what the backup asks of the disk beside its saves (its folder watch's looks above all) shows
// as time. The cost per save should not climb with the number of saves beyond what the disk's own
// cost does: fuse2fs looks a name up by reading its folder through, so a file made in a folder of
// 1,500 costs more than one in a folder of 300.
//
// The counters: ms_per_save; reference_ms_per_save, `cp -r` of the same saves onto the same disk
// with every copy hashed and one sync, and x_reference, the backup's time over it; looks_per_s, the folder
// watch's looks a second over the run (bounded however many folders it watches); load, the one-minute load
// average.
#include "backup_bench_support.h"
#include "backups/backup_ops.h"
#include "base/local_file.h"
#include "base/local_file_io.h"
#include "bench_machine.h"
#include "bench_main.h"
#include "dialogs/file_dialogs.h"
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
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr qint64 saveBytes = 4096;

void BackupAllSavesOntoFuse(benchmark::State& state) {
    const int saves = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir scratch;
        Fuse2fsMount disk(scratch.path(), Fuse2fsMount::Options{512, false});
        if (!disk.skipReason().isEmpty()) {
            state.SkipWithError(disk.skipReason().toStdString().c_str());
            return;
        }
        EngineConsole console;
        bench::writeSaves(console.consolePath(QStringLiteral(".KestruneSimulator/Saves")), saves, 1,
                          saveBytes);
        if (!console.connect())
            throw std::runtime_error("the simulator did not connect");
        LocalFileIO fileIO;
        ItemExecutor::Options options;
        options.backupRecordFolder = console.dataPath(QStringLiteral("save-backups-being-written"));
        ItemExecutor executor(*console.engine, fileIO, options);
        FileDialogs dialogs;
        {
            BackupOps ops(BackupOps::Services{*console.engine, executor, fileIO, dialogs});
            const QString chosen = disk.mountPoint() + QStringLiteral("/Backups");
            QDir().mkpath(chosen);
            dialogs.setNextAnswer(chosen);

            const quint64 looksBefore = fs::FolderLossWatch::looksMade();
            QElapsedTimer timer;
            timer.start();
            ops.backupAllSaves();
            if (!bench::runUntilEnded(console, std::chrono::minutes(20)))
                throw std::runtime_error("the backup did not end");
            const double seconds = timer.nsecsElapsed() / 1e9;
            state.SetIterationTime(seconds);
            if (console.engine->completedTransferCount() != saves)
                throw std::runtime_error("not every save arrived");
            // The same saves copied onto the same disk by cp, hashed and synced.
            const double reference =
                bench::copyAndHashSeconds(console.consolePath(QStringLiteral(".KestruneSimulator/Saves")),
                                          disk.mountPoint() + QStringLiteral("/Reference"));
            state.counters["ms_per_save"] = seconds * 1000.0 / saves;
            state.counters["reference_ms_per_save"] = reference * 1000.0 / saves;
            state.counters["x_reference"] = seconds / reference;
            state.counters["looks_per_s"] = double(fs::FolderLossWatch::looksMade() - looksBefore) / seconds;
            state.counters["load"] = bench::loadAverage();
        }
        console.stop();
    }
}

} // namespace

BENCHMARK(BackupAllSavesOntoFuse)
    ->Arg(300)
    ->Arg(600)
    ->Arg(1500)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
