#include "backups/download_runner.h"

#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/item_loop.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"

#include <qcoro/qcorotask.h>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;
using Ending = ItemLoopOutcome::Ending;
using EntryState = SaveBackupManifest::Entry::State;

std::optional<EntryState> manifestState(State state) {
    switch (state) {
    case State::failed:
        return EntryState::failed;
    case State::cancelled:
        return EntryState::cancelled;
    case State::interrupted:
        return EntryState::interrupted;
    default:
        return std::nullopt;
    }
}

// The entries of the items that ran and did not arrive, written once for the batch off the main
// thread. The queue item is what the user sees: a failed record changes nothing.
QCoro::Task<void> recordFailedEntries(QPointer<TransferEngine> engine, ItemExecutor* executor,
                                      QString manifestPath, QList<QUuid> started) {
    QList<std::pair<QUuid, EntryState>> failures;
    for (const QUuid& id : std::as_const(started)) {
        const TransferQueueItem* item = engine ? engine->queueItem(id) : nullptr;
        if (!item)
            continue;
        if (const std::optional<EntryState> state = manifestState(item->state))
            failures.append({id, *state});
    }
    co_await executor->recordBackupFailures(std::move(manifestPath), std::move(failures));
}

QList<QUuid> stillActive(const TransferEngine& engine, const QList<QUuid>& ids) {
    QList<QUuid> active;
    for (const QUuid& id : ids)
        if (const TransferQueueItem* item = engine.queueItem(id); item && !item->isFinal())
            active.append(id);
    return active;
}

} // namespace

RunCounts countRunItems(const TransferEngine& engine, const QList<QUuid>& ids) {
    RunCounts counts;
    for (const QUuid& id : ids) {
        const TransferQueueItem* item = engine.queueItem(id);
        if (!item)
            continue;
        if (item->state == State::completed || item->state == State::skipped)
            ++counts.completed;
        else if (item->state == State::failed)
            ++counts.failed;
        else if (item->state == State::interrupted)
            ++counts.interrupted;
    }
    return counts;
}

QCoro::Task<void> runBackupDownloads(QPointer<TransferEngine> engine, ItemExecutor* executor,
                                     DownloadRunTask run, std::stop_token stop) {
    if (!engine)
        co_return;
    // Started items, in order: only they have a manifest entry to record.
    auto started = std::make_shared<QList<QUuid>>();
    ItemDriver driver;
    driver.perform = [executor, run, stop](qsizetype index, QUuid id) {
        return executor->performDeferringReceipt(run.requests.at(index), run.purpose, run.lease, run.session,
                                                 id, stop);
    };
    // A save counts as backed up once its bytes, its name and its receipt are durable; the next
    // saves download while its group is synced and written. After the last one nothing more joins
    // the group: it is published at once.
    driver.confirmation = [executor, last = run.ids.size() - 1](qsizetype index, QUuid id) {
        std::optional<ItemDriver::Confirmation> confirmation = executor->receiptConfirmation(id);
        if (index == last)
            executor->publishStagedSaves();
        return confirmation;
    };
    driver.beforeStart = [started](qsizetype, QUuid id) { started->append(id); };
    driver.failureLogContext = [ids = run.ids](qsizetype index) {
        return QStringLiteral("device-action.download queue=") +
               ids.at(index).toString(QUuid::WithoutBraces).toUpper();
    };
    // An expired handle fails its item like any other error; the session's state decides the rest.
    driver.recoversStaleHandles = false;
    auto looping = runQueueItems(engine, ItemLoopRun{run.ids, run.generation, run.lease, run.session},
                                 std::move(driver), stop);
    const ItemLoopOutcome outcome = co_await std::move(looping);
    // The saves that arrived are named and receipted before the run ends, also when a lost
    // connection cut it off: the manifest then holds them before anything else reads it.
    co_await executor->settleStagedSaves();
    executor->releaseBackupFolders();
    if (engine && run.manifestPath) {
        auto recording = recordFailedEntries(engine, executor, *run.manifestPath, *started);
        co_await std::move(recording);
    }
    if (!engine || outcome.ending == Ending::superseded ||
        !engine->model().sessionController().isCurrent(run.lease))
        co_return;

    if (outcome.ending == Ending::cancelled) {
        engine->markQueueItems(stillActive(*engine, run.ids), State::cancelled, std::nullopt, false,
                               TransferQueueItem::Verification::notVerified);
        engine->finishTransfer(run.generation, nullptr, std::nullopt);
        engine->model().showNotice(localized("Transfer cancelled"));
        co_return;
    }
    std::exception_ptr failure = outcome.ending == Ending::stopped ? outcome.failure : nullptr;
    if (!failure && countRunItems(*engine, run.ids).failed == 0 && run.completion) {
        try {
            run.completion();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // The items that never started end with the failure instead of waiting for good.
        engine->markQueueItems(stillActive(*engine, run.ids), State::interrupted, failureReason(failure),
                               false, TransferQueueItem::Verification::unknownOutcome);
        engine->finishTransfer(run.generation, failure, std::nullopt);
        co_await disconnectIfClosed(engine, run.lease, run.session);
        co_return;
    }
    engine->finishTransfer(run.generation, nullptr, std::nullopt);
    const RunCounts counts = countRunItems(*engine, run.ids);
    if (counts.failed == 0 && counts.interrupted == 0) {
        engine->model().showNotice(run.successText);
        if (run.reveal && run.revealFolder)
            run.revealFolder(*run.reveal);
        co_return;
    }
    engine->model().showNotice(
        TransferEngine::attentionNotice(counts.completed, counts.failed + counts.interrupted));
}

} // namespace kestrune
