// What Backup All Saves and Retry of a save backup's failed saves cost the window's thread as the
// backup grows: backups of 300 and of 3,000 saves of 4 KiB (100 to a title's folder) over the
// unpaced switch simulator. Backup All Saves runs from the command to its end; for Retry, every save
// of a backup failed (another program's file stood at each save's place), then the blockers go and
// "Retry" runs all of them, wired as the application wires it, to its end.
//
// Beside them, the same meter on the window's thread with nothing running (IdleTurns, for as many
// seconds as the argument): what the machine's other work alone costs its turns, the floor a
// backup's longest turn is measured against.
//
// Counters: the longest turn of the main thread's event loop from the command to the end of the
// run (the largest gap between ticks of a 1 ms timer, wall and the main thread's own processor
// time), how many turns took longer than 50 ms, how many longer than 6 ms on the wall (beside a
// busy loop on every core, the idle thread waits at most about one loop's slice and a 4 ms tick:
// these are the turns the run made wait longer), the command's own call, and per save: wall time,
// the main thread's processor time and the whole process's. Neither the longest turn nor the cost
// per save should climb with the number of saves. The machine's load average is reported beside
// them. Set TMPDIR to a folder on the disk to measure (a journaled ext4 image mounted by loop, say).
#include "backup_bench_support.h"
#include "backups/backup_ops.h"
#include "base/local_file_io.h"
#include "bench_machine.h"
#include "bench_main.h"
#include "dialogs/file_dialogs.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr qint64 saveBytes = 4096;

// The browser at the SD card's root, showing nothing: the retried downloads reload no folder.
class RootBrowser final : public TransferBrowser {
public:
    std::optional<BrowserLocation> location() const override { return BrowserLocation{1, {}}; }
    QList<MTPObject> listedObjects() const override { return {}; }
    QList<MTPObject> selectedObjects() const override { return {}; }
    void clearSelection() override {}
    quint64 requestID() const override { return 0; }
    QCoro::Task<void> reloadCurrentFolder() override { co_return; }
};
constexpr int savesPerTitle = 100;
// The longest the window's thread may take for one turn.
constexpr double slowMs = 50;
constexpr double waitingMs = 6;

// The longest gap between two turns of the main thread's event loop while it runs, on the wall
// clock and in the main thread's own processor time.
class TurnMeter {
public:
    TurnMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        clock_.start();
        last_ = 0;
        lastCpu_ = bench::cpuMilliseconds();
        timer_.start();
    }
    void stop() {
        timer_.stop();
        tick();
    }
    double longestMs() const { return longest_; }
    double longestBusyMs() const { return longestBusy_; }
    // When the longest busy turn ended, in CLOCK_MONOTONIC seconds (perf record -k CLOCK_MONOTONIC).
    double longestBusyEnded() const { return longestBusyEnded_; }
    // Turns longer than the window may take: on the wall clock, and in processor time.
    int slowTurns() const { return slow_; }
    int waitingTurns() const { return waiting_; }
    int slowBusyTurns() const { return slowBusy_; }

private:
    void tick() {
        const double now = double(clock_.nsecsElapsed()) / 1e6;
        const double cpu = bench::cpuMilliseconds();
        longest_ = std::max(longest_, now - last_);
        if (cpu - lastCpu_ > longestBusy_) {
            longestBusy_ = cpu - lastCpu_;
            timespec ended{};
            clock_gettime(CLOCK_MONOTONIC, &ended);
            longestBusyEnded_ = double(ended.tv_sec) + double(ended.tv_nsec) / 1e9;
        }
        slow_ += now - last_ > slowMs ? 1 : 0;
        waiting_ += now - last_ > waitingMs ? 1 : 0;
        slowBusy_ += cpu - lastCpu_ > slowMs ? 1 : 0;
        last_ = now;
        lastCpu_ = cpu;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double lastCpu_ = 0;
    double longest_ = 0;
    double longestBusy_ = 0;
    double longestBusyEnded_ = 0;
    int slow_ = 0;
    int slowBusy_ = 0;
    int waiting_ = 0;
};

