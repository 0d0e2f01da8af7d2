#include "ui/themed_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace kestrune {

ThemedLabel::ThemedLabel(const ThemeColor& colour, const QFont& font, QWidget* parent)
    : QLabel(parent)
    , colour_(colour) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    applyColour();
}

void ThemedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !applying_)
        applyColour();
}

void ThemedLabel::setColour(const ThemeColor& colour) {
    if (colour == colour_)
        return;
    colour_ = colour;
    applyColour();
}

void ThemedLabel::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    if (mode != Qt::ElideNone)
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

void ThemedLabel::setMinimumScale(double scale) {
    minimumScale_ = std::clamp(scale, 0.5, 1.0);
    update();
}

QFont ThemedLabel::shownFont() const {
    const int width = contentsRect().width();
    const double whole = fontMetrics().horizontalAdvance(text());
    QFont shown = font();
    if (elideMode_ == Qt::ElideNone || minimumScale_ >= 1 || whole <= width || whole <= 0)
        return shown;
    double scale = std::max(minimumScale_, width / whole);
    shown.setPointSizeF(font().pointSizeF() * scale);
    // A face's advances do not shrink in proportion to its size (hinting rounds them): smaller
    // still, as far as the minimum, until the text fits.
    while (scale > minimumScale_ && QFontMetricsF(shown).horizontalAdvance(text()) > width) {
        scale = std::max(minimumScale_, scale - 0.01);
        shown.setPointSizeF(font().pointSizeF() * scale);
    }
    return shown;
}

QString ThemedLabel::shownText() const {
    if (elideMode_ == Qt::ElideNone)
        return text();
    return QFontMetrics(shownFont()).elidedText(text(), elideMode_, contentsRect().width());
}

QSize ThemedLabel::minimumSizeHint() const {
    if (elideMode_ == Qt::ElideNone)
        return QLabel::minimumSizeHint();
    const QSize whole = QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), whole.height()};
}

void ThemedLabel::paintEvent(QPaintEvent* event) {
    if (elideMode_ == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(shownFont());
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

void ThemedLabel::applyColour() {
    applying_ = true;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour_.resolved(MTPTheme::isDarkAppearance(palette)));
    setPalette(palette);
    applying_ = false;
}

} // namespace kestrune
