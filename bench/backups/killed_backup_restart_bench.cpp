// What one save backup killed half-way costs the next start, by the backup's size: 50, 500 and
// 2,000 saves of 4 KiB (100 to a folder), against a start with nothing to restore (0). The backup
// is real: a process of its own runs "Backup All Saves" over the unpaced switch simulator and is
// killed (SIGKILL) once half the saves have arrived, leaving its journal, its folder claim, its
// manifest and its folder as a crash leaves them. Each iteration starts from a copy of that state,
// in processor time of the whole process (every thread, the file worker's included):
//  - Start: the stores, the model, the engine and the restoration made over the data folder, the
//    claims of ended runs swept (the folder's temporaries) and the journal's queue restored, up to
//    the journal's write: what a start does before and beside its window, with no device.
//  - Connect: once the console is connected (not timed), the restoration of the journal's requests:
//    the run's manifest read and proved again, its request rebuilt.
//  - Parts: the pieces of those two, one after the other, in milliseconds each: the
//    journal loaded, folded into its queue and written (journal_ms), the folder's temporaries swept
//    (sweep_ms), the manifest read and checked (manifest_read_ms) and its digest (digest_ms).
#include "backups/backup_ops.h"
#include "backups/core/save_backup_leftovers.h"
#include "backups/core/save_backup_manifest.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipts.h"
#include "base/held_folder.h"
#include "bench_main.h"
#include "bench_support.h"
#include "connection/connection_test_support.h"
#include "transfer_commands/testing/next_launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr qint64 saveBytes = 4096;
constexpr char backUpAndKillArgument[] = "--back-up-and-kill";

ItemExecutor::Options executorOptions(const QString& data) {
    ItemExecutor::Options options;
    options.backupRecordFolder = data + QStringLiteral("/save-backups-being-written");
    return options;
}

// The child: backs up every save of the console into `backups` and kills itself once `killAt`
// saves have arrived. Returns only when the backup ended first.
int backUpAndKill(const QString& console, const QString& data, const QString& backups, int killAt) {
    ItemExecutor::Options options = executorOptions(data);
    // Receipts in groups of ten rather than 64: the kill finds half the saves received even in the
    // smallest backup, whose 50 saves would otherwise all be receipted at once.
    options.saveGroupSize = 10;
    NextLaunch launch(console, data, std::move(options));
    BackupOps ops(BackupOps::Services{*launch.engine, *launch.executor, launch.fileIO, launch.fileDialogs});
    launch.controller->connect(simulatorDeviceDescriptor(), false);
    if (!pumpUntil(
            [&] { return launch.controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }))
        return 3;
    launch.fileDialogs.setNextAnswer(backups);
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (launch.engine->completedTransferCount() >= killAt)
            ::kill(::getpid(), SIGKILL);
    });
    watch.start();
    ops.backupAllSaves();
    pumpUntil([&] { return !launch.engine->isTransferring() && !launch.model->hasOperationTask(); });
    return 4;
}

void copyTree(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) != 0)
        throw std::runtime_error("cannot copy the killed backup");
}

