#include "ui/double_click_guard.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>
#include <optional>

namespace kestrune::DoubleClickGuard {

namespace {

QWidget* widgetOf(QWindow& window) {
    if (QWidget* widget = QWidget::find(window.winId()); widget && widget->windowHandle() == &window)
        return widget;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == &window)
            return top;
    return nullptr;
}

// What a press reaches and where: the widget a press at this place reaches, picked as Qt's widget
// windows pick it, and the window's widget it lies in with the place there.
struct Target {
    QObject* thing = nullptr;
    // None for a press outside an open menu and for a window without widgets.
    QWidget* top = nullptr;
    QPoint local;
};

// With a menu open, its part under the pointer; else the widget under the pointer in the window
// pressed. A press outside an open menu only closes it, so it counts as one on what lies under it.
// A window without widgets stands for itself. `local` is the place in the window pressed.
Target targetAt(QWindow& window, QPointF local, QPointF global) {
    if (QWidget* popup = QApplication::activePopupWidget()) {
        const QPoint inside = popup->mapFromGlobal(global.toPoint());
        if (popup->rect().contains(inside)) {
            QWidget* part = popup->childAt(inside);
            return {part ? part : popup, popup, inside};
        }
        if (QWidget* below = QApplication::widgetAt(global.toPoint()))
            return {below, nullptr, {}};
        return {&window, nullptr, {}};
    }
    QWidget* top = widgetOf(window);
    if (!top)
        return {&window, nullptr, {}};
    const QPoint inside = local.toPoint();
    QWidget* part = top->childAt(inside);
    return {part ? part : top, top, inside};
}

// A shown widget and where it lay in its window's widget.
struct Placed {
    QPointer<QWidget> widget;
    QRect rect;
};

QRect placeIn(const QWidget& widget, const QWidget& top) {
    return QRect(widget.mapTo(&top, QPoint(0, 0)), widget.size());
}

// Every shown widget inside `top` that reaches into `area` (in top's coordinates), `top` too.
void collectNear(QWidget& top, QWidget& widget, const QRect& area, QList<Placed>& near) {
    near.append({&widget, placeIn(widget, top)});
    for (QObject* child : widget.children()) {
        auto* part = qobject_cast<QWidget*>(child);
        if (part && !part->isWindow() && part->isVisible() && placeIn(*part, top).intersects(area))
            collectNear(top, *part, area, near);
    }
}

class Guard final : public QObject {
public:
    explicit Guard(QObject* parent)
        : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only input as the window system delivers it to a window, before Qt hands it to a widget.
        if (!watched->isWindowType() || !event->spontaneous())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            return press(*static_cast<QWindow*>(watched), *static_cast<QMouseEvent*>(event));
        case QEvent::MouseButtonDblClick:
            return held_ != Qt::NoButton && static_cast<QMouseEvent*>(event)->button() == held_;
        case QEvent::MouseMove:
            return move(*static_cast<QMouseEvent*>(event));
        case QEvent::MouseButtonRelease:
            return release(*static_cast<QMouseEvent*>(event));
        default:
            return false;
        }
    }

private:
    struct Press {
        QPointer<QObject> thing;
        Qt::MouseButton button = Qt::NoButton;
        quint64 timestamp = 0;
        QPointF global;
        // The window's widget pressed.
        QPointer<QWidget> top;
        // What was shown within the double-click distance of the press, and where.
        QList<Placed> near;
    };

    bool press(QWindow& window, const QMouseEvent& event) {
        // A click kept away whose release went astray (its window closed meanwhile) ends here.
        if (held_ == event.button())
            held_ = Qt::NoButton;
        const Target target = targetAt(window, event.position(), event.globalPosition());
        if (!isSecond(event)) {
            first_ = Press{target.thing,           event.button(), event.timestamp(),
                           event.globalPosition(), target.top,     {}};
            if (target.top) {
                const int distance = distanceFor(event);
                const QRect area(target.local - QPoint(distance, distance),
                                 target.local + QPoint(distance, distance));
                collectNear(*target.top, *target.top, area, first_->near);
            }
            return false;
        }
        const bool acts =
            (first_->thing && first_->thing == target.thing) || stoodThereAllAlong(window, event, target);
        // As in Qt, a third press starts another double-click.
        first_.reset();
        if (acts)
            return false;
        held_ = event.button();
        return true;
    }

    // A second press on another widget than the first's is a click of its own when the first
    // click changed nothing there: what took the first press still lies under its place, and the
    // widget pressed now, like everything else shown around, is where it was at the first press.
    // Else the first click closed, hid, covered, moved or replaced something, and the second press
    // would land on what came in its place.
    bool stoodThereAllAlong(QWindow& window, const QMouseEvent& event, const Target& target) const {
        const Press& first = *first_;
        if (!first.thing || !first.top || target.top != first.top)
            return false;
        const QPointF back = event.position() + (first.global - event.globalPosition());
        if (targetAt(window, back, first.global).thing != first.thing)
            return false;
        bool pressedWasThere = false;
        for (const Placed& each : first.near) {
            if (!each.widget || !each.widget->isVisible() ||
                (each.widget != first.top && !first.top->isAncestorOf(each.widget)) ||
                placeIn(*each.widget, *first.top) != each.rect)
                return false;
            pressedWasThere = pressedWasThere || each.widget == target.thing;
        }
        return pressedWasThere;
    }

    bool move(const QMouseEvent& event) {
        // As in Qt: once the pointer strays past the distance, the next press starts afresh.
        if (first_ && !withinDistance(*first_, event))
            first_.reset();
        if (held_ == Qt::NoButton)
            return false;
        if (event.buttons() & held_)
            return true;
        held_ = Qt::NoButton;
        return false;
    }

    bool release(const QMouseEvent& event) {
        if (held_ == Qt::NoButton || event.button() != held_)
            return false;
        held_ = Qt::NoButton;
        return true;
    }

    // Qt's rule for the second press of a double-click, by the events' own timestamps.
    bool isSecond(const QMouseEvent& event) const {
        if (!first_ || first_->button != event.button() || event.timestamp() < first_->timestamp)
            return false;
        const auto interval = quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        return event.timestamp() - first_->timestamp < interval && withinDistance(*first_, event);
    }

    static int distanceFor(const QMouseEvent& event) {
        const QStyleHints* hints = QGuiApplication::styleHints();
        const bool mouse =
            !event.pointingDevice() || event.pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
        return mouse ? hints->mouseDoubleClickDistance() : hints->touchDoubleTapDistance();
    }

    static bool withinDistance(const Press& first, const QMouseEvent& event) {
        const int distance = distanceFor(event);
        const QPointF offset = event.globalPosition() - first.global;
        return qAbs(offset.x()) <= distance && qAbs(offset.y()) <= distance;
    }

    std::optional<Press> first_;
    // The button whose click is being kept from the application, until its release.
    Qt::MouseButton held_ = Qt::NoButton;
};

QPointer<Guard>& installed() {
    static QPointer<Guard> guard;
    return guard;
}

} // namespace

void install() {
    if (installed() || !qApp)
        return;
    installed() = new Guard(qApp);
    qApp->installEventFilter(installed());
}

} // namespace kestrune::DoubleClickGuard
