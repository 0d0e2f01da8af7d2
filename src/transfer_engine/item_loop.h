#pragma once

#include "connection/device_session_snapshot.h"
#include "session/mtp_device_session.h"
#include "transfers/transfer_queue_item.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class TransferEngine;

// What a driver hands the engine's item loop: the work of one item and how its failures end. Every
// driver that runs queue items (downloads, staged export, uploads, the retry, and the later
// runners) supplies one of these instead of writing its own loop.
struct ItemDriver {
    using Verification = TransferQueueItem::Verification;

    // Runs item `index` of the run (already marked transferring) and answers how its result was
    // confirmed; throws on failure. Main thread between its awaits. Make it a plain function that
    // forwards to a coroutine taking its values by copy: a capturing lambda coroutine loses its
    // captures at the first suspension.
    std::function<QCoro::Task<Verification>(qsizetype index, QUuid id)> perform;
    // Empty: every item runs. False leaves the item as it is and goes on with the next one.
    std::function<bool(qsizetype index, QUuid id)> isRunnable;
    // Empty: nothing. Runs after the stop check, before the item is marked transferring.
    std::function<void(qsizetype index, QUuid id)> beforeStart;
    // The context of the error line a failed item writes to the log; empty: nothing is logged.
    std::function<QString(qsizetype index)> failureLogContext;
    // A stale handle interrupts the item and hands over to the engine's stale-handle recovery; false:
    // it is an ordinary failure, decided by the session's state alone.
    bool recoversStaleHandles = true;
    // After an item failed with the session still open the queue goes on; false: it stops there.
    bool continuesAfterFailure = true;

    // Reports once, on the main thread, whether an item's work is confirmed: null, or the failure
    // that keeps it from counting. May report at once.
    using Confirmation = std::function<void(std::function<void(std::exception_ptr failure)> done)>;
    // Empty, or nothing for an item: the item is completed when perform answers. Otherwise the
    // item stays transferring until its confirmation reports, and the loop goes on with the next
    // item meanwhile: then completed with perform's verification, or failed (notVerified) with the
    // reported failure, logged like any other, and the queue goes on. Every confirmation has
    // reported before the loop ends, unless the run was superseded.
    std::function<std::optional<Confirmation>(qsizetype index, QUuid id)> confirmation;
};

// The run the loop works through: the queue ids in order, the generation `beginTransfer` gave it,
// and the session it leased.
struct ItemLoopRun {
    QList<QUuid> ids;
    quint64 generation = 0;
    SessionLease lease;
    std::shared_ptr<MTPDeviceSession> session;
};

// How the loop ended; the driver's own ending follows from it.
struct ItemLoopOutcome {
    enum class Ending {
        // Every item ran. `failure` is the first failure the queue went on after, if any.
        finished,
        // Stopped by a stop request or a cancellation error: the item that was next or running has
        // its cancellation outcome and every other active item is cancelled.
        cancelled,
        // A failure stopped the queue (`failure`): the session closed, a stale handle (already
        // recovered), or any failure of a driver that does not go on.
        stopped,
        // The engine is gone or has moved on to another generation (a lost connection, the cancel
        // watchdog): the run may change nothing more.
        superseded,
    };

    Ending ending = Ending::finished;
    std::exception_ptr failure;
    // `stopped` by a stale handle that went to the recovery.
    bool staleHandle = false;
};

// The one per-item loop. For each id in order:
//  1. a run that was superseded ends at once;
//  2. an item that is not runnable is passed by; one whose journal record is not in the file yet
//     waits for its write, and a failed write stops the run (TransferJournalUnavailable; the
//     engine has failed the unrecorded items);
//  3. a stop request gives this item its cancellation outcome and cancels the other active items;
//  4. the item is marked transferring and performed;
//  5. a run superseded meanwhile ends without touching the item;
//  6. success marks it completed with the driver's verification (or, with a confirmation, once
//     that reports);
//  7. a cancellation error ends it as in 3;
//  8. any other failure is logged (when the driver names a context), the session's isOpen is read,
//     and then: open and not stale: failed, notVerified, the queue goes on (unless the driver stops
//     there); closed, or stale: interrupted, unknownOutcome, and after a stale handle the engine's
//     recovery is awaited; the queue stops.
// Main thread; the engine is checked after every await.
QCoro::Task<ItemLoopOutcome> runQueueItems(QPointer<TransferEngine> engine, ItemLoopRun run,
                                           ItemDriver driver, std::stop_token stop);

// Asks on the session's worker, behind the transactions already queued.
QCoro::Task<bool> sessionIsOpen(std::shared_ptr<MTPDeviceSession> session);
// A session found closed is dropped for a fresh connection while its lease is still current; the
// connection layer then interrupts the items still waiting.
QCoro::Task<void> disconnectIfClosed(QPointer<TransferEngine> engine, SessionLease lease,
                                     std::shared_ptr<MTPDeviceSession> session);

} // namespace kestrune