// A killed backup of `saves` saves on disk, and a copy of what its process left.
struct KilledBackup {
    explicit KilledBackup(int saves) {
        QDir().mkpath(console());
        QDir().mkpath(data());
        QDir().mkpath(backups());
        if (saves == 0)
            return;
        const QString root = console() + QStringLiteral("/.KestruneSimulator/Saves");
        for (int index = 0; index < saves; ++index) {
            const QString folder =
                root + QStringLiteral("/%1").arg(0x0100000000010000ULL + quint64(index / 100), 16, 16,
                                                 QLatin1Char('0'));
            QDir().mkpath(folder);
            bench::writePatternFile(folder + QStringLiteral("/save %1.dat").arg(index), saveBytes);
        }
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QString::fromLatin1(backUpAndKillArgument), console(), data(), backups(),
                            QString::number(saves / 2)});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        if (!child.waitForFinished(600'000) || child.exitStatus() != QProcess::CrashExit)
            throw std::runtime_error("the backup was not killed");
        const QStringList made = QDir(backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (made.size() != 1)
            throw std::runtime_error("the backup made no folder");
        const QString manifestPath = QDir(backups()).filePath(
            made.first() + QLatin1Char('/') + QString::fromUtf8(SaveBackupManifest::fileName));
        const QByteArray manifest = fileContents(manifestPath);
        for (const SaveBackupManifest::Entry& entry : SaveBackupManifest::decode(manifest).files)
            completed += entry.state == SaveBackupManifest::Entry::State::completed ? 1 : 0;
        manifestBytes = manifest.size();
        folder = QDir(backups()).filePath(made.first());
        journalBytes = QFileInfo(data() + QStringLiteral("/transfer-journal.json")).size();
        copyTree(data(), world.filePath(QStringLiteral("killed-data")));
        copyTree(backups(), world.filePath(QStringLiteral("killed-backups")));
    }

    QString console() const { return world.filePath(QStringLiteral("console")); }
    QString data() const { return world.filePath(QStringLiteral("data")); }
    QString backups() const { return world.filePath(QStringLiteral("backups")); }

    // Puts back what the killed process left, at the same paths (the journal names them).
    void restore() const {
        if (!QFileInfo::exists(world.filePath(QStringLiteral("killed-data")))) {
            QDir(data()).removeRecursively();
            QDir().mkpath(data());
            return;
        }
        copyTree(world.filePath(QStringLiteral("killed-data")), data());
        copyTree(world.filePath(QStringLiteral("killed-backups")), backups());
    }

    static QByteArray fileContents(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the manifest");
        return file.readAll();
    }

    QTemporaryDir world;
    QString folder;
    int completed = 0;
    qint64 manifestBytes = 0;
    qint64 journalBytes = 0;
};

const KilledBackup& killedBackup(int saves) {
    static std::map<int, std::unique_ptr<KilledBackup>> made;
    auto found = made.find(saves);
    if (found == made.end())
        found = made.emplace(saves, std::make_unique<KilledBackup>(saves)).first;
    return *found->second;
}

void counters(benchmark::State& state, const KilledBackup& killed) {
    state.counters["saves_received"] = killed.completed;
    state.counters["manifest_bytes"] = double(killed.manifestBytes);
    state.counters["journal_bytes"] = double(killed.journalBytes);
}

// The start, as the application makes it: leftovers of ended runs swept first, then the queue.
std::unique_ptr<NextLaunch> start(const KilledBackup& killed) {
    auto launch =
        std::make_unique<NextLaunch>(killed.console(), killed.data(), executorOptions(killed.data()));
    launch->executor->removeBackupLeftoversOfEndedRuns();
    launch->restoration->restoreQueue();
    // The sweep is the file worker's first work: done once work queued after it is.
    launch->fileIO.run([] {}).waitForFinished();
    launch->journal->flush();
    return launch;
}

void Start(benchmark::State& state) {
    const KilledBackup& killed = killedBackup(int(state.range(0)));
    qsizetype restored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        killed.restore();
        state.ResumeTiming();

        auto launch = start(killed);

        state.PauseTiming();
        restored = launch->engine->transferQueue().size();
        launch.reset();
        state.ResumeTiming();
    }
    counters(state, killed);
    state.counters["queue_items"] = double(restored);
}

void Connect(benchmark::State& state) {
    const KilledBackup& killed = killedBackup(int(state.range(0)));
    qsizetype rebuilt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        killed.restore();
        auto launch = start(killed);
        launch->controller->connect(simulatorDeviceDescriptor(), false);
        if (!pumpUntil(
                [&] { return launch->controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }))
            throw std::runtime_error("the simulator did not connect");
        state.ResumeTiming();

        if (!finish(launch->restoration->restoreRequests(*launch->controller->capturedLease())))
            throw std::runtime_error("the restoration did not end");

        state.PauseTiming();
        rebuilt = launch->engine->transferRequests().size();
        launch.reset();
        state.ResumeTiming();
    }
    counters(state, killed);
    state.counters["requests"] = double(rebuilt);
}

double processCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void Parts(benchmark::State& state) {
    const KilledBackup& killed = killedBackup(int(state.range(0)));
    if (killed.folder.isEmpty())
        throw std::runtime_error("no backup to take apart");
    const QString manifestPath =
        killed.folder + QLatin1Char('/') + QString::fromUtf8(SaveBackupManifest::fileName);
    std::map<std::string, double> totals;
    const auto timed = [&totals](const char* part, const auto& work) {
        const double began = processCPUMilliseconds();
        work();
        totals[part] += processCPUMilliseconds() - began;
    };
    for (auto _ : state) {
        state.PauseTiming();
        killed.restore();
        state.ResumeTiming();
        timed("journal_ms", [&] {
            TransferJournalStore journal(
                StoreLocation(killed.data() + QStringLiteral("/transfer-journal.json")));
            journal.recoverLatestQueue();
            journal.flush();
        });
        timed("sweep_ms", [&] {
            const auto folder = fs::HeldFolder::hold(killed.folder);
            SaveBackupLeftovers::remove(folder->descriptor(), folder->path());
        });
        SaveBackupManifest manifest;
        timed("manifest_read_ms", [&] { manifest = SaveBackupManifestStore::loadManifest(manifestPath); });
        timed("digest_ms",
              [&] { benchmark::DoNotOptimize(SaveBackupManifestStore::receiptContextDigest(manifest)); });
    }
    counters(state, killed);
    for (const auto& [part, total] : totals)
        state.counters[part] = total / double(state.iterations());
}

} // namespace

BENCHMARK(Start)
    ->Arg(0)
    ->Arg(50)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(20);
BENCHMARK(Connect)
    ->Arg(0)
    ->Arg(50)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(20);

BENCHMARK(Parts)
    ->Arg(50)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(20);

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], backUpAndKillArgument) == 0) {
        QCoreApplication application(argc, argv);
        return backUpAndKill(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                             QString::fromLocal8Bit(argv[4]), std::atoi(argv[5]));
    }
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
