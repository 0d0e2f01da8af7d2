/*
 * Draws in a fixed order with one painter: the icon or its fallback is clipped to the rounded
 * shape, then the outline is stroked over it with the clip removed.
 */
#include "ui/application_icon.h"

#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace kestrune {

void paintApplicationIcon(QWidget& widget, qreal radius) {
    QPainter painter(&widget);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRect bounds = widget.rect();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(bounds).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setClipPath(shape);
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("dev.vardel.Kestrune"));
    if (!icon.isNull()) {
        icon.paint(&painter, bounds);
    } else {
        painter.fillPath(shape, MTPTheme::link().resolved(&widget));
        const int glyph = bounds.width() / 2;
        painter.drawPixmap(QRect((bounds.width() - glyph) / 2, (bounds.height() - glyph) / 2, glyph, glyph),
                           SymbolIcons::tinted(QStringLiteral("cable.connector"), glyph, Qt::white,
                                               widget.devicePixelRatioF()));
    }
    // The clip runs along the middle of the outline's stroke, so leaving it on would cut away the
    // outer half of the line. The half-pixel inset of the shape leaves room for that half.
    painter.setClipping(false);
    painter.setPen(QPen(MTPTheme::imageOutline().resolved(&widget), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace kestrune
