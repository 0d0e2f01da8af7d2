#pragma once

#include "connection/device_session_snapshot.h"

#include <QObject>
#include <qcoro/qcorotask.h>

namespace kestrune {

class AppModel;
class DeviceSessionController;
class TransferEngine;

// Brings journalled transfers back: at start-up the journal's unfinished items become the queue;
// after each connection the requests of failed and interrupted items are rebuilt where a retry is
// provably safe. Main thread.
class JournalRestoration : public QObject {
    Q_OBJECT

public:
    JournalRestoration(AppModel& model, TransferEngine& engine, DeviceSessionController& controller,
                       QObject* parent = nullptr);
    ~JournalRestoration() override;

    // Start-up: the unresolved items of the journal become the queue.
    void restoreQueue();
    // On the leased session: rebuilds the requests it can prove safe to retry.
    QCoro::Task<void> restoreRequests(SessionLease lease);

private:
    AppModel& model_;
    TransferEngine& engine_;
    DeviceSessionController& controller_;
};

} // namespace kestrune
