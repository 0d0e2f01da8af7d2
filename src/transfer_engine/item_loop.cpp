#include "transfer_engine/item_loop.h"

#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "transfer_engine/outstanding_work.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_store.h"

#include <coroutine>
#include <memory>
#include <utility>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Ending = ItemLoopOutcome::Ending;

bool superseded(const QPointer<TransferEngine>& engine, const ItemLoopRun& run) {
    return !engine || engine->transferGeneration() != run.generation;
}

ItemLoopOutcome cancelled(TransferEngine& engine, const QUuid& id) {
    engine.terminalizeCancelledCurrentItem(id);
    engine.cancelPendingQueueItems();
    return {Ending::cancelled, nullptr, false};
}

// The confirmations not yet reported, and the first failure among them.
struct Confirming {
    OutstandingWork outstanding;
    std::exception_ptr firstFailure;
};

void confirm(QPointer<TransferEngine> engine, quint64 generation, QUuid id, Verification verification,
             QString logContext, const std::shared_ptr<Confirming>& confirming,
             const ItemDriver::Confirmation& confirmation) {
    confirming->outstanding.add();
    confirmation([=](std::exception_ptr failure) {
        // A run superseded meanwhile has ended its items with its own reason.
        const TransferQueueItem* item =
            engine && engine->transferGeneration() == generation ? engine->queueItem(id) : nullptr;
        if (item && !item->isFinal()) {
            if (!failure) {
                engine->markQueueItem(id, State::completed, std::nullopt, false, verification);
            } else {
                if (!logContext.isEmpty())
                    logFailure(failure, logContext);
                engine->markQueueItem(id, State::failed, failureReason(failure), false,
                                      Verification::notVerified);
                if (!confirming->firstFailure)
                    confirming->firstFailure = failure;
            }
        }
        confirming->outstanding.done();
    });
}

} // namespace

QCoro::Task<ItemLoopOutcome> runQueueItems(QPointer<TransferEngine> engine, ItemLoopRun run,
                                           ItemDriver driver, std::stop_token stop) {
    auto confirming = std::make_shared<Confirming>();
    // Every way out that is not superseded lets the pending confirmations report first, so the
    // items they belong to end with their own outcome, not the run's.
    ItemLoopOutcome outcome;
    std::exception_ptr firstFailure;
    std::optional<QUuid> cancelledAt;
    for (qsizetype index = 0; index < run.ids.size(); ++index) {
        if (superseded(engine, run))
            co_return ItemLoopOutcome{Ending::superseded, nullptr, false};
        const QUuid id = run.ids.at(index);
        if (driver.isRunnable && !driver.isRunnable(index, id))
            continue;
        // Nothing starts before its journal record is in the file.
        if (!engine->journalAhead(id)) {
            outcome = {Ending::stopped, std::make_exception_ptr(TransferJournalUnavailable{}), false};
            break;
        }
        if (engine->transferJournalStore().recordWritten(id) != true) {
            auto recording = engine->journalRecordWritten(id);
            const bool recorded = co_await std::move(recording);
            if (superseded(engine, run))
                co_return ItemLoopOutcome{Ending::superseded, nullptr, false};
            if (!recorded) {
                outcome = {Ending::stopped, std::make_exception_ptr(TransferJournalUnavailable{}), false};
                break;
            }
        }
        if (stop.stop_requested()) {
            cancelledAt = id;
            break;
        }
        if (driver.beforeStart)
            driver.beforeStart(index, id);
        engine->markQueueItem(id, State::transferring);

        std::exception_ptr failure;
        Verification verification = Verification::notVerified;
        try {
            auto performing = driver.perform(index, id);
            verification = co_await std::move(performing);
        } catch (...) {
            failure = std::current_exception();
        }
        // A lost connection (or the cancel watchdog cutting the session) has already ended the run's
        // items with its own reason; whatever this item met must not replace it.
        if (superseded(engine, run))
            co_return ItemLoopOutcome{Ending::superseded, nullptr, false};
        if (!failure) {
            std::optional<ItemDriver::Confirmation> confirmation;
            if (driver.confirmation)
                confirmation = driver.confirmation(index, id);
            if (confirmation)
                confirm(engine, run.generation, id, verification,
                        driver.failureLogContext ? driver.failureLogContext(index) : QString(), confirming,
                        *confirmation);
            else
                engine->markQueueItem(id, State::completed, std::nullopt, false, verification);
            continue;
        }
        if (isCancellation(failure)) {
            cancelledAt = id;
            break;
        }

        if (driver.failureLogContext)
            logFailure(failure, driver.failureLogContext(index));
        const bool open = co_await sessionIsOpen(run.session);
        if (superseded(engine, run))
            co_return ItemLoopOutcome{Ending::superseded, nullptr, false};
        const bool stale = driver.recoversStaleHandles && isStaleHandle(failure);
        const ReasonText text = failureReason(failure);
        if (open && !stale) {
            // Without its request the item offers no retry, now or after a restart: the same attempt
            // would fail the same way. The journal takes that without the window waiting for its
            // write: a queue of items whose sources all changed fails them one after the other.
            const bool repeats = failureCertainlyRepeats(failure);
            if (repeats)
                engine->removeTransferRequest(id);
            engine->markQueueItem(id, State::failed, text, false, Verification::notVerified);
            if (repeats)
                engine->transferJournalStore().dismissRecoveryInBackground({id});
            if (!driver.continuesAfterFailure) {
                outcome = {Ending::stopped, failure, false};
                break;
            }
            if (!firstFailure)
                firstFailure = failure;
            continue;
        }
        engine->markQueueItem(id, State::interrupted, text, false, Verification::unknownOutcome);
        if (stale) {
            auto recovering = engine->recoverAfterStaleTransferHandle(id, run.lease);
            co_await std::move(recovering);
        }
        // The items confirmed meanwhile still end with their own outcome.
        co_await confirming->outstanding.allDone();
        co_return ItemLoopOutcome{Ending::stopped, failure, stale};
    }
    co_await confirming->outstanding.allDone();
    if (superseded(engine, run))
        co_return ItemLoopOutcome{Ending::superseded, nullptr, false};
    if (cancelledAt)
        co_return cancelled(*engine, *cancelledAt);
    if (outcome.ending == Ending::stopped)
        co_return outcome;
    co_return ItemLoopOutcome{Ending::finished, firstFailure ? firstFailure : confirming->firstFailure,
                              false};
}

QCoro::Task<bool> sessionIsOpen(std::shared_ptr<MTPDeviceSession> session) {
    auto asking = runOnDevice([session] { return session->isOpen(); });
    co_return co_await std::move(asking);
}

QCoro::Task<void> disconnectIfClosed(QPointer<TransferEngine> engine, SessionLease lease,
                                     std::shared_ptr<MTPDeviceSession> session) {
    if (!engine)
        co_return;
    const bool open = co_await sessionIsOpen(std::move(session));
    if (!open && engine && engine->model().sessionController().isCurrent(lease))
        engine->model().sessionController().disconnect(true);
}

} // namespace kestrune
