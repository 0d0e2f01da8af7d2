/*
 * Turns a MotionPath, which is a pair of offsets, a fade flag, a length and a curve, into movement
 * on screen. Each motion drives a number from 0 to 1 and interpolates opacity, offset or height
 * from it. An entering widget and the content of a panel are drawn through a temporary
 * MotionEffect, while a leaving view or row is replaced by a picture of itself that deletes itself
 * at the end. A new motion on a widget first reads where the running one stands, then ends it, and
 * starts from there; that order matters because ending a motion removes the effect that holds the
 * state.
 */
#include "window/window_motion.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>

namespace kestrune {

namespace {

constexpr char enteringName[] = "enteringMotion";

// A damped spring pulled from 0 to 1, over the time the window gives it to settle.
qreal springProgress(qreal progress) {
    // At 0.36 s the formula below still gives about 1.002, so the end is set to exactly 1 and the
    // view lands without an offset left over.
    if (progress >= 1.0)
        return 1.0;
    constexpr double response = 0.28;
    constexpr double damping = 0.86;
    const double stiffness = 2.0 * std::numbers::pi / response;
    const double decay = damping * stiffness;
    const double ringing = stiffness * std::sqrt(1.0 - damping * damping);
    // Real seconds, so half way is 0.18 s. The curve assumes an animation of
    // pageSpringMilliseconds; with another duration the spring would be stretched or squeezed.
    const double seconds = progress * WindowMotion::pageSpringMilliseconds / 1000.0;
    // The solution for a spring released at rest: the sine term cancels the starting speed, so
    // motion begins smoothly. It needs damping below 1, as ringing would otherwise be zero and
    // divide by zero. Half way it gives about 0.97, and near 0.27 s it passes 1 by about 0.005, so
    // values derived from it may slightly overshoot their targets.
    return 1.0 - std::exp(-decay * seconds) *
                     (std::cos(ringing * seconds) + decay / ringing * std::sin(ringing * seconds));
}

// The value runs plainly from 0 to 1 and the listeners map it to their own ranges. The parent owns
// the animation, and the caller has to start it.
QVariantAnimation* makeAnimation(QObject* parent, const MotionPath& path) {
    auto* animation = new QVariantAnimation(parent);
    animation->setObjectName(QLatin1String(WindowMotion::animationName));
    animation->setDuration(path.milliseconds);
    animation->setEasingCurve(path.curve);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    return animation;
}

QPointF between(QPointF from, QPointF to, qreal progress) {
    return from + (to - from) * progress;
}

} // namespace

namespace WindowMotion {

QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QEasingCurve pageSpring() {
    QEasingCurve curve;
    // A custom easing function is a plain function pointer and cannot carry state, which is why
    // springProgress reads its duration from a constant.
    curve.setCustomType(springProgress);
    return curve;
}

MotionPath detailPage(bool reduceMotion) {
    // Reduced motion drops the offsets but keeps a duration, so this path still animates and is
    // not instant.
    if (reduceMotion)
        return {{}, {}, true, easeOutMilliseconds, easeOut()};
    return {QPointF(0, 6), QPointF(0, -4), true, pageSpringMilliseconds, pageSpring()};
}

MotionPath statusCard(qreal offset, bool reduceMotion) {
    if (reduceMotion)
        return {{}, {}, true, easeOutMilliseconds, easeOut()};
    return {QPointF(0, offset), QPointF(0, offset), true, easeOutMilliseconds, easeOut()};
}

MotionPath sidebar(int width, bool reduceMotion) {
    // An empty path has zero milliseconds, so isInstant() holds and the motions skip their
    // animation.
    if (reduceMotion)
        return {};
    // With a width of 240 the sidebar starts and ends at x = -240. It does not fade, so its
    // opacity stays at 1 while it slides.
    return {QPointF(-width, 0), QPointF(-width, 0), false, easeOutMilliseconds, easeOut()};
}

QEasingCurve easeIn() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    return curve;
}

MotionPath sidebarSection(bool reduceMotion) {
    if (reduceMotion)
        return {};
    return {{}, {}, true, sidebarSectionMilliseconds, easeOut()};
}

MotionPath sidebarActions(bool opening, bool reduceMotion) {
    if (reduceMotion)
        return {};
    if (opening)
        return {{}, {}, true, sidebarActionsOpeningMilliseconds, easeOut()};
    // The shift is a removal offset, which a motion reads as its end point when closing; the
    // opening path needs none.
    return {{}, QPointF(0, 8), true, sidebarActionsClosingMilliseconds, easeIn()};
}

MotionPath sidebarFavorite(bool reduceMotion) {
    if (reduceMotion)
        return {};
    return {{}, {}, true, sidebarFavoriteMilliseconds, easeOut()};
}

} // namespace WindowMotion

