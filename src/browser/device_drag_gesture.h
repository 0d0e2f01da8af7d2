#pragma once

#include "mtp/mtp_object.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

class QMimeData;

namespace kestrune {

// What a drag of device items out of the browser reads and calls. The composition root fills it
// from the preview's drag controller; without `begin` the views start no such drag.
struct DeviceDragServices {
    // The drag of these objects begins; false when it may not (the reason is shown elsewhere).
    std::function<bool(const QList<MTPObject>&)> begin;
    // The button came up or Escape was pressed before the copies were complete.
    std::function<void()> cancel;
    std::function<void()> started;
    // The system drag is over, dropped or not.
    std::function<void()> ended;
    // True while the items are being copied.
    std::function<bool()> isCopying;
    // The complete local copies; empty until every one is there.
    std::function<QList<QUrl>()> copies;
    // Between 0 and 1 while the object of that handle is copied.
    std::function<std::optional<double>(quint32 handle)> progress;
    // Calls back, while the context lives, whenever the drag's state or progress changed.
    std::function<void(QObject* context, std::function<void()> changed)> observe;
    // Runs the system drag of the data from the source until it ends; empty: a QDrag offering a
    // copy. Owns the data.
    std::function<void(QMimeData* data, QObject* source)> runDrag;
};

// Turns a press and a move on the list's or the grid's surface into a drag of device items. The
// items are those selected when the button went down if the pressed one was among them, else the
// pressed one alone. While they are copied the pointer's moves belong to the drag; once the copies
// are complete and the button is still held, the system drag of the copies begins. A release or
// Escape before that cancels.
class DeviceDragGesture : public QObject {
    Q_OBJECT
public:
    using ObjectAt = std::function<std::optional<MTPObject>(const QPoint& surfacePoint)>;
    using Dragged = std::function<QList<MTPObject>(const MTPObject& pressed)>;

    // Watches `surface` (the list's or the grid's viewport) for its whole life.
    DeviceDragGesture(QObject* surface, DeviceDragServices services, ObjectAt objectAt, Dragged dragged);

    // The copies are being made and the gesture waits for them.
    bool isWaiting() const { return state_ == State::waiting; }
    // A drag began (or was refused) with these objects: the screen shows them selected, then and
    // once more after the release.
    std::function<void(const QList<MTPObject>&)> onBegin;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State {
        idle,
        pressed,  // on an object, not far enough yet
        waiting,  // copying; moves are the drag's
        refused,  // the drag could not begin or ended early: moves are ignored until the release
        dragging, // the system drag runs
    };

    bool surfaceEvent(QEvent* event);
    bool applicationEvent(QEvent* event);
    void cancelWaiting();
    void followDrag();
    void startSystemDrag();
    void setState(State state);

    QPointer<QObject> surface_;
    const DeviceDragServices services_;
    const ObjectAt objectAt_;
    const Dragged dragged_;
    State state_ = State::idle;
    QPoint pressPoint_;
    QList<MTPObject> pressed_;
};

} // namespace kestrune
