// The transfer card over a queue of 10,000 items, drawn offscreen. While one item reports progress
// 20 times a second: the main-thread time each report costs (twenty times the time shown is the
// main thread's share of each second of a running transfer). And small files completing back to
// back: the time each completion costs.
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

// The open card over a queue of 10,000 waiting files of `size` bytes each, the first one
// `running`, shown and painted once.
struct OpenCard {
    OpenCard(quint64 size, bool running) {
        for (int index = 0; index < 10'000; ++index) {
            TransferQueueItem item;
            item.id = QUuid::createUuid();
            item.name = QStringLiteral("file %1.bin").arg(index);
            item.total = size;
            items.append(item);
        }
        if (running)
            items[0].state = TransferQueueItem::State::transferring;
        queue.setItems(items);
        card.show();
        QApplication::processEvents();
    }

    QTemporaryDir folder;
    TransferQueueStore queue;
    TransferHistoryStore history{StoreLocation(folder.filePath(QStringLiteral("history.json")))};
    RunningModel model;
    QList<TransferQueueItem> items;
    TransferCard card{queue, history, model};
};

// One report: the running item's bytes change, the queue is published, the card repaints.
void BM_ProgressUpdateOver10000Items(benchmark::State& state) {
    OpenCard open(50'000'000, true);
    QList<TransferQueueItem>& items = open.items;
    quint64 completed = 0;
    for (auto _ : state) {
        // Reports 50 ms apart, as they come: the card shows each one.
        state.PauseTiming();
        QThread::msleep(TransferCard::queueRefreshMilliseconds);
        state.ResumeTiming();
        completed += 125'000; // 2.5 MB/s at 20 reports a second
        items[0].completed = completed % items[0].total;
        items[0].bytesPerSecond = 2'500'000;
        open.queue.setItems(items);
        // Paints what the report made dirty, as the event loop would.
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ProgressUpdateOver10000Items)->Unit(benchmark::kMicrosecond)->Iterations(100);

// Small files completing one after another as fast as the queue publishes them: the main-thread
// time each completion costs the open card over a queue of 10,000 items. The card shows a burst
// together, so this stays near the cost of publishing whatever the queue's length.
void BM_CompletionsBackToBackOver10000Items(benchmark::State& state) {
    OpenCard open(4'096, false);
    qsizetype next = 0;
    for (auto _ : state) {
        // In place, as the transfer engine marks an item; round after round, completed and again.
        open.queue.changeItem(open.items[next].id, [](TransferQueueItem& item) {
            const bool done = item.state == TransferQueueItem::State::completed;
            item.state = done ? TransferQueueItem::State::waiting : TransferQueueItem::State::completed;
            item.completed = done ? 0 : item.total;
            return true;
        });
        next = (next + 1) % open.items.size();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_CompletionsBackToBackOver10000Items)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
