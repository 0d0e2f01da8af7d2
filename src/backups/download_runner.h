#pragma once

#include "connection/device_session_snapshot.h"
#include "transfers/transfer_queue_item.h"
#include "transfers/transfer_request.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class ItemExecutor;
class MTPDeviceSession;
class SaveBackupFolder;
class TransferEngine;

// What the runner's task holds: queue id i belongs to request i.
struct DownloadRunTask {
    QList<QUuid> ids;
    QList<TransferQueueRequest> requests;
    TransferQueueItem::Purpose purpose = TransferQueueItem::Purpose::fileTransfer;
    quint64 generation = 0;
    SessionLease lease;
    std::shared_ptr<MTPDeviceSession> session;
    std::optional<QString> manifestPath;
    // A save backup's folder, as the run made it: held and watched while the run goes on.
    std::shared_ptr<SaveBackupFolder> backupFolder;
    // Writes the success notice in the language of its moment.
    std::function<QString()> successText;
    std::optional<QString> reveal;
    std::function<void()> completion;
    std::function<bool(const QString&)> revealFolder;
};

// The run's own verdict: only its items count, never those of earlier batches left in the queue.
struct RunCounts {
    int completed = 0;
    int failed = 0;
    int interrupted = 0;
};
RunCounts countRunItems(const TransferEngine& engine, const QList<QUuid>& ids);

// The items on the engine's loop, each through the item executor (the receipt of a save backup
// included); a log line per failed item; failed, cancelled and interrupted manifest entries
// recorded; then the ending: success with its notice and the reveal, "Transfer cancelled", or a
// failed transfer whose items that never started are interrupted. A replaced session ends silently.
// A save backup's folder that another program moves, removes or replaces meanwhile ends the run
// the moment the watch sees it (fs::FolderLossWatch): the save under way and those waiting to be
// named fail with SaveBackupFolderGone, the rest are interrupted with it, nothing more is written
// (no failure record either), and the card asks for attention, as a download's folder loss does.
QCoro::Task<void> runBackupDownloads(QPointer<TransferEngine> engine, ItemExecutor* executor,
                                     DownloadRunTask run, std::stop_token stop);

} // namespace kestrune
