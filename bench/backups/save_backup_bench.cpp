// What a save backup costs per file as it grows: "Backup All Saves" of 100, 1,000 and 2,000 save
// files of 4 KiB (100 to a folder) over the unpaced switch simulator, from the command to the end
// of the run, receipts included. The reference, measured in the same run on the same tree, is
// `cp -r` of the save folder, `sha256sum` of every copied file and one `sync`: a copy made as
// durable as the backup's. The counters give the cost per save and the ratio to the reference,
// which should not climb with the number of saves.
//
// The costs of syncing depend on the file system: run it with TMPDIR on an ext4 file system with a
// journal (a loop-mounted image will do). The sync calls the backup makes (fsync, fdatasync and
// syncfs, whatever thread makes them) are counted here, per save: a tracer slows the run so much
// that writes which share a sync when they come close together no longer do.
#include "backup_bench_support.h"
#include "backups/backup_ops.h"
#include "backups/core/save_backup_receipts.h"
#include "base/held_folder.h"
#include "base/local_file_io.h"
#include "bench_machine.h"
#include "bench_main.h"
#include "dialogs/file_dialogs.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

std::atomic<quint64> syncCalls{0};

template <class Call> Call realCall(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// These stand in for the C library's, which they call, wherever the code linked into this program
// syncs.
extern "C" int fsync(int fd) {
    static const auto real = realCall<int (*)(int)>("fsync");
    ++syncCalls;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = realCall<int (*)(int)>("fdatasync");
    ++syncCalls;
    return real(fd);
}

extern "C" int syncfs(int fd) noexcept {
    static const auto real = realCall<int (*)(int)>("syncfs");
    ++syncCalls;
    return real(fd);
}

namespace {

constexpr qint64 saveBytes = 4096;

void BackupAllSaves(benchmark::State& state) {
    const int files = int(state.range(0));
    for (auto _ : state) {
        EngineConsole console;
        bench::writeSaves(console.consolePath(QStringLiteral(".KestruneSimulator/Saves")), files, 100,
                          saveBytes);
        // The console's own files are on the same file system: neither the backup's syncs nor the
        // reference's may pay for writing them.
        ::sync();
        if (!console.connect())
            throw std::runtime_error("the simulator did not connect");
        LocalFileIO fileIO;
        // As the application runs it: the folder recorded for the next start, each group's names
        // recorded before they are taken.
        ItemExecutor::Options options;
        options.backupRecordFolder = console.dataPath(QStringLiteral("save-backups-being-written"));
        ItemExecutor executor(*console.engine, fileIO, options);
        FileDialogs dialogs;
        BackupOps ops(BackupOps::Services{*console.engine, executor, fileIO, dialogs});
        const QString chosen = console.dataPath(QStringLiteral("Backups"));
        QDir().mkpath(chosen);
        dialogs.setNextAnswer(chosen);

        QElapsedTimer timer;
        timer.start();
        const quint64 syncsBefore = syncCalls.load();
        const double cpuBefore = bench::cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
        rusage mainBefore{};
        ::getrusage(RUSAGE_THREAD, &mainBefore);
        ops.backupAllSaves();
        if (!bench::runUntilEnded(console, std::chrono::minutes(10)))
            throw std::runtime_error("the backup did not end");
        const double seconds = timer.nsecsElapsed() / 1e9;
        const quint64 syncs = syncCalls.load() - syncsBefore;
        const double cpu = bench::cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
        rusage mainAfter{};
        ::getrusage(RUSAGE_THREAD, &mainAfter);
        state.SetIterationTime(seconds);
        if (console.engine->completedTransferCount() != files)
            throw std::runtime_error("not every save arrived");
        const double reference =
            bench::copyAndHashSeconds(console.consolePath(QStringLiteral(".KestruneSimulator/Saves")),
                                      console.dataPath(QStringLiteral("Reference")));
        state.counters["ms_per_file"] = seconds * 1000.0 / files;
        state.counters["syncs_per_file"] = double(syncs) / files;
        // The process's processor time, and how often the window's thread waited for another
        // thread (or the disk): each wait is a wake-up that has to find a processor.
        state.counters["cpu_ms_per_file"] = cpu / files;
        state.counters["main_waits_per_file"] = double(mainAfter.ru_nvcsw - mainBefore.ru_nvcsw) / files;
        state.counters["load"] = bench::loadAverage();
        state.counters["reference_ms"] = reference * 1000.0;
        state.counters["x_reference"] = seconds / reference;
        console.stop();
    }
}

// The final check of a finished backup alone: every save of the folder found where it stands, by
// the identity its receipt measured (as a run that named them knows it) or by its digest (as a
// run resumed after a restart must).
void FinalCheck(benchmark::State& state) {
    const int files = int(state.range(0));
    const bool known = state.range(1) != 0;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw std::runtime_error("no scratch folder");
    bench::writeSaves(scratch.path(), files, 100, saveBytes);
    QList<SaveBackupManifestStore::SavedFile> saved;
    for (int index = 0; index < files; ++index) {
        SaveBackupManifestStore::SavedFile file;
        file.place = QStringLiteral("%1/save %2.dat")
                         .arg(0x0100000000010000ULL + quint64(index / 100), 16, 16, QLatin1Char('0'))
                         .arg(index);
        const QString path = scratch.path() + QLatin1Char('/') + file.place;
        const SaveBackupManifestStore::StableDigest digest = SaveBackupManifestStore::stableDigest(path);
        file.bytes = digest.bytes;
        file.sha256 = digest.sha256;
        if (known)
            file.named = SaveBackupManifestStore::fileStamp(path, true);
        saved.append(std::move(file));
    }
    const std::shared_ptr<const fs::HeldFolder> folder = fs::HeldFolder::hold(scratch.path());
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<qsizetype> changed = SaveBackupManifestStore::changedSaves(*folder, saved);
        const double elapsed = timer.nsecsElapsed() / 1e9;
        seconds += elapsed;
        state.SetIterationTime(elapsed);
        if (!changed.isEmpty())
            throw std::runtime_error("a save was found changed");
    }
    state.counters["us_per_file"] = seconds * 1e6 / double(state.iterations()) / files;
}

} // namespace

BENCHMARK(FinalCheck)->Args({2000, 1})->Args({2000, 0})->Unit(benchmark::kMillisecond)->UseManualTime();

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
