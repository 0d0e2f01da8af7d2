#include "transfer_commands/download_drivers.h"

#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/item_loop.h"
#include "transfer_engine/transfer_engine.h"

#include <algorithm>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;
using Purpose = TransferQueueItem::Purpose;
using Ending = ItemLoopOutcome::Ending;

ItemLoopRun itemLoopRun(const DownloadRun& run) {
    return {run.ids.first(std::min(run.ids.size(), run.requests.size())), run.generation, run.lease,
            run.session};
}

// A replaced session ends nothing: the bound task gives the token back when it ends.
bool endsHere(const QPointer<TransferEngine>& engine, const DownloadRun& run,
              const ItemLoopOutcome& outcome) {
    return outcome.ending != Ending::superseded && engine &&
           engine->model().sessionController().isCurrent(run.lease);
}

// Offers the staged copies that arrived, or says why there is nothing to offer. A cancel the user
// chose that left nothing to offer is no failure: it ends quietly.
void offerStagedCopies(TransferEngine& engine, const OfferStagedCopies& offer, const DownloadRun& run,
                       bool cancelled) {
    QStringList completed;
    const qsizetype pairs = std::min(run.ids.size(), run.requests.size());
    for (qsizetype index = 0; index < pairs; ++index) {
        const TransferQueueItem* item = engine.queueItem(run.ids.at(index));
        if (item && item->state == State::completed)
            completed.append(run.requests.at(index).download()->destination);
    }
    if (completed.isEmpty()) {
        if (!cancelled)
            engine.model().setErrorMessage(
                ReasonText::of([] { return localized("No items could be shared."); }));
        return;
    }
    if (!offer(completed)) {
        engine.model().setErrorMessage(
            ReasonText::of([] { return localized("Could not show the shared items."); }));
        return;
    }
    engine.showQueueCompletionNotice([] { return localized("Items are ready to share"); });
}

} // namespace

QCoro::Task<void> runDownloads(QPointer<TransferEngine> engine, DownloadRun run, std::stop_token stop) {
    if (!engine)
        co_return;
    ItemDriver driver;
    // The loop checks the engine before each item; the download reads it before its first await.
    TransferEngine* owner = engine.data();
    driver.perform = [owner, run, stop](qsizetype index, QUuid id) {
        return downloadAndVerify(*owner, *run.requests.at(index).download(), run.lease, run.session, id,
                                 stop);
    };
    driver.failureLogContext = [requests = run.requests](qsizetype index) {
        const MTPObject& object = requests.at(index).download()->object;
        return QStringLiteral("download.file file=%1 object=%2").arg(object.name).arg(object.id);
    };
    auto looping = runQueueItems(engine, itemLoopRun(run), std::move(driver), stop);
    const ItemLoopOutcome outcome = co_await std::move(looping);
    if (!endsHere(engine, run, outcome))
        co_return;
    const bool cancelled = outcome.ending == Ending::cancelled;
    const std::exception_ptr error = outcome.ending == Ending::stopped ? outcome.failure : nullptr;
    engine->finishTransfer(run.generation, error, std::nullopt);
    if (cancelled)
        engine->model().showNotice(ReasonText::of([] { return localized("Download cancelled"); }),
                                   NoticeKind::information);
    else if (!error)
        engine->showQueueCompletionNotice([one = run.requests.size() == 1] {
            return one ? localized("Item saved to this computer") : localized("Items saved to this computer");
        });
    if (cancelled || error)
        co_await disconnectIfClosed(engine, run.lease, run.session);
}

QCoro::Task<void> runStagedExport(QPointer<TransferEngine> engine, ItemExecutor* executor,
                                  OfferStagedCopies offer, DownloadRun run, std::stop_token stop) {
    if (!engine)
        co_return;
    ItemDriver driver;
    driver.perform = [executor, run, stop](qsizetype index, QUuid id) {
        return executor->perform(run.requests.at(index), Purpose::fileTransfer, run.lease, run.session, id,
                                 std::nullopt, stop);
    };
    // The copies are private to this export: an expired handle fails its item like any error.
    driver.recoversStaleHandles = false;
    auto looping = runQueueItems(engine, itemLoopRun(run), std::move(driver), stop);
    const ItemLoopOutcome outcome = co_await std::move(looping);
    if (!endsHere(engine, run, outcome))
        co_return;
    engine->finishTransfer(run.generation, nullptr, std::nullopt);
    // The staged copies that arrived are offered before a dead session is dropped. A cancel that
    // could not keep the session drops it too, so that the next export runs on a fresh connection
    // instead of failing on the dead one.
    const bool cancelled = outcome.ending == Ending::cancelled;
    offerStagedCopies(*engine, offer, run, cancelled);
    if (cancelled || outcome.ending == Ending::stopped)
        co_await disconnectIfClosed(engine, run.lease, run.session);
}

} // namespace kestrune