// perf record --control=fifo:<fifo> -D -1 measures only the runs when KESTRUNE_PERF_CONTROL names
// that fifo: each run enables the counters at its start and disables them at its end.
void perfControl(const char* command) {
    const QByteArray fifo = qgetenv("KESTRUNE_PERF_CONTROL");
    if (fifo.isEmpty())
        return;
    QFile control(QString::fromLocal8Bit(fifo));
    if (control.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        control.write(command);
}

// Runs the command from the event loop and on to the end of what it started, counting the turns of
// the main thread meanwhile; every one of the saves must have completed by then.
void measureCommand(benchmark::State& state, EngineConsole& console, int files,
                    const std::function<void()>& command) {
    TurnMeter turns;
    QElapsedTimer clock;
    double callMs = 0;
    bool called = false;
    const double cpuBefore = bench::cpuMilliseconds();
    const double processCpuBefore = bench::cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    perfControl("enable\n");
    turns.start();
    clock.start();
    QTimer::singleShot(0, [&] {
        QElapsedTimer call;
        call.start();
        command();
        callMs = double(call.nsecsElapsed()) / 1e6;
        called = true;
    });
    if (!bench::runUntil([&] { return called && bench::runEnded(console); }, std::chrono::minutes(30)))
        throw std::runtime_error("the run did not end");
    const double wallMs = double(clock.nsecsElapsed()) / 1e6;
    perfControl("disable\n");
    const double cpuMs = bench::cpuMilliseconds() - cpuBefore;
    const double processCpuMs = bench::cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - processCpuBefore;
    turns.stop();
    if (qEnvironmentVariableIsSet("KESTRUNE_PERF_CONTROL"))
        std::fprintf(stderr, "longest busy turn: %.3f ms ending at %.6f s (monotonic)\n",
                     turns.longestBusyMs(), turns.longestBusyEnded());
    if (console.engine->completedTransferCount() != files)
        throw std::runtime_error("the run did not complete every save");
    state.SetIterationTime(wallMs / 1000.0);
    state.counters["longest turn ms"] = turns.longestMs();
    state.counters["longest busy turn ms"] = turns.longestBusyMs();
    state.counters["turns over 50 ms"] = turns.slowTurns();
    state.counters["turns over 6 ms"] = turns.waitingTurns();
    state.counters["busy turns over 50 ms"] = turns.slowBusyTurns();
    state.counters["call ms"] = callMs;
    state.counters["ms/save"] = wallMs / files;
    state.counters["main cpu ms/save"] = cpuMs / files;
    state.counters["process cpu ms/save"] = processCpuMs / files;
    state.counters["load"] = bench::loadAverage();
}

void BackupAllSaves(benchmark::State& state) {
    const int files = int(state.range(0));
    for (auto _ : state) {
        EngineConsole console;
        bench::writeSaves(console.consolePath(QStringLiteral(".KestruneSimulator/Saves")), files,
                          savesPerTitle, saveBytes);
        if (!console.connect())
            throw std::runtime_error("the simulator did not connect");
        LocalFileIO fileIO;
        ItemExecutor::Options options;
        options.backupRecordFolder = console.dataPath(QStringLiteral("save-backups-being-written"));
        ItemExecutor executor(*console.engine, fileIO, options);
        FileDialogs dialogs;
        BackupOps ops(BackupOps::Services{*console.engine, executor, fileIO, dialogs});
        const QString chosen = console.dataPath(QStringLiteral("Backups"));
        QDir().mkpath(chosen);
        dialogs.setNextAnswer(chosen);
        measureCommand(state, console, files, [&ops] { ops.backupAllSaves(); });
        console.stop();
    }
}

// The window's thread with nothing to do but the meter's ticks, for that many seconds.
void IdleTurns(benchmark::State& state) {
    const qint64 seconds = state.range(0);
    for (auto _ : state) {
        TurnMeter turns;
        QElapsedTimer clock;
        turns.start();
        clock.start();
        bench::runUntil([&] { return clock.elapsed() >= seconds * 1000; }, std::chrono::minutes(30));
        turns.stop();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["longest turn ms"] = turns.longestMs();
        state.counters["longest busy turn ms"] = turns.longestBusyMs();
        state.counters["turns over 50 ms"] = turns.slowTurns();
        state.counters["turns over 6 ms"] = turns.waitingTurns();
        state.counters["load"] = bench::loadAverage();
    }
}

void RetryFailedBackupSaves(benchmark::State& state) {
    const int files = int(state.range(0));
    for (auto _ : state) {
        EngineConsole console;
        bench::writeSaves(console.consolePath(QStringLiteral(".KestruneSimulator/Saves")), files,
                          savesPerTitle, saveBytes);
        if (!console.connect())
            throw std::runtime_error("the simulator did not connect");
        LocalFileIO fileIO;
        ItemExecutor::Options options;
        options.backupRecordFolder = console.dataPath(QStringLiteral("save-backups-being-written"));
        ItemExecutor executor(*console.engine, fileIO, options);
        FileDialogs dialogs;
        // Every save fails: another program's file stands at each save's place when the run
        // starts. (Taking away a title's folder the scan made would end the run on that folder's
        // loss instead.)
        QStringList blockers;
        const QString chosen = console.dataPath(QStringLiteral("Backups"));
        BackupOps::Options backupOptions;
        backupOptions.beforeManifestWrite = [&](const SaveBackupManifest& manifest) {
            if (manifest.files.isEmpty() || !blockers.isEmpty())
                return;
            const QDir folder(
                QDir(chosen).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot).value(0).filePath());
            for (const SaveBackupManifest::Entry& entry : manifest.files) {
                QFile blocker(folder.filePath(entry.localPlace()));
                if (!blocker.open(QIODevice::WriteOnly) || blocker.write("not the save") < 0)
                    throw std::runtime_error("cannot block a save's place");
                blockers.append(blocker.fileName());
            }
        };
        BackupOps ops(BackupOps::Services{*console.engine, executor, fileIO, dialogs}, backupOptions);
        RootBrowser browser;
        TransferCommands commands(*console.engine, executor, browser, console.dialogs, dialogs);
        commands.setBackupRetry([&ops](const QUuid& item, AppModel::OperationToken admission) {
            return ops.retryLostBackup(item, admission);
        });
        QDir().mkpath(chosen);
        dialogs.setNextAnswer(chosen);
        ops.backupAllSaves();
        if (!bench::runUntil([&] { return bench::runEnded(console); }, std::chrono::minutes(30)) ||
            console.engine->failedTransferCount() != files)
            throw std::runtime_error("the backup did not fail every save");
        for (const QString& blocker : std::as_const(blockers))
            QFile::remove(blocker);

        measureCommand(state, console, files, [&commands] { commands.retryFailedTransfers(); });
        console.stop();
    }
}

} // namespace

BENCHMARK(IdleTurns)->Arg(10)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BackupAllSaves)
    ->Arg(300)
    ->Arg(2000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(RetryFailedBackupSaves)
    ->Arg(300)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
