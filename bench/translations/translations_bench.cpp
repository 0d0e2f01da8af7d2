// Package validation over many small files and one large one, and planning a large package
// against a well-filled registry (on the main thread in the application).

#include "bench_main.h"
#include "testing/local_test_files.h"
#include "translations/core/managed_translation_plan.h"
#include "translations/core/translation_package_validator.h"

#include <QCoreApplication>
#include <QTemporaryDir>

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

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
