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
        // The window manager's answer to a resize comes later: look once the events are handled.
        if (watched == window_ && event->type() == QEvent::Resize && window_->isVisible() && !pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                if (window_)
                    fitOnScreen(*window_);
            });
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    bool pending_ = false;
};

} // namespace

QSize sheetRoom(const QWidget* owner) {
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() - QSize(40, 80) : QSize();
}

void keepOnScreenWhenResized(QWidget& window) {
    new ScreenKeeper(window);
}

void fitOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen || !window.isVisible())
        return;
    const QRect available = screen->availableGeometry();
    const QSize frame = window.frameGeometry().size() - window.size();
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
