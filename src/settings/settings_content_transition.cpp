/*
 * Animates the change from one settings page to another. The entering page is drawn through a
 * graphics effect that is removed at the end, while the leaving page is replaced by a picture that
 * fades over the host and then deletes itself. Both run on the same kind of animation from 0 to 1,
 * whose value `between` turns into opacity, offset and scale, and both draw through applyState. A
 * page that leaves while still entering hands its current state to the picture, so the movement
 * goes on without a jump.
 */
#include "settings/settings_content_transition.h"

#include <QPainter>

namespace kestrune {

namespace {

// Scales a picture about the top centre of `bounds`, after fading and moving it.
void applyState(QPainter& painter, const SettingsContentTransitionModifier& state, const QRectF& bounds) {
    // Multiplies the painter's opacity instead of replacing it, so a fade already in force still
    // counts.
    painter.setOpacity(painter.opacity() * state.opacity);
    painter.translate(0, state.offset);
    const QPointF anchor(bounds.center().x(), bounds.top());
    // The painter applies the latest transformation first: the anchor moves to the origin, the
    // picture is scaled there and moved back, and the offset comes last, unscaled. With bounds 600
    // wide at the origin, scale 0.992 and offset 8, the left edge lands at 2.4 and the top at 8.
    painter.translate(anchor);
    painter.scale(state.scale, state.scale);
    painter.translate(-anchor);
}

// The picture of a page that has gone, drawn in the state of the moment until the end state.
class LeavingPage : public QWidget {
public:
    LeavingPage(QWidget* host, QPixmap picture, QRect area)
        : QWidget(host)
        , picture_(std::move(picture)) {
        setObjectName(QStringLiteral("settingsLeavingPage"));
        // The picture lies on top of the host, so clicks have to pass through it to the page
        // beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(area);
    }

