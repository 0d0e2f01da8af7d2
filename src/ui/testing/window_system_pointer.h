#pragma once

// The mouse as a window system drives it, for tests of what a click does to what lies under the
// pointer afterwards. Test-only.

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace kestrune::testing {

// Each press goes to the window under the pointer at that moment (to the open menu while one is
// open, as its grab takes the pointer), and the moves and the release of a held button to the
// window that took its press, as on X11. Under X the server says which window lies on top there;
// elsewhere the topmost shown window there does (a dialog over the window it belongs to). Events
// go through Qt's window-system entry with timestamps of the pointer's own clock: two clicks make
// a double-click by Qt's rules however long the machine takes between them, and QTest's clicks
// after this pointer never pair with its own.
class WindowSystemPointer {
public:
    // The clock step from a press to its release, and from a release to the next press.
    static constexpr int pressMilliseconds = 60;
    static constexpr int betweenClicksMilliseconds = 120;

    WindowSystemPointer()
        : now_(QTest::lastMouseTimestamp + 10 * QTest::mouseDoubleClickInterval) {}
    ~WindowSystemPointer() { QTest::lastMouseTimestamp = now_ + 10 * QTest::mouseDoubleClickInterval; }
    WindowSystemPointer(const WindowSystemPointer&) = delete;
    WindowSystemPointer& operator=(const WindowSystemPointer&) = delete;

    // The window a press at `global` reaches; none over no window of the application.
    static QWindow* windowAt(QPoint global) {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup->windowHandle();
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            return QGuiApplication::topLevelAt(global);
        QWidget* top = nullptr;
        int topDepth = -1;
        for (QWidget* each : QApplication::topLevelWidgets()) {
            if (!each->isVisible() || !each->windowHandle() || !each->geometry().contains(global))
                continue;
            // A dialog stands over the window it belongs to; the active one over its peers.
            int depth = 0;
            for (const QWidget* above = each->parentWidget(); above; above = above->parentWidget())
                ++depth;
            if (depth > topDepth || (depth == topDepth && each == QApplication::activeWindow())) {
                top = each;
                topDepth = depth;
            }
        }
        return top ? top->windowHandle() : nullptr;
    }

    // What a press at `global` reaches, as Qt hands it on: the widget under the pointer in the
    // window there. For a failure's message.
    static QString describeAt(QPoint global) {
        QWindow* window = windowAt(global);
        if (!window)
            return QStringLiteral("no window");
        QWidget* top = nullptr;
        for (QWidget* each : QApplication::topLevelWidgets())
            if (each->windowHandle() == window)
                top = each;
        if (!top)
            return window->objectName();
        QWidget* widget = top->childAt(top->mapFromGlobal(global));
        if (!widget)
            widget = top;
        return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
               widget->objectName();
    }

    void press(QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        QWindow* window = buttons_ != Qt::NoButton && grab_ ? grab_.data() : windowAt(global);
        buttons_ |= button;
        grab_ = window;
        send(window, global, button, QEvent::MouseButtonPress);
        now_ += pressMilliseconds;
    }
    void release(QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        QWindow* window = grab_ ? grab_.data() : windowAt(global);
        buttons_ &= ~Qt::MouseButtons(button);
        if (buttons_ == Qt::NoButton)
            grab_ = nullptr;
        send(window, global, button, QEvent::MouseButtonRelease);
        now_ += betweenClicksMilliseconds;
    }
    void click(QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        press(global, button);
        release(global, button);
    }
    void moveTo(QPoint global) {
        send(buttons_ != Qt::NoButton && grab_ ? grab_.data() : windowAt(global), global, Qt::NoButton,
             QEvent::MouseMove);
        now_ += 10;
    }
    // Time passes on the pointer's clock: past the double-click interval, the next press starts
    // another click.
    void pause(int milliseconds) { now_ += milliseconds; }

private:
    void send(QWindow* window, QPoint global, Qt::MouseButton button, QEvent::Type type) {
        if (!window)
            return;
        qt_handleMouseEvent(window, window->mapFromGlobal(QPointF(global)), QPointF(global), buttons_, button,
                            type, Qt::NoModifier, int(now_));
        QCoreApplication::processEvents();
    }

    qint64 now_;
    Qt::MouseButtons buttons_;
    QPointer<QWindow> grab_;
};

} // namespace kestrune::testing
