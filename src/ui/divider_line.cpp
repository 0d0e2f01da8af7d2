/*
 * Pins a widget to one pixel across its orientation, lets layouts stretch it lengthwise, and fills
 * it with colour.
 */
#include "ui/divider_line.h"

#include "ui/mtp_theme.h"

#include <QPainter>

namespace kestrune {

DividerLine::DividerLine(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
    , orientation_(orientation) {
    setObjectName(QStringLiteral("dividerLine"));
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void DividerLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The fill covers the whole widget, so the size fixed in the constructor alone sets the line's
    // thickness.
    painter.fillRect(rect(), MTPTheme::border().resolved(this));
}

} // namespace kestrune
