// The transfer card over a queue of 10,000 items while one item reports progress 20 times a
// second: the main-thread time each report costs, drawn offscreen. Twenty times the time shown is
// the main thread's share of each second of a running transfer.
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_queue_store.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_model.h"

#include <QApplication>
#include <QTemporaryDir>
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

// One report: the running item's bytes change, the queue is published, the card repaints.
void BM_ProgressUpdateOver10000Items(benchmark::State& state) {
    QTemporaryDir folder;
    TransferQueueStore queue;
    TransferHistoryStore history(StoreLocation(folder.filePath(QStringLiteral("history.json"))));
    RunningModel model;
    QList<TransferQueueItem> items;
    for (int index = 0; index < 10'000; ++index) {
        TransferQueueItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("file %1.bin").arg(index);
        item.total = 50'000'000;
        items.append(item);
    }
    items[0].state = TransferQueueItem::State::transferring;
    queue.setItems(items);
    TransferCard card(queue, history, model);
    card.show();
    QApplication::processEvents();
    quint64 completed = 0;
    for (auto _ : state) {
        completed += 125'000; // 2.5 MB/s at 20 reports a second
        items[0].completed = completed % items[0].total;
        items[0].bytesPerSecond = 2'500'000;
        queue.setItems(items);
        // Paints what the report made dirty, as the event loop would.
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ProgressUpdateOver10000Items)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
