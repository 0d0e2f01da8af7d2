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

// What a press at this place reaches, picked as Qt's widget windows pick it: with a menu open,
// its part under the pointer; else the widget under the pointer in the window pressed. A press
// outside an open menu only closes it, so it counts as one on what lies under it. A window without
// widgets stands for itself.
QObject* pressedThing(QWindow& window, const QMouseEvent& event) {
    if (QWidget* popup = QApplication::activePopupWidget()) {
        const QPoint global = event.globalPosition().toPoint();
        const QPoint inside = popup->mapFromGlobal(global);
        if (popup->rect().contains(inside)) {
            QWidget* part = popup->childAt(inside);
            return part ? part : popup;
        }
        if (QWidget* below = QApplication::widgetAt(global))
            return below;
        return &window;
    }
    QWidget* top = widgetOf(window);
    if (!top)
        return &window;
    QWidget* part = top->childAt(event.position().toPoint());
    return part ? part : top;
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
    };

    bool press(QWindow& window, const QMouseEvent& event) {
        // A click kept away whose release went astray (its window closed meanwhile) ends here.
        if (held_ == event.button())
            held_ = Qt::NoButton;
        QObject* thing = pressedThing(window, event);
        if (!isSecond(event)) {
            first_ = Press{thing, event.button(), event.timestamp(), event.globalPosition()};
            return false;
        }
        const bool sameThing = first_->thing && first_->thing == thing;
        // As in Qt, a third press starts another double-click.
        first_.reset();
        if (sameThing)
            return false;
        held_ = event.button();
        return true;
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

    static bool withinDistance(const Press& first, const QMouseEvent& event) {
        const QStyleHints* hints = QGuiApplication::styleHints();
        const bool mouse =
            !event.pointingDevice() || event.pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
        const int distance = mouse ? hints->mouseDoubleClickDistance() : hints->touchDoubleTapDistance();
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
