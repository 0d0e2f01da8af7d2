#pragma once

#include "connection/device_session_snapshot.h"
#include "session/mtp_device_session.h"
#include "transfers/transfer_request.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class ItemExecutor;
class TransferEngine;

// What a download run's task holds: queue id i belongs to request i (the shorter list decides).
struct DownloadRun {
    QList<QUuid> ids;
    QList<TransferQueueRequest> requests;
    quint64 generation = 0;
    SessionLease lease;
    std::shared_ptr<MTPDeviceSession> session;
};

// The Download command's task: each item copied by the tree download and checked on disk, a log
// line per failed item, stale handles recovered; a cancelled, stopped or finished run ends with its
// notice, and a session found closed is dropped for a fresh connection.
QCoro::Task<void> runDownloads(QPointer<TransferEngine> engine, DownloadRun run, std::stop_token stop);

// Shows the staged copies that arrived and hands them to other programs; false when nobody could.
using OfferStagedCopies = std::function<bool(QStringList paths)>;

// The staged export's task: each item through the item executor, a stale handle an ordinary
// failure; the copies that arrived are offered, whatever ended the run, before a session found
// closed is dropped.
QCoro::Task<void> runStagedExport(QPointer<TransferEngine> engine, ItemExecutor* executor,
                                  OfferStagedCopies offer, DownloadRun run, std::stop_token stop);

} // namespace kestrune
