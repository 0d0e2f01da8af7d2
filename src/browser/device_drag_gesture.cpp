#include "browser/device_drag_gesture.h"

#include <QCoreApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

namespace kestrune {

DeviceDragGesture::DeviceDragGesture(QObject* surface, DeviceDragServices services, ObjectAt objectAt,
                                     Dragged dragged)
    : QObject(surface)
    , surface_(surface)
    , services_(std::move(services))
    , objectAt_(std::move(objectAt))
    , dragged_(std::move(dragged)) {
    surface->installEventFilter(this);
    if (services_.observe)
        services_.observe(this, [this] { followDrag(); });
}

void DeviceDragGesture::setState(State state) {
    const bool watchedApplication = state_ == State::waiting;
    state_ = state;
    // While copying, a release or Escape anywhere ends the wait, whichever widget has the focus.
    if (state_ == State::waiting && !watchedApplication)
        QCoreApplication::instance()->installEventFilter(this);
    else if (state_ != State::waiting && watchedApplication)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool DeviceDragGesture::eventFilter(QObject* watched, QEvent* event) {
    // While copying, Escape ends the wait wherever the focus is, and a release anywhere does too.
    if (state_ == State::waiting && (watched != surface_ || event->type() == QEvent::KeyPress))
        return applicationEvent(event);
    if (watched == surface_)
        return surfaceEvent(event);
    return false;
}

bool DeviceDragGesture::surfaceEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !services_.begin || state_ == State::dragging)
            return false;
        if (state_ == State::waiting)
            cancelWaiting();
        const QPoint point = mouse->position().toPoint();
        const std::optional<MTPObject> object = objectAt_(point);
        // Read before the view changes the selection for this press.
        pressed_ = object ? dragged_(*object) : QList<MTPObject>();
        pressPoint_ = point;
        setState(pressed_.isEmpty() ? State::idle : State::pressed);
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (state_ == State::waiting || state_ == State::refused)
            return true;
        if (state_ != State::pressed)
            return false;
        if (!(mouse->buttons() & Qt::LeftButton)) {
            setState(State::idle);
            return false;
        }
        const int distance = (mouse->position().toPoint() - pressPoint_).manhattanLength();
        if (distance < QGuiApplication::styleHints()->startDragDistance())
            return false;
        const QList<MTPObject> objects = pressed_;
        const bool began = services_.begin(objects);
        if (onBegin)
            onBegin(objects);
        setState(began ? State::waiting : State::refused);
        if (began)
            followDrag();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && state_ != State::dragging) {
            const bool began = state_ == State::waiting || state_ == State::refused;
            if (state_ == State::waiting)
                cancelWaiting();
            setState(State::idle);
            // A list view applies the press to its selection only now, as if it had been a click;
            // the items that were dragged stay the selection.
            if (began && onBegin)
                QTimer::singleShot(0, this, [this, objects = pressed_] { onBegin(objects); });
        }
        return false;
    default:
        return false;
    }
}

bool DeviceDragGesture::applicationEvent(QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancelWaiting();
        setState(State::refused);
        return true;
    }
    // The surface's own release is handled there, where the selection is kept.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        cancelWaiting();
        setState(State::refused);
    }
    return false;
}

void DeviceDragGesture::cancelWaiting() {
    if (services_.cancel)
        services_.cancel();
}

void DeviceDragGesture::followDrag() {
    if (state_ != State::waiting)
        return;
    if (services_.copies && !services_.copies().isEmpty()) {
        // Not from inside the controller's signal: the system drag runs an event loop of its own.
        QTimer::singleShot(0, this, &DeviceDragGesture::startSystemDrag);
        return;
    }
    // Failed or cancelled elsewhere: nothing comes; the rest of this press is ignored.
    if (!services_.isCopying || !services_.isCopying())
        setState(State::refused);
}

void DeviceDragGesture::startSystemDrag() {
    // The button came up in between: the release already cancelled.
    if (state_ != State::waiting || !surface_)
        return;
    const QList<QUrl> copies = services_.copies ? services_.copies() : QList<QUrl>();
    if (copies.isEmpty())
        return;
    setState(State::dragging);
    if (services_.started)
        services_.started();
    auto* data = new QMimeData;
    data->setUrls(copies);
    const QPointer<DeviceDragGesture> self(this);
    if (services_.runDrag) {
        services_.runDrag(data, surface_);
    } else {
        auto* drag = new QDrag(surface_);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
        drag->deleteLater();
    }
    if (!self)
        return;
    setState(State::idle);
    if (services_.ended)
        services_.ended();
}

} // namespace kestrune
