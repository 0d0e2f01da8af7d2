// Package validation over many small files and one large one, and planning a large package
// against a well-filled registry (on the main thread in the application).

#include "base/local_file_io.h"
#include "bench_main.h"
#include "bench_support.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"
#include "testing/local_test_files.h"
#include "translations/core/managed_translation_plan.h"
#include "translations/core/translation_package_validator.h"
#include "translations/managed_translation_lifecycle_executor.h"
#include "translations/managed_translation_remote_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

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
// it over the unpaced simulator. Folder listings are kept within one preparation and one operation,
// so the cost per file must not grow with the folder.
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
    } catch (...) {
        *failed = true;
    }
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
    quint64 commands = 0;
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
        counter->reset();
        state.ResumeTiming();

        auto preview = std::make_shared<MTPManagedTranslationRemoteStore>(session, storage.id, QString());
        const ManagedTranslationPlan plan = ManagedTranslationPlan::make(
            preflight, device, 1, storage, preview->remoteEntries(paths, {}), registry);
        auto remote = std::make_shared<MTPManagedTranslationRemoteStore>(
            session, storage.id, work.filePath(QStringLiteral("tmp")));
        bool failed = false;
        QCoro::waitFor(installing(executor, preflight, device, storage, remote, &registry, plan, &failed));

        state.PauseTiming();
        commands += counter->commands();
        if (failed || !registry.record(preflight.packageID, device) ||
            registry.record(preflight.packageID, device)->status != ManagedTranslationStatus::enabled)
            state.SkipWithError("the install did not finish");
        session->close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["files/s"] =
        benchmark::Counter(double(state.iterations() * files), benchmark::Counter::kIsRate);
    state.counters["commands/file"] = double(commands) / double(state.iterations() * files);
}
BENCHMARK(BM_PrepareAndInstallIntoOneFolder)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
