/*
 * Draws an arrow over a tray and plays a short push followed by a spring when the widget is shown,
 * unless motion is reduced. play() builds a sequential group that animates arrowOffset and
 * trayScale, and paintEvent draws from the two matching members, whose setters request a repaint.
 * motion_ holds the current group and pendingStart_ covers the gap before it runs. play() begins
 * with stop(), so one group at most is current, and stop() leaves the symbol in a defined pose.
 */
#include "window/transfer_motion_symbol_view.h"

#include "ui/symbol_icons.h"
#include "ui/view_environment.h"
#include "window/transfer_panel_rules.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>

namespace kestrune {

namespace {

// No start value is set, so Qt takes the property's current value when the step begins; this lets
// the spring continue from where the push ended. The animation has no parent until a group adopts
// it through addAnimation.
QPropertyAnimation* step(QObject* target, const char* property, double to, int milliseconds,
                         const QEasingCurve& curve) {
    auto* animation = new QPropertyAnimation(target, property);
    animation->setEndValue(to);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(curve);
    return animation;
}

// A spring of 0.72 damping overshoots a little before it settles.
QEasingCurve springCurve() {
    QEasingCurve curve(QEasingCurve::OutBack);
    curve.setOvershoot(0.9);
    return curve;
}

} // namespace

TransferMotionSymbol::TransferMotionSymbol(MTPTransferProgress::Direction direction, QWidget* parent)
    : QWidget(parent)
    , direction_(direction)
    , arrowOffset_(TransferMotionRules::rest.arrowOffset)
    , trayScale_(TransferMotionRules::rest.trayScale) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

void TransferMotionSymbol::setArrowOffset(double offset) {
    arrowOffset_ = offset;
    update();
}

void TransferMotionSymbol::setTrayScale(double scale) {
    trayScale_ = scale;
    update();
}

bool TransferMotionSymbol::reduceMotion() const {
    // Tests whether a value was set, not what it is: a stored false still overrides the
    // environment.
    if (reduceMotion_)
        return *reduceMotion_;
    return ViewEnvironment::motionReduced();
}

// Turning reduction on ends a running motion at once; turning it off starts nothing until the next
// play().
void TransferMotionSymbol::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    if (reduce)
        stop();
}

bool TransferMotionSymbol::isPlaying() const {
    // The group is not yet Running while its start is queued, so the pending flag counts as
    // playing too.
    return pendingStart_ || (motion_ && motion_->state() == QAbstractAnimation::Running);
}

// Relies on play() adding the push first, at index 0. A queued start counts as the push.
bool TransferMotionSymbol::isInPush() const {
    return pendingStart_ || (motion_ && motion_->state() == QAbstractAnimation::Running &&
                             motion_->currentAnimation() == motion_->animationAt(0));
}

void TransferMotionSymbol::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    play();
}

void TransferMotionSymbol::hideEvent(QHideEvent* event) {
    stop();
    QWidget::hideEvent(event);
}

void TransferMotionSymbol::play() {
    stop();
    // Returning here leaves the pose as it stands: rest on a first show, or whatever an earlier
    // run ended on.
    if (reduceMotion())
        return;
    const TransferMotionRules::Frame start = TransferMotionRules::pushStart(direction_);
    const TransferMotionRules::Frame pushed = TransferMotionRules::pushEnd(direction_);
    const TransferMotionRules::Frame settled = TransferMotionRules::settled(direction_);
    // The push has no start values of its own, so its starting pose must be in place before the
    // group runs.
    setArrowOffset(start.arrowOffset);
    setTrayScale(start.trayScale);

    motion_ = new QSequentialAnimationGroup(this);
    auto* push = new QParallelAnimationGroup(motion_);
    push->addAnimation(step(this, "arrowOffset", pushed.arrowOffset, TransferMotionRules::pushMilliseconds,
                            QEasingCurve::InQuad));
    push->addAnimation(step(this, "trayScale", pushed.trayScale, TransferMotionRules::pushMilliseconds,
                            QEasingCurve::InQuad));
    auto* spring = new QParallelAnimationGroup(motion_);
    spring->addAnimation(step(this, "arrowOffset", settled.arrowOffset,
                              TransferMotionRules::springMilliseconds, springCurve()));
    spring->addAnimation(
        step(this, "trayScale", settled.trayScale, TransferMotionRules::springMilliseconds, springCurve()));
    motion_->addAnimation(push);
    motion_->addAnimation(spring);

    // One turn of the event loop first, so that the start position is drawn before it moves.
    pendingStart_ = true;
    // A stop before that turn drops this group (it is deleted later), so the call checks it is
    // still the one to play.
    QSequentialAnimationGroup* group = motion_;
    // The group is also the timer's context object, so the call is dropped once the group is gone,
    // including when this widget, its parent, is destroyed.
    QTimer::singleShot(0, group, [this, group] {
        if (motion_ != group)
            return;
        pendingStart_ = false;
        group->start();
    });
}

void TransferMotionSymbol::stop() {
    if (!motion_)
        return;
    // Both answers depend on pendingStart_ and motion_, so they are taken before either is
    // cleared. A group that has already finished gives false for both, and the pose is left alone.
    const bool interruptedPush = isInPush();
    const bool playing = isPlaying();
    pendingStart_ = false;
    motion_->stop();
    motion_->deleteLater();
    // Clearing the pointer is what makes a start still in the queue see that its group was
    // dropped.
    motion_ = nullptr;
    // A push that was cut short, or never started, goes back to rest.
    if (interruptedPush) {
        setArrowOffset(TransferMotionRules::rest.arrowOffset);
        setTrayScale(TransferMotionRules::rest.trayScale);
    } else if (playing) {
        // The spring had begun: it ends where it was going.
        const TransferMotionRules::Frame settled = TransferMotionRules::settled(direction_);
        setArrowOffset(settled.arrowOffset);
        setTrayScale(settled.trayScale);
    }
}

void TransferMotionSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor colour = palette().color(foregroundRole());
    const qreal ratio = devicePixelRatioF();
    const QPixmap tray =
        SymbolIcons::tinted(QString::fromLatin1(TransferMotionRules::traySymbol), 16, colour, ratio);
    const QPixmap arrow = SymbolIcons::tinted(TransferMotionRules::arrowSymbol(direction_), 9, colour, ratio);
    const QRectF frame(0, 0, side, side);
    // The tray squashes down onto its base.
    const QRectF trayRect(frame.center().x() - 8, frame.bottom() - 16 * trayScale_ - 1, 16, 16 * trayScale_);
    painter.drawPixmap(trayRect, tray, QRectF(tray.rect()));
    // At offset 0 the arrow's middle sits 2 above the centre (-6.5 + 4.5); a positive offset moves
    // it down towards the tray.
    const QRectF arrowRect(frame.center().x() - 4.5, frame.center().y() - 6.5 + arrowOffset_, 9, 9);
    painter.drawPixmap(arrowRect, arrow, QRectF(arrow.rect()));
}

} // namespace kestrune
