/*
 * Turns press and release signals into a progress value between 0 and 1 and paints buttons from
 * it. A signal reaches pressChanged, which either jumps or starts the animation; each step stores
 * the progress and asks for a repaint. The paint event then blends the two effects the subclass
 * gives, applies opacity and scale to the painter and hands only the background opacity on to
 * paintButton. The focus ring comes last, over the finished face.
 */
#include "ui/button_styles.h"

#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>

namespace kestrune {

namespace {

constexpr qreal pressedOpacity = 0.82;
constexpr qreal pressedScale = 0.96;
constexpr int symbolSpacing = 6;

qreal between(qreal from, qreal to, qreal progress) {
    return from + (to - from) * progress;
}

} // namespace

PressEffect PressableButtonStyle::effect(bool pressed, bool reduceMotion) {
    if (!pressed)
        return {};
    // Reduced motion drops only the shrinking; the dimming stays, so a press remains visible.
    return {pressedOpacity, reduceMotion ? 1.0 : pressedScale, 1};
}

PressEffect PrimaryButtonStyle::effect(bool pressed, bool reduceMotion) {
    if (!pressed)
        return {};
    return {1, reduceMotion ? 1.0 : pressedScale, pressedOpacity};
}

QFont PrimaryButtonStyle::font() {
    return interfaceFont(12, QFont::Bold);
}

AnimatedPressButton::AnimatedPressButton(QWidget* parent)
    : QAbstractButton(parent)
    , animation_(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    animation_->setDuration(pressAnimationMilliseconds);
    animation_->setEasingCurve(QEasingCurve::OutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        update();
    });
    // The signals drive the effect, not isDown(), so a setDown() call alone leaves the effect as
    // it was.
    connect(this, &QAbstractButton::pressed, this, [this] { pressChanged(true); });
    connect(this, &QAbstractButton::released, this, [this] { pressChanged(false); });
}

bool AnimatedPressButton::reduceMotion() const {
    if (reduceMotion_)
        return *reduceMotion_;
    return ViewEnvironment::motionReduced();
}

void AnimatedPressButton::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
}

PressEffect AnimatedPressButton::currentEffect() const {
    // Both ends are asked for anew at each call. Halfway through a press with full motion, a
    // breadcrumb has opacity 0.91 and scale 0.98.
    const PressEffect released = effectFor(false);
    const PressEffect pressed = effectFor(true);
    return {between(released.opacity, pressed.opacity, progress_),
            between(released.scale, pressed.scale, progress_),
            between(released.backgroundOpacity, pressed.backgroundOpacity, progress_)};
}

void AnimatedPressButton::pressChanged(bool pressed) {
    const qreal target = pressed ? 1 : 0;
    animation_->stop();
    if (reduceMotion()) {
        progress_ = target;
        update();
        return;
    }
    // Starting from the present progress keeps a quick release smooth: let go at 0.4, it eases
    // from 0.4 to 0 without a jump. Start and end are both qreal, as QVariantAnimation needs
    // matching types to interpolate.
    animation_->setStartValue(progress_);
    animation_->setEndValue(target);
    animation_->start();
}

void AnimatedPressButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PressEffect effect = currentEffect();
    painter.setOpacity(isEnabled() ? effect.opacity : effect.opacity * disabledOpacity());
    const QPointF centre = QRectF(rect()).center();
    // Scaling works about the origin, so the centre is moved there and back; otherwise the button
    // would shrink towards its top left corner.
    painter.translate(centre);
    painter.scale(effect.scale, effect.scale);
    painter.translate(-centre);
    paintButton(painter, QRectF(rect()), effect.backgroundOpacity);
    if (hasFocus()) {
        // The ring keeps full strength while the label dims, but the scale still applies, so it
        // shrinks with the face.
        painter.setOpacity(1);
        paintFocusRing(painter, QRectF(rect()));
    }
}

void AnimatedPressButton::paintFocusRing(QPainter& painter, const QRectF& rect) {
    painter.setPen(QPen(MTPTheme::link().resolved(this), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 6, 6);
}

void AnimatedPressButton::paintInsetRing(QPainter& painter, const QRectF& rect, const QColor& colour,
                                         qreal radius) {
    constexpr qreal inset = 3;
    // The ring covers 2 to 4 pixels from the edge. A radius of 10 gives corners of 8, and small
    // radii stop at 2.
    const qreal corner = std::max<qreal>(2, radius - inset + 1);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), corner, corner);
}

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent)
    : AnimatedPressButton(parent) {
    setObjectName(QStringLiteral("primaryButton"));
    setText(text);
    setFont(PrimaryButtonStyle::font());
}

void PrimaryButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    updateGeometry();
    update();
}

int PrimaryButton::symbolSize() const {
    return QFontMetrics(font()).height();
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int symbolWidth = symbol_.isEmpty() ? 0 : symbolSize() + symbolSpacing;
    return {metrics.horizontalAdvance(text()) + symbolWidth + 2 * PrimaryButtonStyle::horizontalPadding,
            std::max(PrimaryButtonStyle::minimumHeight, metrics.height())};
}

void PrimaryButton::paintFocusRing(QPainter& painter, const QRectF& rect) {
    // An accent ring would vanish on the accent plate: the label's white, inside the plate.
    paintInsetRing(painter, rect, Qt::white, MTPTheme::innerRadius);
}

PressEffect PrimaryButton::effectFor(bool pressed) const {
    return PrimaryButtonStyle::effect(pressed, reduceMotion());
}

void PrimaryButton::paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) {
    QColor background = MTPTheme::link().resolved(this);
    background.setAlphaF(static_cast<float>(backgroundOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(rect, MTPTheme::innerRadius, MTPTheme::innerRadius);
    painter.setPen(Qt::white);
    painter.setFont(font());
    const QRectF content =
        rect.adjusted(PrimaryButtonStyle::horizontalPadding, 0, -PrimaryButtonStyle::horizontalPadding, 0);
    if (symbol_.isEmpty()) {
        painter.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, text());
        return;
    }
    // The symbol and the text are centred together. A label a little too wide is drawn up to a
    // tenth smaller before it is cut.
    const int size = symbolSize();
    // Room for the text alone. With 200 pixels of content and a symbol of 16 it is 178; a text of
    // 100 then puts the symbol at 39 and the text at 61, leaving 39 free on the right as well.
    const qreal room = content.width() - size - symbolSpacing;
    QFont face = font();
    const qreal natural = QFontMetricsF(face).horizontalAdvance(text());
    // A text of 105 in a room of 100 shrinks to about 0.95; one of 150 stops at 0.9 and is elided
    // below. An empty text is left out, since its zero width would be the divisor.
    if (natural > room && natural > 0)
        face.setPointSizeF(face.pointSizeF() * std::max(0.9, room / natural));
    const QFontMetricsF metrics(face);
    const qreal textWidth = std::min(metrics.horizontalAdvance(text()), room);
    const qreal left = content.left() + std::max(0.0, (room - textWidth) / 2);
    const QPixmap image = SymbolIcons::tinted(symbol_, size, Qt::white, devicePixelRatioF());
    painter.drawPixmap(QRectF(left, content.center().y() - size / 2.0, size, size), image,
                       QRectF(image.rect()));
    // The extra pixel absorbs rounding, so a text that just fits is not elided.
    const QRectF textArea(left + size + symbolSpacing, content.top(), textWidth + 1, content.height());
    painter.setFont(face);
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, textWidth + 1));
}

} // namespace kestrune
