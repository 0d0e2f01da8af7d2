#include "ui/sheet_room.h"

#include <QElapsedTimer>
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
        // The window manager frames and places a window shown or resized in its own time: its
        // moves soon after are its answer and are looked at too; a later move is the user's.
        if (type == QEvent::Show || type == QEvent::Resize)
            changed_.start();
        const bool answer = type == QEvent::Move && changed_.isValid() && changed_.elapsed() < answerTime;
        if ((type == QEvent::Resize || answer) && !pending_) {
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
    static constexpr qint64 answerTime = 2000;
    QPointer<QWidget> window_;
    QElapsedTimer changed_;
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
