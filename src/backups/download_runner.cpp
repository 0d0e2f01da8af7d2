#include "backups/download_runner.h"

#include "backups/core/save_backup_folder.h"
#include "base/failure_reason.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/async.h"
#include "connection/device_session_controller.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/item_loop.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <optional>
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

// What a backup run knows of its folder's loss. A removal of the whole tree takes the folders below
// first: a save whose own folder went ends the run as the backup folder's loss does, so that no
// later save makes a folder again in a tree being removed.
struct FolderLoss {
    explicit FolderLoss(std::shared_ptr<const SaveBackupFolder> held)
        : folder(std::move(held)) {}

    // Seen by the watch (its thread) or by a save, whose own looks at the folder run on a worker.
    bool seenSoFar() const { return seenByWatch.load() || seenBySave.load(); }
    // Also as the folder stands now: a look at the disk, for the run's end alone (on a worker).
    bool seen() const { return seenSoFar() || folder->loss(); }
    // The loss to tell: what became of the folder, as it stands now. A look at the disk: on a
    // worker.
    SaveBackupFolderGone gone() const {
        if (std::optional<SaveBackupFolderGone> gone = folder->loss())
            return *gone;
        return SaveBackupFolderGone(seenBySave ? SaveBackupFolderGone::Case::partGone
                                               : SaveBackupFolderGone::Case::gone,
                                    folder->path());
    }

    const std::shared_ptr<const SaveBackupFolder> folder;
    std::atomic<bool> seenByWatch = false;
    // Set on the main thread.
    std::atomic<bool> seenBySave = false;
};

// What became of the folder, for a loss seen so far; looked at on a worker.
QCoro::Task<SaveBackupFolderGone> lossToTell(std::shared_ptr<FolderLoss> loss) {
    auto looking = runOnWorker([loss] { return loss->gone(); });
    co_return co_await std::move(looking);
}

bool isFolderLoss(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SaveBackupFolderGone&) {
        return true;
    } catch (const DownloadFolderGone&) {
        return true;
    } catch (...) {
        return false;
    }
}

