// What a start does with the transfer journal, in processor time of the whole process (the
// journal's writer thread included): the store loads the file, the model and the engine are made
// over it, and the restoration rebuilds the queue and writes what changed. After a save backup of
// 2,000 saves was killed 16 times over, against an empty journal:
//  - Empty: no journal file.
//  - SixteenKilledBackups: the file the sixteenth kill leaves: the fifteen earlier backups as the
//    starts after them left them (one run each), the last one's 2,000 saves as its run left them.
//  - SixteenKilledBackupsOnceRestored: the same after the start that followed (sixteen runs).
//  - SixteenKilledBackupsAsSavesJournalled: every unfinished save of the sixteen backups still
//    journalled one by one (17,814 records), as a journal left by a version that kept them.
#include "bench_main.h"
#include "connection/app_model.h"
#include "connection/device_connectors.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "dialogs/user_dialogs.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_format.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>

using namespace kestrune;

namespace {

constexpr int backups = 16;
constexpr int savesPerBackup = 2000;

// Where the kill came in backup n: how many of its saves had completed.
int completedAtKill(int backup) {
    return 100 + backup * 110;
}

QString backupFolder(int backup) {
    return QStringLiteral("/home/ana/Backups/Kestrune Saves 2026-12-%1 10-00-00 %2")
        .arg(backup + 1, 2, 10, QLatin1Char('0'))
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// One save of a backup as its run journals it.
TransferJournalRecord saveRecord(const QString& folder, const QUuid& batch, const QUuid& manifest, int save,
                                 const char* state, const QDateTime& at) {
    TransferJournalRecord record;
    record.id = QUuid::createUuid();
    record.batchID = batch;
    record.deviceIdentity = QStringLiteral("057E:3000:DBI:KESTRUNE-SIM-0001");
    record.profile = QStringLiteral("DBI");
    record.name = QStringLiteral("slot%1.dat").arg(save, 4, 10, QLatin1Char('0'));
    record.direction = QStringLiteral("download");
    record.purpose = QStringLiteral("saveBackup");
    record.total = 32768;
    record.completed = QLatin1String(state) == QLatin1String("completed") ? record.total : 0;
    record.state = QString::fromLatin1(state);
    record.verification = QLatin1String(state) == QLatin1String("completed")
                              ? QStringLiteral("localBytesVerified")
                              : QStringLiteral("pending");
    record.updatedAt = at.addMSecs(save);
    TransferJournalRequest& request = record.request;
    request.kind = TransferJournalRequest::Kind::download;
    const QString parent = QStringLiteral("01000000000%1").arg(10000 + save / 20);
    request.setLocal(folder + QLatin1Char('/') + parent + QLatin1Char('/') + record.name,
                     LocalFileFingerprint{});
    request.storageName = QStringLiteral("Saves");
    request.parentPathNames = {parent};
    request.parentPathKnown = true;
    request.backupManifestPath = folder + QStringLiteral("/Kestrune Backup Manifest.json");
    request.backupManifestID = manifest;
    request.backupManifestDigest = QString(64, QLatin1Char('a'));
    request.backupManifestEntryID = QUuid::createUuid();
    request.remoteName = record.name;
    request.remoteSize = record.total;
    request.remoteModifiedAt = at;
    request.remoteIsFolder = false;
    return record;
}

// The records a killed backup leaves: its completed saves (`keepCompleted`: the journal's bound
// had not dropped them yet), the one being downloaded, and those waiting.
void appendKilledBackup(QList<TransferJournalRecord>& records, int backup, bool keepCompleted) {
    const QString folder = backupFolder(backup);
    const QUuid batch = QUuid::createUuid();
    const QUuid manifest = QUuid::createUuid();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000 + backup * 3600, Qt::UTC);
    for (int save = 0; save < savesPerBackup; ++save) {
        const int done = completedAtKill(backup);
        const char* state = save < done ? "completed" : save == done ? "transferring" : "waiting";
        if (save < done && !keepCompleted)
            continue;
        records.append(saveRecord(folder, batch, manifest, save, state, at));
    }
}

// One start over the journal file; the processor time of all of it.
void start(benchmark::State& state, const QByteArray& journal) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    qsizetype restored = 0;
    qsizetype kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        if (!journal.isEmpty()) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(journal) != journal.size())
                throw std::runtime_error("cannot write the journal");
        }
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

QByteArray sixteenKilled() {
    // The fifteen earlier backups, each folded into its run by the start after its kill.
    QList<TransferJournalRecord> records;
    for (int backup = 0; backup + 1 < backups; ++backup)
        appendKilledBackup(records, backup, false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(TransferJournalFormat::encode(records)) < 0)
        throw std::runtime_error("cannot write the journal");
    file.close();
    {
        TransferJournalStore store{StoreLocation(path)};
        store.recoverLatestQueue();
        store.flush();
        records = store.records();
    }
    appendKilledBackup(records, backups - 1, true);
    return TransferJournalFormat::encode(records);
}

QByteArray restoredOnce(const QByteArray& journal) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(journal) != journal.size())
        throw std::runtime_error("cannot write the journal");
    file.close();
    TransferJournalStore store{StoreLocation(path)};
    store.recoverLatestQueue();
    store.flush();
    return TransferJournalFormat::encode(store.records());
}

void Empty(benchmark::State& state) {
    start(state, {});
}

void SixteenKilledBackups(benchmark::State& state) {
    static const QByteArray journal = sixteenKilled();
    start(state, journal);
}

void SixteenKilledBackupsOnceRestored(benchmark::State& state) {
    static const QByteArray journal = restoredOnce(sixteenKilled());
    start(state, journal);
}

void SixteenKilledBackupsAsSavesJournalled(benchmark::State& state) {
    static const QByteArray journal = [] {
        QList<TransferJournalRecord> records;
        for (int backup = 0; backup < backups; ++backup)
            appendKilledBackup(records, backup, false);
        return TransferJournalFormat::encode(records);
    }();
    start(state, journal);
}

} // namespace

BENCHMARK(Empty)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(20);
BENCHMARK(SixteenKilledBackups)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(10);
BENCHMARK(SixteenKilledBackupsOnceRestored)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(20);
BENCHMARK(SixteenKilledBackupsAsSavesJournalled)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
