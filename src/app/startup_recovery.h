#pragma once

#include "connection/device_session_snapshot.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class AppModel;
class BrowserViewModel;
class DeviceFileService;
class DeviceSessionController;

// The application's first work on a new session, while the controller is `recovering`: open the
// preferred storage's root in the browser, make the controller's storages agree with what the
// browser read, load the game library, and rebuild the journalled requests that can be retried
// safely. Every step runs only while the lease is still the live session's; a superseded session
// ends it with CancellationError. Main thread.
struct StartupRecovery {
    // Replaces the whole body when given (a host that recovers by itself).
    using Operation = std::function<QCoro::Task<void>(AppModel& model, DeviceSessionController& controller,
                                                      SessionLease lease)>;
    // Rebuilds the journalled requests on the leased session.
    using RestoreJournalRequests = std::function<QCoro::Task<void>(SessionLease lease)>;
    // Loads the game library of the leased session; never throws.
    using LoadGameLibrary = std::function<QCoro::Task<void>(SessionLease lease, std::stop_token token)>;

    QPointer<AppModel> model;
    QPointer<DeviceSessionController> controller;
    QPointer<BrowserViewModel> browser;
    std::shared_ptr<DeviceFileService> fileService;
    Operation operation;
    RestoreJournalRequests restoreJournalRequests;
    LoadGameLibrary loadGameLibrary;

    // Throws CancellationError when a participant is gone or the lease is superseded, and the
    // initial listing's (or the operation's) error unchanged.
    static QCoro::Task<void> run(StartupRecovery recovery, SessionLease lease, std::stop_token token);
};

} // namespace kestrune