void MotionEffect::setState(qreal opacity, QPointF offset) {
    if (qFuzzyCompare(opacity_, opacity) && offset_ == offset)
        return;
    opacity_ = opacity;
    offset_ = offset;
    // Comes after offset_ is stored, because boundingRectFor() computes the new bounds from it.
    updateBoundingRect();
    update();
}

QRectF MotionEffect::boundingRectFor(const QRectF& rect) const {
    // Covers both the resting place and the shifted one: a 100 by 20 rect shifted down by 6 gives
    // 100 by 26.
    return rect.united(rect.translated(offset_));
}

void MotionEffect::setClipRect(const QRectF& clip) {
    if (clip_ == clip)
        return;
    clip_ = clip;
    update();
}

void MotionEffect::draw(QPainter* painter) {
    painter->save();
    // Set before the offset is applied, so the clip stands still while the picture moves under it.
    // Intersecting keeps whatever clip the painter already had.
    if (!clip_.isEmpty())
        painter->setClipRect(clip_, Qt::IntersectClip);
    // In place and opaque, the source is painted directly, with no detour through a pixmap.
    if (qFuzzyCompare(opacity_, 1.0) && offset_.isNull()) {
        drawSource(painter);
        painter->restore();
        return;
    }
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, NoPad);
    // This early return also has to restore the painter, to balance the save above.
    if (pixmap.isNull()) {
        painter->restore();
        return;
    }
    // Multiplied, not replaced, so a fade already on the painter still counts: 0.5 under 0.5 draws
    // at 0.25.
    painter->setOpacity(painter->opacity() * opacity_);
    painter->drawPixmap(QPointF(origin) + offset_, pixmap);
    painter->restore();
}

EnteringMotion::EnteringMotion(QWidget* widget, MotionEffect* effect, const MotionPath& path,
                               qreal fromOpacity, QPointF fromOffset)
    : QObject(widget)
    , widget_(widget)
    , effect_(effect)
    , animation_(makeAnimation(this, path)) {
    setObjectName(QLatin1String(enteringName));
    const bool fades = path.fades;
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this, fades, fromOpacity, fromOffset](const QVariant& value) {
                const qreal progress = value.toReal();
                // The fade covers what is left up to 1: from 0.4, half way gives 0.7.
                effect_->setState(fades ? fromOpacity + (1.0 - fromOpacity) * progress : 1.0,
                                  between(fromOffset, QPointF(), progress));
            });
    connect(animation_, &QAbstractAnimation::finished, this, &EnteringMotion::finish);
    // The effect starts out in its resting state, so the first position is set here, before the
    // animation runs, to keep the widget from being painted in place first.
    effect_->setState(fades ? fromOpacity : 1.0, fromOffset);
    animation_->start();
}

EnteringMotion* EnteringMotion::start(QWidget* widget, const MotionPath& path) {
    qreal fromOpacity = path.fades ? 0.0 : 1.0;
    QPointF fromOffset = path.insertionOffset;
    if (EnteringMotion* running = of(widget)) {
        // Turned back midway: it goes on from where it stands.
        fromOpacity = running->effect_->opacity();
        fromOffset = running->effect_->offset();
        // Called after opacity and offset are read, since it removes the effect. It also has to
        // come before the check below, which would otherwise find the running motion's own effect
        // and refuse to start. An instant path therefore still puts an entering widget in place.
        running->finish();
    }
    if (path.isInstant() || widget->graphicsEffect())
        return nullptr;
    auto* effect = new MotionEffect(widget);
    widget->setGraphicsEffect(effect);
    return new EnteringMotion(widget, effect, path, fromOpacity, fromOffset);
}

