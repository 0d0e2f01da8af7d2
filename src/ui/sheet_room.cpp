#include "ui/sheet_room.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace kestrune {

namespace {

class ScreenKeeper : public QObject {
public:
    explicit ScreenKeeper(QWidget& window)
        : QObject(&window)
        , window_(&window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || !window_->isVisible())
            return false;
        const QEvent::Type type = event->type();
        // The window manager frames and places a window shown or resized in its own time, however
        // loaded the machine: its moves are its answer until one leaves the frame, known by then,
        // on the screen. A move after that is the user's, unless the frame came or changed with
        // it (a window framed late, or framed again): that is the window manager's again.
        const bool reframed =
            (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate) &&
            frameOf(*window_) != fittedFrame_;
        if (type == QEvent::Show || type == QEvent::Resize || reframed)
            answering_ = true;
        // Activated once framed: the frame, if it was not known at the last fit, is known now.
        const bool answered = (type == QEvent::Move || type == QEvent::WindowActivate) && answering_;
        if ((type == QEvent::Resize || answered) && !pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                if (!window_)
                    return;
                fitOnScreen(*window_);
                fittedFrame_ = frameOf(*window_);
                if (moved_ && frameKnown(*window_) && onScreen(*window_))
                    answering_ = false;
                moved_ = false;
            });
        }
        if (type == QEvent::Move)
            moved_ = true;
        return false;
    }

private:
    static bool onScreen(const QWidget& window) {
        const QScreen* screen = window.screen();
        return screen && screen->availableGeometry().contains(window.frameGeometry());
    }
    // What the window manager's frame adds; nothing while the window is not framed yet.
    static QSize frameOf(const QWidget& window) { return window.frameGeometry().size() - window.size(); }
    static bool frameKnown(const QWidget& window) {
        return frameOf(window).height() > 0 || window.windowFlags().testFlag(Qt::FramelessWindowHint);
    }

    QPointer<QWidget> window_;
    bool answering_ = false;
    // A move came since the last fit: the window manager has placed the window at least once.
    bool moved_ = false;
    bool pending_ = false;
    // The frame as it was at the last fit.
    QSize fittedFrame_;
};

} // namespace

QSize sheetRoom(const QWidget* owner) {
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() - QSize(40, 80) : QSize();
}

void keepOnScreenWhenResized(QWidget& window) {
    new ScreenKeeper(window);
}

QSize frameAround(const QWidget& window) {
    const QSize frame = window.isVisible() ? window.frameGeometry().size() - window.size() : QSize();
    if (frame.height() > 0 || window.windowFlags().testFlag(Qt::FramelessWindowHint))
        return frame;
    return {frame.width(), 40};
}

void fitOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen || !window.isVisible())
        return;
    const QRect available = screen->availableGeometry();
    const QSize frame = frameAround(window);
    const QSize room = (available.size() - frame).expandedTo(window.minimumSize());
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room));
    // Top-level positions are the frame's.
    const int left = std::max(available.left(),
                              std::min(window.x(), available.right() + 1 - frame.width() - window.width()));
    const int top = std::max(available.top(),
                             std::min(window.y(), available.bottom() + 1 - frame.height() - window.height()));
    if (left != window.x() || top != window.y())
        window.move(left, top);
}

} // namespace kestrune
