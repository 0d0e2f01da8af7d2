#include "transfer_commands/upload_execution.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "session/safe_upload.h"
#include "session/upload_own_writes.h"
#include "transfer_commands/command_support.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/item_loop.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <qcoro/qcorotimer.h>

namespace kestrune {

namespace {

using Purpose = TransferQueueItem::Purpose;
using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;

constexpr const char* connectionChangedText = "The device connection changed during transfer.";

QString lastComponent(const QString& path) {
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

bool isCurrent(TransferEngine& engine, const UploadRun& run) {
    return engine.model().sessionController().isCurrent(run.lease);
}

void updateAgent(const UploadAgentSeam& agent, const UploadRun& run, UploadAgentState state,
                 std::optional<QString> message) {
    if (run.agentOperationID && agent.updateOperation)
        agent.updateOperation(*run.agentOperationID, state, std::move(message));
}

// The running agent command is this task's (both absent counts as the same) and ends with it.
void clearAgentCommand(const UploadAgentSeam& agent, const UploadRun& run) {
    if (!agent.clearCommandOperationID)
        return;
    const std::optional<QString> current =
        agent.commandOperationID ? agent.commandOperationID() : std::optional<QString>();
    if (current == run.agentOperationID)
        agent.clearCommandOperationID();
}

// The ending after the connection went away: the items keep what the connection loss gave them.
void endSuperseded(TransferEngine& engine, const UploadAgentSeam& agent, const UploadRun& run) {
    updateAgent(agent, run, UploadAgentState::interrupted, QString::fromUtf8(connectionChangedText));
    engine.model().finishOperation(run.token, std::nullopt);
}

// Items of the run that never started once the run has ended: left waiting they would stay so in
// the journal and come back as interrupted at every start, though nothing of them was sent.
void failUnstartedItems(TransferEngine& engine, const UploadRun& run) {
    QList<QUuid> unstarted;
    for (const QUuid& id : run.ids)
        if (const TransferQueueItem* item = engine.queueItem(id); item && item->state == State::waiting)
            unstarted.append(id);
    if (!unstarted.isEmpty())
        engine.markQueueItems(unstarted, State::failed, ReasonText::of([] {
                                  return localized("Not sent: the upload stopped before this item.");
                              }),
                              false, Verification::notVerified);
}

// An item refused before anything of it was sent (a name the console's card would refuse): it ends
// failed with its reason, and without its request it offers no retry, now or after a restart.
void refuseItem(TransferEngine& engine, const QUuid& id, const std::exception_ptr& failure,
                const QString& logContext) {
    logFailure(failure, logContext);
    const bool repeats = failureCertainlyRepeats(failure);
    if (repeats)
        engine.removeTransferRequest(id);
    engine.markQueueItem(id, State::failed, failureReason(failure), false, Verification::notVerified);
    if (repeats)
        engine.transferJournalStore().dismissRecoveryInBackground({id});
}

// The agent cancelled its upload: the item the cancel caught while it was sent ends cancelled, as
// the agent's operation does, and is neither retried from the queue nor restored as interrupted
// at the next start; only the agent may plan it again. Its text still says to look at the
// destination.
void endAgentCancelledItems(TransferEngine& engine, const UploadRun& run) {
    QList<QUuid> caught;
    for (const QUuid& id : run.ids)
        if (const TransferQueueItem* item = engine.queueItem(id); item && item->state == State::interrupted)
            caught.append(id);
    for (const QUuid& id : std::as_const(caught)) {
        engine.removeTransferRequest(id);
        engine.markQueueItem(id, State::cancelled, engine.queueItem(id)->error);
    }
}

// The error and cancellation endings; a replaced connection ends the task without a word.
QCoro::Task<void> endWithError(QPointer<TransferEngine> engine, UploadAgentSeam agent, UploadRun run,
                               std::exception_ptr error) {
    if (!engine)
        co_return;
    if (!isCurrent(*engine, run)) {
        endSuperseded(*engine, agent, run);
        co_return;
    }
    if (isCancellation(error)) {
        engine->cancelPendingQueueItems();
        if (run.agentOperationID)
            endAgentCancelledItems(*engine, run);
        updateAgent(agent, run, UploadAgentState::cancelled, std::nullopt);
        clearAgentCommand(agent, run);
        engine->finishTransfer(run.generation, nullptr, std::nullopt);
        engine->model().showNotice(ReasonText::of([] { return localized("Upload cancelled"); }),
                                   NoticeKind::information);
    } else {
        // With the session gone the connection's loss ends the items; while it is open, this run
        // is their last chance.
        auto asking = sessionIsOpen(run.session);
        const bool open = co_await std::move(asking);
        if (!engine)
            co_return;
        if (!isCurrent(*engine, run)) {
            endSuperseded(*engine, agent, run);
            co_return;
        }
        if (open)
            failUnstartedItems(*engine, run);
        updateAgent(agent, run, UploadAgentState::failed, describeFailure(error));
        clearAgentCommand(agent, run);
        engine->finishTransfer(run.generation, error, std::nullopt);
    }
    co_await disconnectIfClosed(engine, run.lease, run.session);
}

QString completionText(const UploadRun& run) {
    if (run.successKey)
        return localized(*run.successKey);
    if (run.purpose == Purpose::dbiInstall)
        return localized("Packages sent to DBI. Confirm installation on the console.");
    // Each source is a file or a folder as the user chose it (a folder went whole, as one item).
    const auto folders =
        std::count_if(run.fingerprints.cbegin(), run.fingerprints.cend(),
                      [](const LocalFileFingerprint& source) { return source.isDirectory == true; });
    return uploadedNotice(run.localPaths.size() - folders, folders);
}

// Every item completed: the destination folder shown again, the storages refreshed, the notice.
QCoro::Task<void> endQueue(QPointer<TransferEngine> engine, TransferBrowser* browser, UploadAgentSeam agent,
                           UploadRun run, std::stop_token stop) {
    std::exception_ptr failure;
    QList<MTPStorage> storages;
    try {
        const std::optional<BrowserLocation> location = browser->location();
        if (location && location->storageID == run.storage.id &&
            engine->model().currentParentID() == run.parentID) {
            try {
                co_await browser->reloadCurrentFolder();
            } catch (const CancellationError&) {
                // Another navigation replaced the reload: that is the user browsing on, not a
                // cancelled upload. Only the task's own stop counts.
                if (stop.stop_requested())
                    throw;
            }
        }
        if (!engine)
            co_return;
        auto refreshing =
            runOnDevice([session = run.session, stop] { return session->refreshStorages(stop); });
        storages = co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!engine)
        co_return;
    if (failure) {
        co_await endWithError(engine, std::move(agent), std::move(run), failure);
        co_return;
    }
    if (!isCurrent(*engine, run)) {
        endSuperseded(*engine, agent, run);
        co_return;
    }
    engine->model().sessionController().updateStorages(storages, run.lease);
    updateAgent(agent, run, UploadAgentState::completed, std::nullopt);
    clearAgentCommand(agent, run);
    engine->finishTransfer(run.generation, nullptr, std::nullopt);
    engine->showQueueCompletionNotice([&run] { return completionText(run); });
}

QString uploadLogContext(const UploadRun& run, qsizetype index) {
    return QStringLiteral("upload.file file=%1 storage=%2 parent=%3")
        .arg(lastComponent(run.localPaths.at(index)))
        .arg(run.storage.id)
        .arg(run.parentID);
}

// What preparing the sources found: the items refused before anything was sent, and the first of
// their failures, which the run's ending reports.
struct Preparation {
    QSet<qsizetype> refused;
    std::exception_ptr firstRefusal;
};

// One source's preparation failed: a failure that would repeat (a refused name) ends that item
// alone; any other goes on up and ends the run.
void takePreparationFailure(TransferEngine& engine, const UploadRun& run, qsizetype index,
                            std::exception_ptr failure, Preparation& preparation) {
    if (isCancellation(failure) || !failureCertainlyRepeats(failure))
        std::rethrow_exception(failure);
    refuseItem(engine, run.ids.at(index), failure, uploadLogContext(run, index));
    preparation.refused.insert(index);
    if (!preparation.firstRefusal)
        preparation.firstRefusal = failure;
}

// DBI refuses a package whose name its install storage already holds, and says only "General
// error": the folder is listed once before anything is sent, and each package already there ends
// failed with that reason instead. A listing that fails decides nothing; the sends then answer.
QCoro::Task<void> refusePresentPackages(TransferEngine* engine, UploadRun* run, Preparation* preparation,
                                        std::stop_token stop) {
    QList<MTPObject> listed;
    try {
        auto listing =
            runOnDevice([session = run->session, storageID = run->storage.id, parentID = run->parentID,
                         stop] { return session->list(storageID, parentID, stop); });
        listed = co_await std::move(listing);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        KestruneLog::error(error, QStringLiteral("upload.dbi-present-check"));
        co_return;
    }
    QSet<QString> present;
    for (const MTPObject& object : std::as_const(listed))
        present.insert(object.name.toCaseFolded());
    const qsizetype count = std::min(run->localPaths.size(), run->ids.size());
    for (qsizetype index = 0; index < count; ++index) {
        const QString name = lastComponent(run->localPaths.at(index));
        if (!present.contains(name.toCaseFolded()))
            continue;
        takePreparationFailure(
            *engine, *run, index,
            std::make_exception_ptr(
                MTPProtocolError::refusedName(LocalizedText::writtenBy([name, storage = run->storage] {
                    return localizedFormat("“%1” is already in “%2”. DBI does not take a package "
                                           "whose name is already there: remove that file on the "
                                           "console or rename the package, then send it again.")
                        .arg(name)
                        .arg(storage.displayName())
                        .toString();
                }))),
            *preparation);
    }
}

// The source trees and replacement snapshots the items are sent with; asks once before files are
// replaced. Throws the first failure that ends the run, CancellationError when the user declined.
QCoro::Task<void> prepareSources(TransferEngine* engine, UploadRun* run,
                                 QList<std::optional<UploadSourceTree>>* trees,
                                 QList<std::optional<UploadReplacementSnapshot>>* snapshots,
                                 Preparation* preparation, std::stop_token stop) {
    const qsizetype count = std::min(run->localPaths.size(), run->ids.size());
    if (run->preparedSourceTrees && run->preparedSourceTrees->size() == run->localPaths.size()) {
        *trees = run->preparedSourceTrees->first(count);
    } else {
        for (qsizetype index = 0; index < count; ++index) {
            checkCancellation(stop);
            std::exception_ptr failure;
            try {
                auto reading = runOnDevice([localPath = run->localPaths.at(index), stop] {
                    return SafeUpload::sourceTree(localPath, stop);
                });
                (*trees)[index] = co_await std::move(reading);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                takePreparationFailure(*engine, *run, index, failure, *preparation);
        }
    }

    bool asksToReplace = false;
    if (run->preparedReplacementSnapshots &&
        run->preparedReplacementSnapshots->size() == run->localPaths.size()) {
        *snapshots = run->preparedReplacementSnapshots->first(count);
        for (const std::optional<UploadReplacementSnapshot>& snapshot : *snapshots)
            asksToReplace = asksToReplace || (snapshot && snapshot->requiresConfirmation);
    } else {
        for (qsizetype index = 0; index < count; ++index) {
            if (preparation->refused.contains(index))
                continue;
            checkCancellation(stop);
            std::exception_ptr failure;
            try {
                auto capturing = runOnDevice([session = run->session, localPath = run->localPaths.at(index),
                                              storageID = run->storage.id, parentID = run->parentID, stop] {
                    UploadReplacementSnapshot snapshot;
                    session->captureUploadReplacementSnapshot(localPath, storageID, parentID, QString(),
                                                              snapshot, stop);
                    return snapshot;
                });
                UploadReplacementSnapshot snapshot = co_await std::move(capturing);
                asksToReplace = asksToReplace || snapshot.requiresConfirmation;
                (*snapshots)[index] = std::move(snapshot);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                takePreparationFailure(*engine, *run, index, failure, *preparation);
        }
    }
    // An approved agent plan was reviewed with its replacements; nobody is asked again.
    if (asksToReplace && !run->approval && !engine->confirmations().confirmReplacingFiles())
        throw CancellationError{};
}

} // namespace

QString uploadedNotice(qsizetype files, qsizetype folders) {
    if (folders == 0 && files == 1)
        return localized("File uploaded to the device");
    if (files == 0 && folders == 1)
        return localized("Folder uploaded to the device");
    if (folders == 0)
        return localizedCount("%Ln files uploaded to the device", files);
    if (files == 0)
        return localizedCount("%Ln folders uploaded to the device", folders);
    return localizedFormat("%1 and %2 uploaded to the device")
        .arg(localizedCount("%Ln folders", folders).toString())
        .arg(localizedCount("%Ln files", files).toString());
}

QString agentScopeDestination(const std::optional<QStringList>& remoteParentPath, const QString& source) {
    if (!remoteParentPath || remoteParentPath->isEmpty())
        return QStringLiteral("/");
    return QStringLiteral("/") +
           (*remoteParentPath + QStringList{lastComponent(source)}).join(QLatin1Char('/'));
}

QCoro::Task<void> runUpload(QPointer<TransferEngine> engine, ItemExecutor* executor, TransferBrowser* browser,
                            UploadAgentSeam agent, UploadRun run, std::stop_token stop) {
    // The run begins once the call that queued it has returned: device work that ends before it is
    // awaited resumes the task at once, and a fast device would otherwise run a whole queue inside
    // that call.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    if (!engine)
        co_return;
    const qsizetype count = std::min({run.localPaths.size(), run.ids.size(), run.fingerprints.size()});
    QList<std::optional<UploadSourceTree>> trees(count);
    QList<std::optional<UploadReplacementSnapshot>> snapshots(count);
    Preparation preparation;
    std::exception_ptr failure;
    try {
        if (run.accessCheck)
            run.accessCheck();
        if (run.purpose != Purpose::dbiInstall) {
            auto preparing = prepareSources(engine.data(), &run, &trees, &snapshots, &preparation, stop);
            co_await std::move(preparing);
        } else {
            auto checking = refusePresentPackages(engine.data(), &run, &preparation, stop);
            co_await std::move(checking);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!engine)
        co_return;
    if (failure) {
        co_await endWithError(engine, std::move(agent), std::move(run), failure);
        co_return;
    }

    ItemDriver driver;
    // The loop checks the engine before each item; the item reads it before its first await.
    TransferEngine* owner = engine.data();
    // Every item was reviewed before the first ran: what an earlier one writes is not taken for a
    // change behind the user's back by a later one into the same place.
    auto ownWrites = std::make_shared<UploadOwnWrites>();
    driver.perform = [owner, executor, agent, run, trees, snapshots, ownWrites, stop](qsizetype index,
                                                                                      QUuid id) {
        const QString localPath = run.localPaths.at(index);
        if (run.agentOperationID && agent.checkItemScope) {
            const auto found = owner->transferRequests().constFind(id);
            if (found != owner->transferRequests().cend())
                if (const TransferQueueRequest::Upload* upload = found->upload())
                    agent.checkItemScope(localPath,
                                         agentScopeDestination(upload->binding.remoteParentPath, localPath));
        }
        UploadRequest wanted;
        wanted.localPath = localPath;
        wanted.storageID = run.storage.id;
        wanted.parentID = run.parentID;
        wanted.expectedSource = run.fingerprints.at(index);
        wanted.replacementSnapshot = snapshots.at(index);
        wanted.expectedSourceTree = trees.at(index);
        wanted.authorization = run.accessCheck;
        wanted.ownWrites = ownWrites;
        return executor->upload(std::move(wanted), run.purpose, run.lease, run.session, id, stop);
    };
    driver.failureLogContext = [run](qsizetype index) { return uploadLogContext(run, index); };
    if (!preparation.refused.isEmpty())
        driver.isRunnable = [refused = preparation.refused](qsizetype index, QUuid) {
            return !refused.contains(index);
        };
    auto looping = runQueueItems(engine, {run.ids.first(count), run.generation, run.lease, run.session},
                                 std::move(driver), stop);
    const ItemLoopOutcome outcome = co_await std::move(looping);
    if (!engine)
        co_return;
    switch (outcome.ending) {
    case ItemLoopOutcome::Ending::superseded:
        endSuperseded(*engine, agent, run);
        co_return;
    case ItemLoopOutcome::Ending::cancelled:
    case ItemLoopOutcome::Ending::stopped:
    case ItemLoopOutcome::Ending::finished:
        break;
    }
    // A cancelled file takes its temporary object with it, so only a folder can have left something
    // behind (a partly made folder). Without one the folder stays as the user sees it, selection
    // and scroll position included.
    const bool cancelled = outcome.ending == ItemLoopOutcome::Ending::cancelled;
    const bool folderSent =
        std::any_of(trees.cbegin(), trees.cend(),
                    [](const std::optional<UploadSourceTree>& tree) { return tree.has_value(); });
    if (((cancelled && folderSent) || outcome.failure || preparation.firstRefusal) && !outcome.staleHandle) {
        // What the items made before the end (a partly made folder) is listed, with the free space;
        // after a stale handle the recovery has reloaded already.
        auto reloading = commands::reloadChangedFolders(engine, browser, run.lease, run.session,
                                                        {qMakePair(run.storage.id, run.parentID)});
        co_await std::move(reloading);
        if (!engine)
            co_return;
    }
    if (cancelled) {
        co_await endWithError(engine, std::move(agent), std::move(run),
                              std::make_exception_ptr(CancellationError{}));
        co_return;
    }
    // A stopped queue, or one that went on past a failure, reports the first failure.
    if (preparation.firstRefusal || outcome.failure) {
        const std::exception_ptr first =
            preparation.firstRefusal ? preparation.firstRefusal : outcome.failure;
        co_await endWithError(engine, std::move(agent), std::move(run), first);
        co_return;
    }
    co_await endQueue(engine, browser, std::move(agent), std::move(run), stop);
}

} // namespace kestrune