EnteringMotion* EnteringMotion::of(const QWidget* widget) {
    // Found by name among direct children, so a motion on a nested widget is not mistaken for this
    // one's.
    return widget
               ? widget->findChild<EnteringMotion*>(QLatin1String(enteringName), Qt::FindDirectChildrenOnly)
               : nullptr;
}

void EnteringMotion::finish() {
    // An empty name marks a motion already finished, which makes a second call harmless.
    if (objectName().isEmpty())
        return;
    // Renamed first: a finished motion is no longer the widget's, even before it is deleted.
    setObjectName(QString());
    // Cut off before the effect is removed, because the value handler writes through effect_,
    // which is deleted with its removal.
    animation_->disconnect(this);
    animation_->stop();
    // An effect that someone else has put on the widget since is left alone.
    if (widget_ && widget_->graphicsEffect() == effect_)
        widget_->setGraphicsEffect(nullptr);
    // Deferred because this can run from the animation's own finished signal, and the animation is
    // a child of this object.
    deleteLater();
}

RevealPanel::RevealPanel(QWidget* content, Anchor anchor, bool open, QWidget* parent)
    : QWidget(parent)
    , content_(content)
    , anchor_(anchor)
    , open_(open)
    , openness_(open ? 1.0 : 0.0) {
    content_->setParent(this);
    // Changing a widget's parent hides it, so it is shown again; from here on the panel's own
    // visibility decides.
    content_->show();
    // Rows that come or go change the content's own layout; a hidden panel hears of it from the
    // content only, so it listens there too.
    content_->installEventFilter(this);
    // Fixed makes a layout follow the height of sizeHint() exactly, which is how openness turns
    // into room.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setVisible(open);
}

int RevealPanel::contentHeight() const {
    // Before the first layout there is no width to measure against, so the plain size hint serves.
    if (content_->hasHeightForWidth() && width() > 0)
        return content_->heightForWidth(width());
    return content_->sizeHint().height();
}

QSize RevealPanel::sizeHint() const {
    // Content 200 high at openness 0.25 asks for 50.
    return {content_->sizeHint().width(), qRound(openness_ * contentHeight())};
}

QSize RevealPanel::minimumSizeHint() const {
    // The minimum height equals the hinted one, so a tight layout cannot squeeze the panel below
    // its current step.
    return {content_->minimumSizeHint().width(), sizeHint().height()};
}

bool RevealPanel::hasHeightForWidth() const {
    return content_->hasHeightForWidth();
}

int RevealPanel::heightForWidth(int width) const {
    if (!content_->hasHeightForWidth())
        return sizeHint().height();
    // Uses the width being asked about, which may differ from the panel's current one.
    return qRound(openness_ * content_->heightForWidth(width));
}

void RevealPanel::setOpen(bool open, const MotionPath& path) {
    if (open == open_)
        return;
    open_ = open;
    // Copies of the current state, because apply() overwrites the members at each step.
    const qreal fromOpenness = openness_;
    qreal fromOpacity = opacity_;
    QPointF fromOffset = offset_;
    if (animation_) {
        // The replaced animation must not report again: its finished handler would settle the
        // panel in the middle of the new motion.
        animation_->disconnect(this);
        animation_->stop();
        animation_->deleteLater();
    } else if (open) {
        // From rest, closed: the content starts where the path brings it in.
        fromOpacity = path.fades ? 0.0 : 1.0;
        fromOffset = path.insertionOffset;
    }
    const qreal toOpenness = open ? 1.0 : 0.0;
    const qreal toOpacity = open || !path.fades ? 1.0 : 0.0;
    const QPointF toOffset = open ? QPointF() : path.removalOffset;
    // Content on its way out is only a picture of itself.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents, !open);
    // Also the way an instant path ends a running motion: settle() clears animation_ and takes the
    // effect off.
    if (path.isInstant()) {
        apply(toOpenness, 1.0, QPointF());
        settle();
        return;
    }
    show();
    // Turned back midway, the content still carries its effect, and that one is used further.
    if (!effect_) {
        effect_ = new MotionEffect(content_);
        content_->setGraphicsEffect(effect_);
    }
    apply(fromOpenness, fromOpacity, fromOffset);
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(QLatin1String(WindowMotion::animationName));
    animation->setDuration(path.milliseconds);
    animation->setEasingCurve(path.curve);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, fromOpenness, toOpenness, fromOpacity, toOpacity, fromOffset,
             toOffset](const QVariant& value) {
                const qreal progress = value.toReal();
                // Turned back at openness 0.6 towards 0, half way gives 0.3. The full duration is
                // used however short the remaining distance is.
                apply(fromOpenness + (toOpenness - fromOpenness) * progress,
                      fromOpacity + (toOpacity - fromOpacity) * progress,
                      between(fromOffset, toOffset, progress));
            });
    connect(animation, &QAbstractAnimation::finished, this, [this, animation] {
        animation->deleteLater();
        // Both ends rest at opacity 1 and no offset, even closed, so the next close from rest
        // starts from a plain picture. This runs before settle(), which drops the effect.
        apply(open_ ? 1.0 : 0.0, 1.0, QPointF());
        settle();
    });
    animation_ = animation;
    animation->start();
}

