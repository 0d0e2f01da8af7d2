#pragma once

#include "connection/device_session_snapshot.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class AppModel;
struct BrowserState;
class BrowserViewModel;
class DeviceFileService;
class DeviceSessionController;

// The folder the browser showed when the application dropped a connection to make it again (a
// cancel the device could only take with a reset, the cancel watchdog, a session found dead), so
// that the new connection to the same device comes back to it instead of to a storage's root.
struct BrowserReturnPlace {
    QString deviceIdentity;
    QString storageName;
    QStringList pathNames;
};

// The place the state shows on the snapshot's device; none without a folder below a storage's
// root, or when the storage is not among the snapshot's.
std::optional<BrowserReturnPlace> browserReturnPlace(const BrowserState& state,
                                                     const DeviceSessionSnapshot& snapshot);

// The application's first work on a new session, while the controller is `recovering`: open the
// preferred storage's root in the browser (and then, after a connection the application made
// again, the folder it showed before), make the controller's storages agree with what the browser
// read, load the game library, and rebuild the journalled requests that can be retried safely.
// Every step runs only while the lease is still the live session's; a superseded session ends it
// with CancellationError. Main thread.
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
    // Set by whoever drops a connection to make it again; taken by the next recovery, which
    // returns to it on the same device: to the nearest of its folders that still exists.
    std::shared_ptr<std::optional<BrowserReturnPlace>> returnPlace;

    // Throws CancellationError when a participant is gone or the lease is superseded, and the
    // initial listing's (or the operation's) error unchanged.
    static QCoro::Task<void> run(StartupRecovery recovery, SessionLease lease, std::stop_token token);
};

} // namespace kestrune
