#pragma once

#include "browser/device_drag_gesture.h"
#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_transfer_progress.h"
#include "session/download_request.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <vector>

namespace kestrune {

class ManagedTemporaryFileLease;
class MTPDeviceSession;

// What decides whether a drag of device items may start.
struct DeviceDragConditions {
    bool isDemoMode = false;
    // Connected, with a session the drag can read from.
    bool hasSession = false;
    // A folder listing or another device operation is under way.
    bool isBusy = false;
};

// The text that says why the drag cannot start; nothing when it may.
std::optional<QString> deviceDragRefusal(const DeviceDragConditions& conditions);

// The stages of one drag of device items out of the browser.
enum class DeviceDragPhase {
    idle,        // no drag, or the last one is over (its copies may still be kept)
    downloading, // the items are being copied; the button is held
    ready,       // every copy is complete; the system drag may start
    dragging,    // the system drag runs
};

// Drags device items out of the browser to the file manager or any other drop target. Qt knows
// no promised files, so the copies are made first: when a drag begins the items download, under
// an export token, into per-use "Finder Drag" folders, each held by a lease; once all are complete
// (and the button is still held) the view starts the system drag of the local copies. A release or
// Escape before that cancels the download and deletes what was copied.
//
// A drop target may go on reading the copies after the drop (a file manager copying in the
// background), so they stay until the next drag of device items ends, or until the controller goes
// with the run-time stop. Failures the user would otherwise never learn about become notices.
//
// Main thread; the downloads run on a device worker.
class DeviceDragController : public QObject {
    Q_OBJECT

public:
    using Download = std::function<void(MTPDeviceSession& session, const DownloadRequest& request,
                                        const std::function<void(const MTPTransferProgress&)>& progress,
                                        std::stop_token stop)>;
    struct Services {
        AppModel& model;
        // True while the browser lists a folder.
        std::function<bool()> browserIsLoading;
        // The transfer engine's generation: a transfer run that started meanwhile makes the
        // listed objects stale.
        std::function<quint64()> transferGeneration;
    };
    struct Options {
        // Empty: the private temporary folder.
        QString temporaryRoot;
        // The download itself, on a device worker; empty: the session's downloadTree.
        Download download;
        // How often the rows' progress is refreshed while copying.
        int progressIntervalMilliseconds = 100;
    };

    DeviceDragController(Services services, Options options, QObject* parent = nullptr);
    explicit DeviceDragController(Services services, QObject* parent = nullptr);
    // Stops a running download and deletes every copy.
    ~DeviceDragController() override;

    // --- Commands, in the order a drag runs ---
    // The drag of these objects begins: checks that it may, then starts copying them. False, with
    // the reason shown as a notice, when it may not (or, silently, while another drag copies or
    // runs). Complete copies that were never dragged are dropped first.
    bool begin(QList<MTPObject> objects);
    // The button came up or Escape was pressed before the system drag began: the download stops
    // and every copy of this drag is deleted.
    void cancel();
    // The view started the system drag with the copies.
    void dragStarted();
    // The system drag is over, dropped or not: the copies stay until the next drag ends.
    void dragEnded();

    // --- State ---
    DeviceDragPhase phase() const { return phase_; }
    // Between 0 and 1 while an item of the running drag is copied; nothing for other handles.
    std::optional<double> progress(quint32 handle) const;
    // The local copies, in the order of the dragged items, once every one is complete.
    QList<QUrl> copies() const;
    // The copies of the last finished drag, kept for its drop target (tests read them).
    QStringList keptCopies() const;

signals:
    // The phase or the progress changed.
    void changed();

private:
    struct Item {
        MTPObject object;
        // Written by the worker, read by the main thread.
        std::shared_ptr<std::atomic<quint64>> completed = std::make_shared<std::atomic<quint64>>(0);
        std::shared_ptr<std::atomic<quint64>> total = std::make_shared<std::atomic<quint64>>(0);
        bool done = false;
    };
    struct Run {
        QUuid id;
        std::shared_ptr<MTPDeviceSession> session;
        SessionLease lease;
        quint64 transferGeneration = 0;
        QList<MTPObject> objects;
        std::vector<std::shared_ptr<std::atomic<quint64>>> completed;
        std::vector<std::shared_ptr<std::atomic<quint64>>> totals;
    };

    static QCoro::Task<void> copy(QPointer<DeviceDragController> self, Run run, std::stop_token stop);
    bool isCurrent(const Run& run) const;
    void finishRun(const QUuid& id, std::vector<std::shared_ptr<ManagedTemporaryFileLease>> leases);
    void failRun(const QUuid& id, const std::exception& error);
    // The drag is over: the copies of the drag before go, this one's stay when kept.
    void endDrag(bool keepCopies);
    void refreshProgress();
    QString temporaryRoot() const;

    AppModel& model_;
    const std::function<bool()> browserIsLoading_;
    const std::function<quint64()> transferGeneration_;
    const Options options_;

    DeviceDragPhase phase_ = DeviceDragPhase::idle;
    std::optional<QUuid> runID_;
    std::optional<std::stop_source> runStop_;
    QList<Item> items_;
    std::vector<std::shared_ptr<ManagedTemporaryFileLease>> current_;
    std::vector<std::shared_ptr<ManagedTemporaryFileLease>> kept_;
    QTimer progressTimer_;
    QHash<quint32, double> shownProgress_;
};

// What the browser's list and grid call to drag device items out through the controller.
DeviceDragServices deviceDragServices(DeviceDragController& controller);

} // namespace kestrune
