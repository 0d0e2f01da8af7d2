// Package validation over many small files and one large one, and planning a large package
// against a well-filled registry (on the main thread in the application).

#include "base/local_file_io.h"
#include "bench_machine.h"
#include "bench_main.h"
#include "bench_support.h"
#include "mtp/mtp_codes.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"
#include "testing/local_test_files.h"
#include "translations/core/managed_translation_plan.h"
#include "translations/core/translation_package_validator.h"
#include "translations/managed_translation_lifecycle_executor.h"
#include "translations/managed_translation_remote_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>

using namespace kestrune;

namespace {

const QString title = QStringLiteral("0100ABCD12345000");

QString packageFile(int n) {
    return QStringLiteral("atmosphere/contents/0100ABCD12345000/romfs/text/%1/msg%2.bin").arg(n % 20).arg(n);
}

void BM_InspectManySmallFiles(benchmark::State& state) {
    QTemporaryDir dir;
    for (int n = 0; n < state.range(0); ++n)
        testing::writeFile(dir.filePath(packageFile(n)), QByteArray(512, char('a' + n % 26)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TranslationPackageValidator::inspect(dir.path(), {title}, std::nullopt));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InspectManySmallFiles)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_DigestOfALargeFile(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("large.bin"));
    testing::writeFile(file, testing::pattern(state.range(0) * 1024 * 1024));
    for (auto _ : state)
        benchmark::DoNotOptimize(TranslationPackageValidator::sha256(file));
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}
BENCHMARK(BM_DigestOfALargeFile)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_PlanAgainstAFullRegistry(benchmark::State& state) {
    const QString device = QStringLiteral("057E:3000:DBI:XAW1234");
    TranslationPackagePreflightResult preflight;
    preflight.packageID = QStringLiteral("fan.patch");
    preflight.titleIDs = {title};
    QList<ManagedTranslationRemoteEntry> listing;
    for (int n = 0; n < state.range(0); ++n) {
        preflight.files.append({packageFile(n), 512, QString(64, u'a')});
        listing.append({packageFile(n), quint32(n + 10), 9, 512, false, std::nullopt});
    }
    // Fifty other packages of 200 files each on the same console.
    QList<ManagedTranslationRecord> records;
    for (int r = 0; r < 50; ++r) {
        ManagedTranslationRecord record;
        record.packageID = QStringLiteral("other-%1").arg(r);
        record.titleIDs = {QStringLiteral("0100ABCD1234%1").arg(r + 1000, 4, 10, QLatin1Char('0'))};
        record.deviceIdentity = device;
        for (int n = 0; n < 200; ++n)
            record.files.append(
                {QStringLiteral("atmosphere/contents/%1/romfs/%2.bin").arg(record.titleIDs.at(0)).arg(n),
                 QString(64, u'b'), 1, std::nullopt, std::nullopt, std::nullopt,
                 ManagedTranslationOwnedFile::BaselineState::absent});
        records.append(record);
    }
    MTPStorage storage;
    storage.id = 0x10001;
    storage.description = QStringLiteral("SD Card");
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ManagedTranslationPlan::make(preflight, device, 1, storage, listing, records));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlanAgainstAFullRegistry)->Arg(2000)->Unit(benchmark::kMillisecond);

// A package of many files into one big folder of the console: preparing the preview and installing
// it over the unpaced simulator, with the registry written to disk as in the application. The cost
// per file must not grow with the package: the folders are listed once, the registry is written by
// its writer thread per batch, and the main thread never waits long.
//
// Counters: ms/file of the install alone, as the wall clock sees it and as processor time (of the
// main thread and of the whole process: on a busy machine the wall clock also counts the time the
// threads waited for a core), device commands per file of the install and of the preview, the
// folder listings (GetObjectHandles) per file of the install, the
// longest main-thread stall during the install (a 1 ms timer's largest gap, wall and processor
// time), the reference: `cp -r` of the package tree plus `sha256sum` of every file, in ms per file
// (wall and processor time of the tools), measured in the same run, and the machine's load average
// over the last minute as the run ends.
QString oneFolderFile(int n) {
    return QStringLiteral("atmosphere/contents/0100ABCD12345000/romfs/msg%1.bin")
        .arg(n, 4, 10, QLatin1Char('0'));
}

// Throws nothing: waitFor would wait for ever on a task that throws.
QCoro::Task<void> installing(ManagedTranslationLifecycleExecutor& executor,
                             TranslationPackagePreflightResult preflight, QString device, MTPStorage storage,
                             std::shared_ptr<ManagedTranslationRemoteStore> remote,
                             ManagedTranslationRegistryStore* registry, ManagedTranslationPlan plan,
                             bool* failed) {
    try {
        auto install =
            executor.install(preflight, device, storage.id, storage.description, remote, registry, plan, {});
        co_await std::move(install);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "install failed: %s\n", error.what());
        *failed = true;
    }
}

qint64 cpuNs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 mainThreadCpuNs() {
    return cpuNs(CLOCK_THREAD_CPUTIME_ID);
}

// Processor time of the child processes waited for so far.
qint64 childrenCpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ns = [](const timeval& time) {
        return qint64(time.tv_sec) * 1000000000 + time.tv_usec * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The longest gap between two turns of the main thread's event loop while it runs: as the clock
// on the wall sees it (on a busy machine that includes time the thread waited for a core), and as
// the main thread's own CPU time, which is the work that held the window.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        clock_.start();
        last_ = 0;
        lastCpu_ = mainThreadCpuNs();
        timer_.start();
    }
    void stop() {
        timer_.stop();
        tick();
    }
    double longestMs() const { return double(longest_) / 1e6; }
    double longestBusyMs() const { return double(longestBusy_) / 1e6; }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 cpu = mainThreadCpuNs();
        longest_ = std::max(longest_, now - last_);
        longestBusy_ = std::max(longestBusy_, cpu - lastCpu_);
        last_ = now;
        lastCpu_ = cpu;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 lastCpu_ = 0;
    qint64 longest_ = 0;
    qint64 longestBusy_ = 0;
};