// An item of a backup whose folder went fails with the loss, whatever step met it first.
QCoro::Task<ItemDriver::Verification> performSave(ItemExecutor* executor, TransferQueueRequest request,
                                                  TransferQueueItem::Purpose purpose, SessionLease lease,
                                                  std::shared_ptr<MTPDeviceSession> session, QUuid id,
                                                  std::stop_token stop, std::shared_ptr<FolderLoss> loss) {
    auto performing = executor->performDeferringReceipt(std::move(request), purpose, std::move(lease),
                                                        std::move(session), id, std::move(stop));
    std::exception_ptr failure;
    try {
        co_return co_await std::move(performing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (loss) {
        if (isFolderLoss(failure))
            loss->seenBySave = true;
        if (loss->seenSoFar()) {
            // No save joins the open group any more: its saves fail now, whether or not another
            // item comes after this one.
            executor->publishStagedSaves();
            auto telling = lossToTell(loss);
            const SaveBackupFolderGone gone = co_await std::move(telling);
            throw gone;
        }
    }
    std::rethrow_exception(failure);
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
    // The items' own stop: the user's, or the backup folder's loss, which ends the save under way
    // at once (a download may wait seconds for the device) without cancelling the run.
    const std::shared_ptr<FolderLoss> loss =
        run.backupFolder ? std::make_shared<FolderLoss>(run.backupFolder) : nullptr;
    auto itemStop = std::make_shared<std::stop_source>();
    std::stop_callback forwardStop(stop, [itemStop] { itemStop->request_stop(); });
    std::shared_ptr<fs::FolderLossWatch> folderWatch;
    if (loss) {
        executor->holdBackupFolder(run.backupFolder);
        const auto lost = [loss, itemStop] {
            loss->seenByWatch = true;
            itemStop->request_stop();
        };
        // A watch's start looks at the folder on the disk: on a worker.
        auto watching = runOnWorker([folder = run.backupFolder, lost] {
            return std::make_shared<fs::FolderLossWatch>(folder->watched(), lost);
        });
        folderWatch = co_await std::move(watching);
        if (!engine)
            co_return;
        // A folder the run made below it that goes ends the run the same way.
        run.backupFolder->setPartLossHandler(lost);
    }
    ItemDriver driver;
    driver.perform = [executor, run, stop = itemStop->get_token(), loss](qsizetype index, QUuid id) {
        return performSave(executor, run.requests.at(index), run.purpose, run.lease, run.session, id, stop,
                           loss);
    };
    // Once the folder went, no save starts; those waiting to be named fail now, not when their
    // group would have closed.
    driver.isRunnable = [executor, loss](qsizetype, QUuid) {
        if (!loss || !loss->seenSoFar())
            return true;
        executor->publishStagedSaves();
        return false;
    };
    // A save counts as backed up once its bytes, its name and its receipt are durable; the next
    // saves download while its group is synced and written. After the last one nothing more joins
    // the group: it is published at once.
    driver.confirmation = [engine, executor, loss, last = run.ids.size() - 1](qsizetype index, QUuid id) {
        std::optional<ItemDriver::Confirmation> confirmation = executor->receiptConfirmation(id);
        if (index == last)
            executor->publishStagedSaves();
        if (!confirmation || !loss)
            return confirmation;
        return std::optional<ItemDriver::Confirmation>(
            [engine, inner = *confirmation, loss](std::function<void(std::exception_ptr)> done) {
                inner([engine, done = std::move(done), loss](std::exception_ptr failure) {
                    if (!failure || !loss->seenSoFar() || !engine) {
                        done(failure);
                        return;
                    }
                    // What became of the folder is looked at on a worker.
                    auto* watcher = new QFutureWatcher<std::exception_ptr>(engine.data());
                    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done] {
                        watcher->deleteLater();
                        done(watcher->result());
                    });
                    watcher->setFuture(
                        QtConcurrent::run([loss] { return std::make_exception_ptr(loss->gone()); }));
                });
            });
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
    folderWatch.reset();
    if (run.backupFolder)
        run.backupFolder->setPartLossHandler(nullptr);
    // Saves gone or changed since they were saved lost their receipts in the write that would have
    // told the backup complete: their items fail, and Retry downloads them again.
    const QList<std::pair<QUuid, std::exception_ptr>> changed = executor->takeChangedSaves();
    if (engine)
        for (const auto& [id, failure] : changed)
            if (engine->queueItem(id))
                engine->markQueueItem(id, State::failed, failureReason(failure), false,
                                      TransferQueueItem::Verification::notVerified);
    // A folder that went keeps what it held when it went: no failure record follows it.
    std::exception_ptr lost;
    if (loss) {
        auto looking = runOnWorker([loss] {
            return loss->seen() ? std::optional<SaveBackupFolderGone>(loss->gone()) : std::nullopt;
        });
        if (const std::optional<SaveBackupFolderGone> gone = co_await std::move(looking))
            lost = std::make_exception_ptr(*gone);
    }
    if (engine && run.manifestPath && !lost) {
        auto recording = recordFailedEntries(engine, executor, *run.manifestPath, *started);
        co_await std::move(recording);
    }
    executor->releaseBackupFolders();
    if (!engine || outcome.ending == Ending::superseded ||
        !engine->model().sessionController().isCurrent(run.lease))
        co_return;

    if (lost && outcome.ending != Ending::cancelled) {
        // The saves that never started end with the loss, and Retry offers them again.
        engine->markQueueItems(stillActive(*engine, run.ids), State::interrupted, failureReason(lost), false,
                               TransferQueueItem::Verification::notVerified);
        engine->finishTransfer(run.generation, nullptr, std::nullopt);
        const RunCounts counts = countRunItems(*engine, run.ids);
        if (counts.failed + counts.interrupted == 0)
            // Every save had its receipt before the folder went: the backup is whole where it is
            // now, only not where it would be shown.
            engine->model().showNotice(ReasonText::of(run.successText), NoticeKind::success);
        else
            engine->model().showNotice(ReasonText::of([&counts] {
                                           return TransferEngine::attentionNotice(
                                               counts.completed, counts.failed + counts.interrupted);
                                       }),
                                       NoticeKind::failure);
        co_return;
    }

    if (outcome.ending == Ending::cancelled) {
        engine->markQueueItems(stillActive(*engine, run.ids), State::cancelled, std::nullopt, false,
                               TransferQueueItem::Verification::notVerified);
        engine->finishTransfer(run.generation, nullptr, std::nullopt);
        engine->model().showNotice(ReasonText::of([] { return localized("Transfer cancelled"); }),
                                   NoticeKind::information);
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
        engine->model().showNotice(ReasonText::of(run.successText), NoticeKind::success);
        if (run.reveal && run.revealFolder)
            run.revealFolder(*run.reveal);
        co_return;
    }
    engine->model().showNotice(ReasonText::of([&counts] {
                                   return TransferEngine::attentionNotice(counts.completed,
                                                                          counts.failed + counts.interrupted);
                               }),
                               NoticeKind::failure);
}

} // namespace kestrune
