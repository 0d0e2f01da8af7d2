#include "ui/pointer_hold.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <optional>

namespace kestrune::PointerHold {

namespace {

class Watcher : public QObject {
public:
    Watcher(QAbstractScrollArea& list, QWidget& surface)
        : QObject(&list)
        , list_(&list)
        , surface_(&surface) {
        setObjectName(QStringLiteral("pointerHold"));
        list.installEventFilter(this);
        if (&surface != &list)
            surface.installEventFilter(this);
    }

    bool allows(const QRect& rect) const { return !pressed_ || !rect.contains(*pressed_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (watched == surface_) {
                const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
                pressed_ = surface_->mapTo(list_->viewport(), point);
                holdItemViewScroll();
            }
            break;
        case QEvent::MouseMove:
            // Past the drag distance the pointer means to go somewhere: an item view may follow
            // it to the edge again.
            if (watched == surface_ && pressed_ &&
                (surface_->mapTo(list_->viewport(), static_cast<QMouseEvent*>(event)->position().toPoint()) -
                 *pressed_)
                        .manhattanLength() >= QGuiApplication::styleHints()->startDragDistance())
                releaseItemViewScroll();
            break;
        case QEvent::MouseButtonRelease:
        case QEvent::FocusOut:
            releaseItemViewScroll();
            break;
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::Hide:
            pressed_.reset();
            releaseItemViewScroll();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Qt's item views scroll to the pressed row once the double-click interval is over, and to the
    // row under a held button near an edge at once; both move the row from under the pointer.
    void holdItemViewScroll() {
        auto* view = qobject_cast<QAbstractItemView*>(list_.data());
        if (!view || !view->hasAutoScroll())
            return;
        view->setAutoScroll(false);
        heldAutoScroll_ = true;
    }

    void releaseItemViewScroll() {
        if (!heldAutoScroll_)
            return;
        heldAutoScroll_ = false;
        if (auto* view = qobject_cast<QAbstractItemView*>(list_.data()))
            view->setAutoScroll(true);
    }

    QPointer<QAbstractScrollArea> list_;
    QPointer<QWidget> surface_;
    // Where the last press went down, in viewport coordinates, until a key or the wheel.
    std::optional<QPoint> pressed_;
    bool heldAutoScroll_ = false;
};

Watcher* watcherOf(const QAbstractScrollArea& list) {
    return list.findChild<Watcher*>(QStringLiteral("pointerHold"), Qt::FindDirectChildrenOnly);
}

} // namespace

void install(QAbstractScrollArea& list, QWidget* surface) {
    if (watcherOf(list))
        return;
    new Watcher(list, surface ? *surface : *list.viewport());
}

bool allowsReveal(const QAbstractScrollArea& list, const QRect& rect) {
    const Watcher* watcher = watcherOf(list);
    return !watcher || watcher->allows(rect);
}

} // namespace kestrune::PointerHold