void RevealPanel::apply(qreal openness, qreal opacity, QPointF offset) {
    // Compared before the member is overwritten, so a step that changes just opacity or offset
    // emits no signal.
    const bool opennessMoved = !qFuzzyCompare(openness_, openness);
    openness_ = openness;
    opacity_ = opacity;
    offset_ = offset;
    if (effect_)
        effect_->setState(opacity, offset);
    // The layout will ask sizeHint(), which reads openness_, so the new value has to be stored by
    // now.
    updateGeometry();
    place();
    if (opennessMoved)
        emit opennessChanged(openness_);
}

// At rest: drawn plainly, and out of the layout when closed.
void RevealPanel::settle() {
    animation_ = nullptr;
    // Removing the effect deletes it, so the pointer is cleared right after and place() stops
    // using it.
    if (effect_ && content_->graphicsEffect() == effect_)
        content_->setGraphicsEffect(nullptr);
    effect_ = nullptr;
    setVisible(open_);
}

void RevealPanel::place() {
    const int height = contentHeight();
    // The content keeps its full height and is moved instead of squeezed. With 200 of content in a
    // panel 50 high, a bottom anchor gives top = -150, so its last 50 show.
    const int top = anchor_ == Anchor::top ? 0 : this->height() - height;
    content_->setGeometry(0, top, width(), height);
    // The panel's visible area in the content's coordinates: in that example it starts at y = 150
    // and is 50 high.
    if (effect_)
        effect_->setClipRect(QRectF(0, -top, width(), this->height()));
}

bool RevealPanel::event(QEvent* event) {
    // The content asks for other room (rows came or went), or the panel is shown with content that
    // changed while it was hidden: follow it.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

bool RevealPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        const bool handled = QWidget::eventFilter(watched, event);
        // After the content's layout has taken the request, its size hint is the new one.
        QMetaObject::invokeMethod(
            this,
            [this] {
                updateGeometry();
                place();
            },
            Qt::QueuedConnection);
        return handled;
    }
    return QWidget::eventFilter(watched, event);
}

void RevealPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Content whose height follows its width needs another height at the new width.
    if (content_->hasHeightForWidth() && event->oldSize().width() != width())
        updateGeometry();
    place();
}

