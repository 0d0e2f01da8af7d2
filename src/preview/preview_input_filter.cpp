#include "preview/preview_input_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWidget>

namespace kestrune {

using PreviewSheetRules::KeyAction;

PreviewInputFilter::PreviewInputFilter(QWidget* window, Actions actions)
    : QObject(window)
    , window_(window)
    , actions_(std::move(actions)) {
    qApp->installEventFilter(this);
}

PreviewInputFilter::~PreviewInputFilter() {
    qApp->removeEventFilter(this);
}

void PreviewInputFilter::setActions(Actions actions) {
    actions_ = std::move(actions);
}

bool PreviewInputFilter::inWindow(QObject* watched) const {
    const auto* widget = qobject_cast<QWidget*>(watched);
    return window_ && widget && widget->window() == window_;
}

bool PreviewInputFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
        if (!inWindow(watched))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const KeyAction action =
            PreviewSheetRules::keyAction(key->key(), key->modifiers(), actions_.controls());
        if (action == KeyAction::passOn)
            return false;
        // Claiming the override keeps widgets' own shortcuts (a text view's Space) out of the way;
        // the press that follows acts.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (action == KeyAction::close)
            actions_.dismiss();
        else if (action == KeyAction::previous)
            actions_.navigate(-1);
        else if (action == KeyAction::next)
            actions_.navigate(1);
        return true;
    }
    case QEvent::NativeGesture: {
        if (!inWindow(watched))
            return false;
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::SwipeNativeGesture || gesture->modifiers().toInt() != 0)
            return false;
        const std::optional<int> step =
            PreviewSheetRules::swipeStep(gesture->delta().x(), gesture->delta().y());
        if (!step)
            return false;
        if (!actions_.controls().isSaving)
            actions_.navigate(*step);
        return true;
    }
    case QEvent::Wheel: {
        if (!inWindow(watched))
            return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Only a touchpad reports pixels; a mouse wheel scrolls as usual.
        if (wheel->pixelDelta().isNull() || wheel->modifiers().toInt() != 0)
            return false;
        // Without scroll phases (most X11 touchpads) a pause ends a gesture.
        const bool pause = wheel->timestamp() - lastWheel_ > gesturePauseMs;
        lastWheel_ = wheel->timestamp();
        if (wheel->phase() == Qt::ScrollBegin || (wheel->phase() == Qt::NoScrollPhase && pause))
            wheel_.begin();
        const std::optional<int> step = wheel_.feed(wheel->pixelDelta().x(), wheel->pixelDelta().y());
        if (!step)
            return false;
        if (!actions_.controls().isSaving)
            actions_.navigate(*step);
        return true;
    }
    default:
        return false;
    }
}

} // namespace kestrune