    void setState(const SettingsContentTransitionModifier& state) {
        state_ = state;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        applyState(painter, state_, rect());
        // Drawn into the widget's rectangle, so a picture taken at a higher device pixel ratio
        // still covers just the area it came from.
        painter.drawPixmap(rect(), picture_);
    }

private:
    QPixmap picture_;
    SettingsContentTransitionModifier state_;
};

// The curve is applied to the value itself, so receivers get eased progress: halfway in time, at
// 160 ms, the cubic curve already gives 0.875.
QVariantAnimation* makeAnimation(QObject* owner) {
    auto* animation = new QVariantAnimation(owner);
    animation->setObjectName(QLatin1String(SettingsContentTransition::animationName));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(SettingsContentTransition::milliseconds);
    animation->setEasingCurve(SettingsContentTransition::curve());
    return animation;
}

} // namespace

namespace SettingsContentTransition {

QEasingCurve curve() {
    return QEasingCurve(QEasingCurve::OutCubic);
}

SettingsContentTransitionModifier identity() {
    return {};
}

SettingsContentTransitionModifier insertion(bool reduceMotion) {
    return reduceMotion ? SettingsContentTransitionModifier{0, 0, 1}
                        : SettingsContentTransitionModifier{0, 8, 0.992};
}

SettingsContentTransitionModifier removal(bool reduceMotion) {
    return reduceMotion ? SettingsContentTransitionModifier{0, 0, 1}
                        : SettingsContentTransitionModifier{0, -3, 0.998};
}

SettingsContentTransitionModifier between(const SettingsContentTransitionModifier& from,
                                          const SettingsContentTransitionModifier& to, qreal progress) {
    // Clamped so that no progress leads past either end. From the full insertion state to
    // identity, 0.875 gives opacity 0.875, offset 1 and scale 0.999.
    const qreal t = std::clamp(progress, 0.0, 1.0);
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return {mix(from.opacity, to.opacity), mix(from.offset, to.offset), mix(from.scale, to.scale)};
}

// The page must be shown before this call. An entrance already running counts as an effect, so a
// second call returns null and leaves the first one going. The returned animation deletes itself
// when it stops, so callers should not keep the bare pointer.
QVariantAnimation* enter(QWidget* page, bool reduceMotion) {
    if (!page || page->graphicsEffect() || !page->isVisible())
        return nullptr;
    auto* effect = new SettingsContentEffect(page);
    const SettingsContentTransitionModifier from = insertion(reduceMotion);
    // The start state is set before the effect is installed, so the page is not painted once at
    // full strength.
    effect->setState(from);
    page->setGraphicsEffect(effect);
    QVariantAnimation* animation = makeAnimation(page);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect, from](const QVariant& value) {
                         effect->setState(between(from, identity(), value.toReal()));
                     });
    // A page that leaves midway drops its effect, and the entrance ends with it.
    QObject::connect(effect, &QObject::destroyed, animation, &QAbstractAnimation::stop);
    const QPointer<SettingsContentEffect> guarded(effect);
    QObject::connect(animation, &QVariantAnimation::finished, page, [page, guarded] {
        // Removes the effect only if it is still the one installed here; another effect set in the
        // meantime stays.
        if (guarded && page->graphicsEffect() == guarded)
            page->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

// `host` has to be an ancestor of the page, as mapTo requires. The returned widget belongs to the
// host and deletes itself at the end.
QWidget* leave(QWidget* page, QWidget* host, bool reduceMotion) {
    if (!page || !host || !page->isVisible())
        return nullptr;
    const QRect visible = page->visibleRegion().boundingRect();
    if (visible.isEmpty())
        return nullptr;
    // A page still entering leaves from where it stands.
    SettingsContentTransitionModifier from = identity();
    if (auto* effect = qobject_cast<SettingsContentEffect*>(page->graphicsEffect()))
        from = effect->state();
    // Deletes the effect, which also stops a running entrance; the state was copied just before.
    // With the effect still in place the picture would carry the fade, and LeavingPage would apply
    // it a second time.
    page->setGraphicsEffect(nullptr);
    const QPixmap picture = page->grab(visible);
    auto* leaving =
        new LeavingPage(host, picture, QRect(page->mapTo(host, visible.topLeft()), visible.size()));
    leaving->setState(from);
    leaving->show();
    leaving->raise();
    const SettingsContentTransitionModifier to = removal(reduceMotion);
    QVariantAnimation* animation = makeAnimation(leaving);
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, leaving,
        [leaving, from, to](const QVariant& value) { leaving->setState(between(from, to, value.toReal())); });
    QObject::connect(animation, &QVariantAnimation::finished, leaving, &QObject::deleteLater);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return leaving;
}

} // namespace SettingsContentTransition

void SettingsContentEffect::setState(const SettingsContentTransitionModifier& state) {
    if (state_ == state)
        return;
    state_ = state;
    // The offset changes the area drawn, so the bounding rectangle is renewed before the repaint.
    updateBoundingRect();
    update();
}

QRectF SettingsContentEffect::boundingRectFor(const QRectF& rect) const {
    // Covers both the resting and the moved place. The scales used here do not exceed 1 and keep
    // the top centre fixed, so they need no extra room.
    return rect.united(rect.translated(0, state_.offset));
}

void SettingsContentEffect::draw(QPainter* painter) {
    // At rest the source is drawn directly, with no detour through a pixmap.
    if (state_ == SettingsContentTransitionModifier{}) {
        drawSource(painter);
        return;
    }
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, NoPad);
    if (pixmap.isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The pixmap counts device pixels and the painter logical ones: 1264 pixels at a ratio of 2
    // are 632 wide here.
    const QRectF bounds(QPointF(origin), QSizeF(pixmap.size()) / pixmap.devicePixelRatio());
    applyState(*painter, state_, bounds);
    painter->drawPixmap(QPointF(origin), pixmap);
    painter->restore();
}

} // namespace kestrune