LeavingSnapshot::LeavingSnapshot(QWidget* host, QPixmap picture, QPoint origin, const MotionPath& path,
                                 qreal fromOpacity, QPointF fromOffset)
    : QWidget(host)
    , picture_(std::move(picture))
    , origin_(origin)
    , opacity_(fromOpacity)
    , offset_(fromOffset)
    , animation_(makeAnimation(this, path)) {
    setObjectName(QStringLiteral("leavingSnapshot"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    const bool fades = path.fades;
    // Copied, because the handler outlives the path it was passed.
    const QPointF toOffset = path.removalOffset;
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this, fades, fromOpacity, fromOffset, toOffset](const QVariant& value) {
                const qreal progress = value.toReal();
                // Fades from wherever the view stood: from 0.8, a quarter of the way gives 0.6.
                opacity_ = fades ? fromOpacity * (1.0 - progress) : fromOpacity;
                offset_ = between(fromOffset, toOffset, progress);
                update();
            });
    connect(animation_, &QAbstractAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
}

LeavingSnapshot* LeavingSnapshot::start(QWidget* view, QWidget* host, const MotionPath& path) {
    qreal fromOpacity = 1.0;
    QPointF fromOffset;
    if (EnteringMotion* running = EnteringMotion::of(view)) {
        fromOpacity = running->effect()->opacity();
        fromOffset = running->effect()->offset();
        // Removes the entering effect, so the picture is taken plain and its shift and fade are
        // added once, in paintEvent().
        running->finish();
    }
    // The host has to be an ancestor of the view, because mapTo() below needs one.
    if (path.isInstant() || !view->isVisible() || view->size().isEmpty() || !host->isAncestorOf(view))
        return nullptr;
    // Drawn without the window's background, which stays where it is.
    const qreal ratio = view->devicePixelRatioF();
    // Made in device pixels: 200 by 40 at ratio 2 is 400 by 80, and the ratio set next lets it
    // draw at 200 by 40 again.
    QPixmap picture(view->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    view->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);

    const QRect where(view->mapTo(host, QPoint(0, 0)), view->size());
    // The snapshot must cover the whole way, as a widget cannot paint outside itself. A view at y
    // = 50, 20 high, standing 6 lower and leaving 4 upwards, needs y = 46 to 76; the picture's
    // origin inside it is then y = 4.
    const QRect reach = where.united(where.translated(fromOffset.toPoint()))
                            .united(where.translated(path.removalOffset.toPoint()));
    auto* snapshot = new LeavingSnapshot(host, std::move(picture), where.topLeft() - reach.topLeft(), path,
                                         fromOpacity, fromOffset);
    snapshot->setGeometry(reach);
    snapshot->show();
    snapshot->raise();
    snapshot->animation_->start();
    return snapshot;
}

void LeavingSnapshot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawPixmap(QPointF(origin_) + offset_, picture_);
}

// fullHeight_ is read from the member picture_, not from the parameter that was moved away, so
// picture_ has to stay declared before it.
CollapsingSnapshot::CollapsingSnapshot(QWidget* parent, QPixmap picture, QPoint origin,
                                       const MotionPath& path)
    : QWidget(parent)
    , picture_(std::move(picture))
    , origin_(origin)
    , fullHeight_(qRound(picture_.deviceIndependentSize().height()))
    , animation_(makeAnimation(this, path)) {
    setObjectName(QStringLiteral("collapsingSnapshot"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const bool fades = path.fades;
    connect(animation_, &QVariantAnimation::valueChanged, this, [this, fades](const QVariant& value) {
        const qreal progress = value.toReal();
        // A row 40 high asks for 30 after a quarter of the way; updateGeometry() makes the
        // parent's layout fetch that new height.
        openness_ = 1.0 - progress;
        opacity_ = fades ? 1.0 - progress : 1.0;
        updateGeometry();
        update();
    });
    // Hidden, it gives back even the spacing its layout kept around it.
    connect(animation_, &QAbstractAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
}

CollapsingSnapshot* CollapsingSnapshot::start(QWidget* row, const MotionPath& path) {
    QPoint origin = row->pos();
    if (EnteringMotion* running = EnteringMotion::of(row)) {
        // The row's position is subtracted again when the snapshot is made, so what remains is the
        // shift of a moving row, or zero for one at rest.
        origin += running->effect()->offset().toPoint();
        running->finish();
    }
    if (path.isInstant() || !row->isVisible() || row->size().isEmpty() || !row->parentWidget())
        return nullptr;
    const qreal ratio = row->devicePixelRatioF();
    QPixmap picture(row->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    row->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* snapshot =
        new CollapsingSnapshot(row->parentWidget(), std::move(picture), origin - row->pos(), path);
    snapshot->setGeometry(row->geometry());
    snapshot->show();
    snapshot->animation_->start();
    return snapshot;
}

QSize CollapsingSnapshot::sizeHint() const {
    return {qRound(picture_.deviceIndependentSize().width()), qRound(openness_ * fullHeight_)};
}

QSize CollapsingSnapshot::minimumSizeHint() const {
    // No minimum width, so the picture of a removed row cannot keep the list from narrowing.
    return {0, sizeHint().height()};
}

void CollapsingSnapshot::paintEvent(QPaintEvent*) {
    // Held at its top edge: the room closes over the picture from below.
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawPixmap(QPointF(origin_), picture_);
}

} // namespace kestrune
