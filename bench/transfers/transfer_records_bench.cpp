// Journal persistence at its bound of 250 records and queue changes with 1,000 and 10,000 items.

#include "bench_machine.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <array>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

TransferJournalRequest sampleRequest(int n) {
    TransferJournalRequest request;
    request.kind = TransferJournalRequest::Kind::download;
    request.localPath = QStringLiteral("/home/ana/Downloads/Album/capture-%1.jpg").arg(n);
    request.localExistenceKnown = true;
    request.storageName = QStringLiteral("SD Card");
    request.storageCapacity = 256'000'000'000;
    request.parentPathNames = {QStringLiteral("Nintendo"), QStringLiteral("Album"), QStringLiteral("2024")};
    request.parentPathKnown = true;
    request.remoteName = QStringLiteral("capture-%1.jpg").arg(n);
    request.remoteSize = 1'500'000;
    request.remoteModifiedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + n, QTimeZone::utc());
    request.remoteIsFolder = false;
    return request;
}

TransferQueueItem sampleItem(int n, TransferQueueItem::State state) {
    TransferQueueItem item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("capture-%1.jpg").arg(n);
    item.direction = MTPTransferProgress::Direction::download;
    item.purpose = TransferQueueItem::Purpose::captureImport;
    item.total = 1'500'000;
    item.completed = state == TransferQueueItem::State::completed ? item.total : 0;
    item.state = state;
    return item;
}

QList<TransferJournalRecord> fullJournal() {
    QList<TransferJournalRecord> records;
    const QUuid batch = QUuid::createUuid();
    for (int n = 0; n < 250; ++n) {
        const auto item = sampleItem(n, n % 5 == 0 ? TransferQueueItem::State::failed
                                                   : TransferQueueItem::State::completed);
        TransferJournalRecord record;
        record.id = item.id;
        record.batchID = batch;
        record.deviceIdentity = QStringLiteral("057E:3000:DBI:0123456789");
        record.profile = QStringLiteral("DBI");
        record.request = sampleRequest(n);
        record.name = item.name;
        record.direction = QStringLiteral("download");
        record.purpose = QStringLiteral("captureImport");
        record.completed = item.completed;
        record.total = item.total;
        record.state = TransferQueueItem::rawValue(item.state);
        record.verification = QStringLiteral("localBytesVerified");
        record.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + n, QTimeZone::utc());
        records.append(record);
    }
    return records;
}

void BM_JournalEncode250(benchmark::State& state) {
    const auto records = fullJournal();
    for (auto _ : state)
        benchmark::DoNotOptimize(TransferJournalFormat::encode(records));
}
BENCHMARK(BM_JournalEncode250);

void BM_JournalDecode250(benchmark::State& state) {
    const QByteArray bytes = TransferJournalFormat::encode(fullJournal());
    for (auto _ : state)
        benchmark::DoNotOptimize(TransferJournalFormat::decode(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_JournalDecode250);

// Adding an item to a full journal: trim, encode and the atomic write with its fsync.
void BM_JournalRecordIntoFullJournal(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(TransferJournalFormat::encode(fullJournal()));
    }
    TransferJournalStore store(path);
    const QUuid batch = QUuid::createUuid();
    int n = 0;
    for (auto _ : state) {
        // Settled items, so that trimming holds the journal at its bound.
        const bool written =
            store.record(sampleItem(n, TransferQueueItem::State::completed), batch,
                         QStringLiteral("057E:3000:DBI:0123456789"), MTPDeviceProfile::dbi, sampleRequest(n));
        benchmark::DoNotOptimize(written);
        ++n;
    }
}
BENCHMARK(BM_JournalRecordIntoFullJournal)->Unit(benchmark::kMillisecond);

// A progress write of one running item in a full journal.
void BM_JournalUpdateInFullJournal(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    TransferJournalStore store(path);
    const QUuid batch = QUuid::createUuid();
    TransferQueueItem running = sampleItem(0, TransferQueueItem::State::transferring);
    for (int n = 0; n < 249; ++n)
        store.record(sampleItem(n, TransferQueueItem::State::completed), batch, QStringLiteral("device"),
                     MTPDeviceProfile::dbi, sampleRequest(n));
    store.record(running, batch, QStringLiteral("device"), MTPDeviceProfile::dbi, sampleRequest(0));
    for (auto _ : state) {
        running.completed = (running.completed + 65536) % running.total;
        benchmark::DoNotOptimize(store.update(running));
    }
}
BENCHMARK(BM_JournalUpdateInFullJournal)->Unit(benchmark::kMillisecond);

void BM_RecoverLatestQueue250(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer-journal.json"));
    const QByteArray bytes = TransferJournalFormat::encode(fullJournal());
    for (auto _ : state) {
        state.PauseTiming();
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        TransferJournalStore store(path);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.recoverLatestQueue());
    }
}
BENCHMARK(BM_RecoverLatestQueue250)->Unit(benchmark::kMicrosecond);

// How the engine changes one item: found by its id and changed in place, with what the queue's
// estimates read kept as it changes. Queues of 1,000 and 10,000 items take turns; the long queue's
// change is reported as a ratio to the short one's, measured in the same run.
void BM_QueueMarkOneItem(benchmark::State& state) {
    constexpr int changesPerTurn = 1000;
    struct Queue {
        TransferQueueStore store;
        QList<QUuid> ids;
        qsizetype next = 0;
        qint64 nanoseconds = 0;
    };
    std::array<Queue, 2> queues;
    for (const int size : {0, 1}) {
        QList<TransferQueueItem> items;
        for (int n = 0; n < (size == 0 ? 1'000 : 10'000); ++n) {
            items.append(sampleItem(n, TransferQueueItem::State::waiting));
            queues[size].ids.append(items.last().id);
        }
        queues[size].store.setItems(std::move(items));
    }
    const double loadBefore = kestrune::bench::loadAverage();
    for (auto _ : state) {
        for (Queue& queue : queues) {
            QElapsedTimer timer;
            timer.start();
            for (int change = 0; change < changesPerTurn; ++change) {
                // In queue order, as a run marks its items.
                queue.next = (queue.next + 1) % queue.ids.size();
                queue.store.changeItems({queue.ids.at(queue.next)}, [](TransferQueueItem& item) {
                    item.state = item.state == TransferQueueItem::State::waiting
                                     ? TransferQueueItem::State::transferring
                                     : TransferQueueItem::State::waiting;
                    return true;
                });
            }
            queue.nanoseconds += timer.nsecsElapsed();
        }
    }
    const double changes = double(state.iterations()) * changesPerTurn;
    state.counters["mark_1k_ns"] = double(queues[0].nanoseconds) / changes;
    state.counters["mark_10k_ns"] = double(queues[1].nanoseconds) / changes;
    state.counters["mark_10k_over_1k"] = double(queues[1].nanoseconds) / double(queues[0].nanoseconds);
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = kestrune::bench::loadAverage();
}
BENCHMARK(BM_QueueMarkOneItem)->Unit(benchmark::kMicrosecond);

void BM_UpdateProgress(benchmark::State& state) {
    TransferQueueItem item = sampleItem(0, TransferQueueItem::State::transferring);
    item.total = std::numeric_limits<quint64>::max();
    MTPTransferProgress report;
    report.total = item.total;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    for (auto _ : state) {
        report.completed += 1'048'576;
        now = now.addMSecs(100);
        item.updateProgress(report, now);
        benchmark::DoNotOptimize(item.bytesPerSecond);
    }
}
BENCHMARK(BM_UpdateProgress);

} // namespace

BENCHMARK_MAIN();
