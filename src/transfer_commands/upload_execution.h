#pragma once

#include "base/local_file_fingerprint.h"
#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/mtp_storage.h"
#include "session/mtp_device_session.h"
#include "transfer_commands/upload_agent_seam.h"
#include "transfers/transfer_queue_item.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class ItemExecutor;
class TransferBrowser;
class TransferEngine;
} // namespace kestrune

namespace kestrune {

// What the upload driver hands its task; none of it changes while the task runs. Entry i of the
// URLs, the queue ids and the fingerprints belongs to queue item i.
struct UploadRun {
    // Present only with an agent approval: run once at the start and before every write.
    std::function<void()> accessCheck;
    QStringList localPaths;
    TransferQueueItem::Purpose purpose = TransferQueueItem::Purpose::fileTransfer;
    std::optional<QList<std::optional<UploadSourceTree>>> preparedSourceTrees;
    SessionLease lease;
    std::shared_ptr<MTPDeviceSession> session;
    std::optional<QList<std::optional<UploadReplacementSnapshot>>> preparedReplacementSnapshots;
    MTPStorage storage;
    quint32 parentID = mtp::rootParent;
    std::optional<UploadApproval> approval;
    QList<QUuid> ids;
    std::optional<QString> agentOperationID;
    QList<LocalFileFingerprint> fingerprints;
    AppModel::OperationToken token;
    quint64 generation = 0;
    std::optional<QString> successKey;
};

// The upload task: source trees, replacement snapshots and the one "Replace" question, the items in
// queue order, then one ending (the end of the queue, the error ending or the cancellation ending).
QCoro::Task<void> runUpload(QPointer<TransferEngine> engine, ItemExecutor* executor, TransferBrowser* browser,
                            UploadAgentSeam agent, UploadRun run, std::stop_token stop);

// The notice of an upload that went whole, naming what went: "File uploaded to the device" for one
// file, one folder as a folder, else how many folders and files.
QString uploadedNotice(qsizetype files, qsizetype folders);

// The device path an agent's item is checked against: "/" at the storage root, else the parent's
// names and the source's name joined below "/".
QString agentScopeDestination(const std::optional<QStringList>& remoteParentPath, const QString& source);

} // namespace kestrune
