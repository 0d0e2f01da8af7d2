// What a start does with the transfer journal, in processor time of the whole process (the
// journal's writer thread included): the store loads the file, the model and the engine are made
// over it, and the restoration rebuilds the queue and writes what changed. After a save backup of
// 2,000 saves was killed 16 times over, against an empty journal:
//  - Empty: no journal file.
//  - SixteenKilledBackups: the file the sixteenth kill leaves: the fifteen earlier backups as the
//    starts after them left them (one run each), the last one's saves as its run journals them (a
//    window ahead of the run, and what the journal's bound keeps of those it finished).
//  - SixteenKilledBackupsOnceRestored: the same after the start that followed (sixteen runs).
//  - SixteenKilledBackupsWholeBatch: as SixteenKilledBackups, the last backup's 2,000 saves all
//    journalled (a build that journalled a backup's whole batch at once).
//  - SixteenKilledBackupsAsSavesJournalled: every unfinished save of the sixteen backups still
//    journalled one by one (17,814 records), as a journal left by a version that kept them.
#include "bench_main.h"
#include "connection/app_model.h"
#include "connection/device_connectors.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "dialogs/user_dialogs.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_commands/killed_backup_journals.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace kestrune;

namespace {

using namespace kestrune::bench::killed_backups;

// One start over the journal file; the processor time of all of it.
void start(benchmark::State& state, const QByteArray& journal) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    qsizetype restored = 0;
    qsizetype kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeJournal(path, journal);
        DeviceSessionController::Options options;
        options.discovery = simulatorDiscovery();
        options.automaticConnectionPolicy = [] { return false; };
        auto controller = std::make_unique<DeviceSessionController>(std::move(options));
        auto admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        TransferQueueStore queue;
        TransferHistoryStore history(StoreLocation(dir.filePath(QStringLiteral("history.json"))));
        UserDialogs dialogs;
        state.ResumeTiming();

        auto store = std::make_unique<TransferJournalStore>(StoreLocation(path));
        auto model = std::make_unique<AppModel>(
            AppModel::Services{AppConfiguration{}, nullptr, *store, *controller, *admission});
        auto engine = std::make_unique<TransferEngine>(
            TransferEngine::Services{*model, dialogs, queue, history, *store});
        auto restoration = std::make_unique<JournalRestoration>(*model, *engine, *controller);
        restoration->restoreQueue();
        store->flush();

        state.PauseTiming();
        restored = engine->transferQueue().size();
        kept = store->records().size();
        restoration.reset();
        engine.reset();
        model.reset();
        store.reset();
        admission.reset();
        controller.reset();
        state.ResumeTiming();
    }
    state.counters["journal_bytes"] = double(journal.size());
    state.counters["queue_items"] = double(restored);
    state.counters["records_after"] = double(kept);
}

void Empty(benchmark::State& state) {
    start(state, {});
}

void SixteenKilledBackups(benchmark::State& state) {
    static const QByteArray journal = sixteenKilledBackups();
    start(state, journal);
}

void SixteenKilledBackupsOnceRestored(benchmark::State& state) {
    static const QByteArray journal = restoredOnce(sixteenKilledBackups());
    start(state, journal);
}

void SixteenKilledBackupsWholeBatch(benchmark::State& state) {
    static const QByteArray journal = sixteenKilledBackups(Running::wholeBatch);
    start(state, journal);
}

void SixteenKilledBackupsAsSavesJournalled(benchmark::State& state) {
    static const QByteArray journal = sixteenKilledBackupsAsSavesJournalled();
    start(state, journal);
}

} // namespace

BENCHMARK(Empty)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(20);
BENCHMARK(SixteenKilledBackups)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(10);
BENCHMARK(SixteenKilledBackupsOnceRestored)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(20);
BENCHMARK(SixteenKilledBackupsWholeBatch)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(10);
BENCHMARK(SixteenKilledBackupsAsSavesJournalled)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
