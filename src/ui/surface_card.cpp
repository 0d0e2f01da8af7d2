#include "ui/surface_card.h"

#include "ui/mtp_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrune {

namespace {

struct Shadow {
    qreal opacity;
    qreal blur;
    qreal offsetY;
};

Shadow shadowOf(bool shadowed) {
    return shadowed ? Shadow{0.13, 18, 8} : Shadow{0.035, 2, 1};
}

} // namespace

SurfaceCard::SurfaceCard(bool shadowed, QWidget* parent)
    : QWidget(parent)
    , shadowed_(shadowed)
    , layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("surfaceCard"));
    layout_->setSpacing(8);
    applyMargins();
}

void SurfaceCard::setShadowed(bool shadowed) {
    if (shadowed_ == shadowed)
        return;
    shadowed_ = shadowed;
    applyMargins();
    update();
}

QMargins SurfaceCard::shadowMargins(bool shadowed) {
    // Half the blur on each side, plus the offset below: most of the visible shadow, without
    // pushing neighbours as far as the full blur would.
    const Shadow shadow = shadowOf(shadowed);
    const int half = int(std::ceil(shadow.blur / 2));
    return {half, std::max(0, half - int(shadow.offsetY)), half, half + int(shadow.offsetY)};
}

QRect SurfaceCard::surfaceRect() const {
    return rect().marginsRemoved(shadowMargins(shadowed_));
}

void SurfaceCard::applyMargins() {
    const QMargins shadow = shadowMargins(shadowed_);
    layout_->setContentsMargins(shadow + QMargins(padding, padding, padding, padding));
}

void SurfaceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = surfaceRect();
    const qreal radius = MTPTheme::radius;
    const Shadow shadow = shadowOf(shadowed_);

    // A soft shadow from stacked rounded rectangles, each a little larger and fainter: close to a
    // Gaussian blur without an offscreen image per card.
    const int steps = std::max(2, int(shadow.blur / 2));
    painter.setPen(Qt::NoPen);
    for (int step = steps; step >= 1; --step) {
        const qreal spread = shadow.blur / 2 * step / steps;
        const qreal alpha = shadow.opacity / steps * 1.6 * (1.0 - qreal(step - 1) / steps);
        painter.setBrush(QColor(0, 0, 0, int(std::clamp(alpha, 0.0, 1.0) * 255)));
        const QRectF layer = surface.translated(0, shadow.offsetY).adjusted(-spread, -spread, spread, spread);
        painter.drawRoundedRect(layer, radius + spread, radius + spread);
    }

    QPainterPath shape;
    shape.addRoundedRect(surface, radius, radius);
    painter.fillPath(shape, MTPTheme::elevated().resolved(this));
    QColor outline = MTPTheme::border().resolved(this);
    outline.setAlphaF(outline.alphaF() * 0.68f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(surface, radius, radius);
}

} // namespace kestrune