// `cp -r` of the package and `sha256sum` of every copied file, in milliseconds; adds the tools'
// processor time to `cpuMs`.
double copyAndHashMs(const QString& package, double& cpuMs) {
    QTemporaryDir target;
    const qint64 cpuBefore = childrenCpuNs();
    QElapsedTimer clock;
    clock.start();
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("cp -r \"$1\" \"$2/copy\" && find \"$2/copy\" -type f -exec sha256sum {} + "
                                ">/dev/null"),
                 QStringLiteral("sh"), package, target.path()});
    shell.waitForFinished(-1);
    const double wallMs = double(clock.nsecsElapsed()) / 1e6;
    cpuMs += double(childrenCpuNs() - cpuBefore) / 1e6;
    return wallMs;
}

void BM_PrepareAndInstallIntoOneFolder(benchmark::State& state) {
    const int files = int(state.range(0));
    QTemporaryDir package;
    for (int n = 0; n < files; ++n)
        testing::writeFile(package.filePath(oneFolderFile(n)),
                           testing::pattern(10 * 1024).append(QByteArray::number(n)));
    const TranslationPackagePreflightResult preflight =
        TranslationPackageValidator::inspect(package.path(), {title}, std::nullopt);
    QStringList paths;
    for (const auto& file : preflight.files)
        paths.append(file.relativePath);
    const QString device = QStringLiteral("057E:3000:DBI:XAW1234");
    LocalFileIO io;
    quint64 installCommands = 0;
    quint64 previewCommands = 0;
    double installMs = 0;
    double installMainCpuMs = 0;
    double installCpuMs = 0;
    double referenceMs = 0;
    double referenceCpuMs = 0;
    double longestStall = 0;
    double longestBusy = 0;
    QMap<quint16, quint64> operations;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir console;
        QTemporaryDir work;
        QDir(work.path()).mkpath(QStringLiteral("backups"));
        QDir(work.path()).mkpath(QStringLiteral("tmp"));
        auto counter =
            std::make_shared<testing::CountingMTPTransport>(bench::unpacedSimulator(console.path()));
        auto session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {});
        ManagedTranslationRegistryStore registry(
            StoreLocation(work.filePath(QStringLiteral("registry.json"))));
        ManagedTranslationLifecycleExecutor executor(work.filePath(QStringLiteral("backups")),
                                                     work.filePath(QStringLiteral("tmp")), io);
        const MTPStorage storage = session->storages().value(0);
        referenceMs += copyAndHashMs(package.path(), referenceCpuMs);
        counter->reset();
        state.ResumeTiming();

        auto preview = std::make_shared<MTPManagedTranslationRemoteStore>(session, storage.id, QString());
        const ManagedTranslationPlan plan = ManagedTranslationPlan::make(
            preflight, device, 1, storage, preview->remoteEntries(paths, {}), registry);
        previewCommands += counter->commands();
        counter->reset();
        counter->record();
        auto remote = std::make_shared<MTPManagedTranslationRemoteStore>(
            session, storage.id, work.filePath(QStringLiteral("tmp")));
        bool failed = false;
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        const qint64 mainCpuBefore = mainThreadCpuNs();
        const qint64 cpuBefore = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        stalls.start();
        QCoro::waitFor(installing(executor, preflight, device, storage, remote, &registry, plan, &failed));
        stalls.stop();
        installMs += double(clock.nsecsElapsed()) / 1e6;
        installMainCpuMs += double(mainThreadCpuNs() - mainCpuBefore) / 1e6;
        installCpuMs += double(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore) / 1e6;
        longestStall = std::max(longestStall, stalls.longestMs());
        longestBusy = std::max(longestBusy, stalls.longestBusyMs());
        for (const quint16 operation : counter->operations())
            ++operations[operation];
        counter->record(false);

        state.PauseTiming();
        installCommands += counter->commands();
        if (failed || !registry.record(preflight.packageID, device) ||
            registry.record(preflight.packageID, device)->status != ManagedTranslationStatus::enabled)
            state.SkipWithError("the install did not finish");
        session->close();
        state.ResumeTiming();
    }
    const double perFile = double(state.iterations() * files);
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["install ms/file"] = installMs / perFile;
    state.counters["install main cpu ms/file"] = installMainCpuMs / perFile;
    state.counters["install cpu ms/file"] = installCpuMs / perFile;
    state.counters["cp+sha256sum ms/file"] = referenceMs / perFile;
    state.counters["cp+sha256sum cpu ms/file"] = referenceCpuMs / perFile;
    state.counters["load"] = kestrune::bench::loadAverage();
    state.counters["commands/file"] = double(installCommands) / perFile;
    state.counters["preview commands/file"] = double(previewCommands) / perFile;
    state.counters["folder listings/file"] =
        double(operations.value(quint16(MTPOperation::getObjectHandles))) / perFile;
    state.counters["longest stall ms"] = longestStall;
    state.counters["longest busy ms"] = longestBusy;
    // Which commands a file costs.
    for (auto it = operations.cbegin(); it != operations.cend(); ++it)
        std::fprintf(stderr, "  0x%04X: %.2f per file\n", it.key(), double(it.value()) / perFile);
}
BENCHMARK(BM_PrepareAndInstallIntoOneFolder)->Arg(250)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
