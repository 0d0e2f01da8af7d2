// The transfer card over queues of 200, 1,000 and 10,000 items, drawn offscreen. While one item
// reports progress 20 times a second: the main-thread time each report costs (twenty times the
// time shown is the main thread's share of each second of a running transfer), which should not
// grow with the queue. And small files completing back to back: the time each completion costs.
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_queue_store.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_model.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

using namespace kestrune;

class RunningModel : public TransferPanelModel {
public:
    bool isTransferring() const override { return true; }
    bool isTransferSummaryExpanded() const override { return false; }
    void expandTransferSummary() override {}
    bool hasStoredRequest(const QUuid&) const override { return false; }
    bool isCarriedOver(const QUuid&) const override { return false; }
    void cancelTransfer() override {}
    void retryTransfers(const QList<QUuid>&) override {}
    void dismissTransferQueue() override {}
};

// The open card over a queue of `count` waiting files of `size` bytes each, the first one
// `running`, shown and painted once.
struct OpenCard {
    OpenCard(qsizetype count, quint64 size, bool running) {
        QList<TransferQueueItem> items;
        for (qsizetype index = 0; index < count; ++index) {
            TransferQueueItem item;
            item.id = QUuid::createUuid();
            item.name = QStringLiteral("file %1.bin").arg(index);
            item.total = size;
            items.append(item);
            ids.append(item.id);
        }
        if (running)
            items[0].state = TransferQueueItem::State::transferring;
        // The queue's own list, shared with no one, as the transfer engine leaves it.
        queue.setItems(std::move(items));
        card.show();
        QApplication::processEvents();
    }

    QTemporaryDir folder;
    TransferQueueStore queue;
    TransferHistoryStore history{StoreLocation(folder.filePath(QStringLiteral("history.json")))};
    RunningModel model;
    QList<QUuid> ids;
    TransferCard card{queue, history, model};
};

const auto queueLengths = [](benchmark::internal::Benchmark* benchmark) {
    for (const int count : {200, 1'000, 10'000})
        benchmark->Arg(count);
};

// One report: the running item's bytes change in place, as the transfer engine applies a report,
// and the card shows it.
void BM_ProgressUpdate(benchmark::State& state) {
    OpenCard open(state.range(0), 50'000'000, true);
    const QUuid running = open.ids.first();
    quint64 completed = 0;
    for (auto _ : state) {
        // Reports 50 ms apart, as they come: the card shows each one.
        state.PauseTiming();
        QThread::msleep(TransferCard::queueRefreshMilliseconds);
        state.ResumeTiming();
        completed += 125'000; // 2.5 MB/s at 20 reports a second
        open.queue.changeItem(running, [&](TransferQueueItem& item) {
            item.completed = completed % item.total;
            item.bytesPerSecond = 2'500'000;
            return true;
        });
        // Paints what the report made dirty, as the event loop would.
        QApplication::processEvents();
    }
    state.counters["items"] = double(state.range(0));
}
BENCHMARK(BM_ProgressUpdate)->Apply(queueLengths)->Unit(benchmark::kMicrosecond)->Iterations(100);

// Small files completing one after another as fast as the queue publishes them: the main-thread
// time each completion costs the open card. The card shows a burst together, so this stays near
// the cost of publishing whatever the queue's length.
void BM_CompletionsBackToBack(benchmark::State& state) {
    OpenCard open(state.range(0), 4'096, false);
    qsizetype next = 0;
    for (auto _ : state) {
        // In place, as the transfer engine marks an item; round after round, completed and again.
        open.queue.changeItem(open.ids.at(next), [](TransferQueueItem& item) {
            const bool done = item.state == TransferQueueItem::State::completed;
            item.state = done ? TransferQueueItem::State::waiting : TransferQueueItem::State::completed;
            item.completed = done ? 0 : item.total;
            return true;
        });
        next = (next + 1) % open.ids.size();
        QApplication::processEvents();
    }
    state.counters["items"] = double(state.range(0));
}
BENCHMARK(BM_CompletionsBackToBack)->Apply(queueLengths)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
