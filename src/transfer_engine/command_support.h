#pragma once

#include "connection/device_session_snapshot.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/transfer_browser.h"

#include <QPointer>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune {
class TransferEngine;
}

// What the user's commands share when they classify a failure or ask the session about itself.
namespace kestrune::commands {

// The error's localised description.
QString describe(const std::exception_ptr& error);
// A stale object handle or path, whatever the session's state.
bool isStale(const std::exception_ptr& error);
void logError(const std::exception_ptr& error, const QString& context);
// The storage of the snapshot the browser shows; nothing without a location or a listed storage.
std::optional<MTPStorage> browsedStorage(const TransferBrowser& browser,
                                         const DeviceSessionSnapshot& snapshot);
// Asks on the session's worker, behind the transactions already queued.
QCoro::Task<bool> sessionIsOpen(std::shared_ptr<MTPDeviceSession> session);
// A session found closed is dropped for a fresh connection while its lease is still current; the
// connection layer then interrupts the items still waiting.
QCoro::Task<void> disconnectIfClosed(QPointer<TransferEngine> engine, SessionLease lease,
                                     std::shared_ptr<MTPDeviceSession> session);

} // namespace kestrune::commands
