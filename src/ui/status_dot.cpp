/*
 * Paints a filled circle and a translucent ring in the theme colour that active_ selects. A change
 * of state only schedules a repaint, and the colour is resolved against this widget at paint time.
 */
#include "ui/status_dot.h"

#include "ui/mtp_theme.h"

#include <QPainter>

namespace kestrune {

StatusDot::StatusDot(bool active, QWidget* parent)
    : QWidget(parent)
    , active_(active) {
    setObjectName(QStringLiteral("statusDot"));
    setFixedSize(sizeHint());
}

void StatusDot::setActive(bool active) {
    if (active_ == active)
        return;
    active_ = active;
    update();
}

QColor StatusDot::colour() const {
    return (active_ ? MTPTheme::success() : MTPTheme::tertiaryText()).resolved(this);
}

QSize StatusDot::sizeHint() const {
    // 7 + 4 = 11 a side, as the ring reaches 2 beyond the dot on every edge.
    return {diameter + haloWidth, diameter + haloWidth};
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(QRectF(rect()).center() - QPointF(diameter / 2.0, diameter / 2.0),
                     QSizeF(diameter, diameter));
    const QColor fill = colour();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(dot);
    QColor halo = fill;
    halo.setAlphaF(0.2f);
    painter.setPen(QPen(halo, haloWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(dot);
}

} // namespace kestrune
