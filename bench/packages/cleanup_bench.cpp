// Removing many macOS companion files from one big folder through the clean-up's device work
// (the bounded scan, then one guarded deletion per file) over the unpaced switch simulator, with
// the device commands each deleted file costs.
#include "base/kestrune_runtime.h"
#include "bench_support.h"
#include "packages/mac_metadata_scan.h"
#include "packages/metadata_deletion_run.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

constexpr quint32 sdCard = 1;

void writeEmpty(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write("x");
}

// A folder "Big" of `objects` files of which `companions` are "._" files beside their originals.
void fillFolder(const QString& root, int objects, int companions) {
    const QString big = root + QStringLiteral("/Big");
    QDir().mkpath(big);
    for (int index = 0; index < objects - companions; ++index)
        writeEmpty(big + QStringLiteral("/item %1.bin").arg(index));
    for (int index = 0; index < companions; ++index)
        writeEmpty(big + QStringLiteral("/._item %1.bin").arg(index));
}

void RemoveCompanionsFromBigFolder(benchmark::State& state) {
    const int objects = int(state.range(0));
    const int companions = int(state.range(1));
    quint64 commands = 0;
    quint64 deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        fillFolder(root.path(), objects, companions);
        auto counter = std::make_shared<testing::CountingMTPTransport>(bench::unpacedSimulator(root.path()));
        auto session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {});
        MetadataDeletionRun run(session);
        const MacMetadataCleanup::Report report = MacMetadataCleanup::scan(
            BrowserLocation{sdCard, {}},
            [&run](quint32 storageID, quint32 parentID) { return run.list(storageID, parentID, {}); }, {});
        counter->reset();
        state.ResumeTiming();
        for (const MacMetadataCleanup::Candidate& candidate : report.candidates)
            run.deleteApproved(candidate.object, {});
        state.PauseTiming();
        commands += counter->commands();
        deleted += quint64(report.candidates.size());
        session->close();
        state.ResumeTiming();
    }
    state.counters["commands_per_deleted_file"] = deleted ? double(commands) / double(deleted) : 0.0;
    state.counters["files_per_second"] = benchmark::Counter(double(deleted), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(RemoveCompanionsFromBigFolder)
    ->ArgNames({"objects", "companions"})
    ->Args({1500, 500})
    ->Args({15000, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    // The session's diagnostic lines go to a throw-away log, never to the user's logs.
    KestruneRuntime::setTesting(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
