#pragma once

#include "connection/device_session_snapshot.h"
#include "mtp/mtp_storage.h"
#include "transfer_commands/transfer_browser.h"
#include "transfers/transfer_request.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {
class DeviceSessionController;
class MTPDeviceSession;
class TransferEngine;
} // namespace kestrune

// What the user's commands share when they look at what the browser shows.
namespace kestrune::commands {

// The session a command works in: the controller's captured lease and its open session.
struct ConnectedSession {
    SessionLease lease;
    std::shared_ptr<MTPDeviceSession> session;
};
// Nothing without a captured lease or an open session for it.
std::optional<ConnectedSession> connectedSession(const DeviceSessionController& controller);

// The device and connection a new request belongs to, as the snapshot names them; the caller adds
// the folder when the request has one.
TransferRequestBinding connectionBinding(const DeviceSessionSnapshot& snapshot);

// The storage of the snapshot the browser shows; nothing without a location or a listed storage.
std::optional<MTPStorage> browsedStorage(const TransferBrowser& browser,
                                         const DeviceSessionSnapshot& snapshot);

// A transfer that changed device folders without reaching its own end (a retry, a failed or
// cancelled upload): the browser lists its folder again when it shows one of `folders` (storage id
// and parent handle), and the storages are read again for their free space. Nothing is asked of
// a session that is closed or no longer current; a failure leaves what was shown.
QCoro::Task<void> reloadChangedFolders(QPointer<TransferEngine> engine, TransferBrowser* browser,
                                       SessionLease lease, std::shared_ptr<MTPDeviceSession> session,
                                       QList<QPair<quint32, quint32>> folders);

} // namespace kestrune::commands
