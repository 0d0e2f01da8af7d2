/*
 * Keeps a label's text colour matched to its palette's light or dark appearance, and can cut the
 * text with an ellipsis. A palette change leads to applyColour(), which sets the palette itself,
 * so a flag keeps the two from calling each other without end. With an elide mode set, painting
 * uses the shortened text and the minimum width falls to one ellipsis, while text() stays whole.
 */
#include "window/themed_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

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
    // Ignored takes the text's length out of the layout's sums: the label gets the width that is
    // left.
    if (mode != Qt::ElideNone)
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

QString ThemedLabel::shownText() const {
    if (elideMode_ == Qt::ElideNone)
        return text();
    return fontMetrics().elidedText(text(), elideMode_, contentsRect().width());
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
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

void ThemedLabel::applyColour() {
    // setPalette() delivers PaletteChange before it returns, so the flag must already be up.
    applying_ = true;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour_.resolved(MTPTheme::isDarkAppearance(palette)));
    setPalette(palette);
    applying_ = false;
}

} // namespace kestrune
