/*
 * Draws texts and symbols in a ThemeColor that is resolved to a concrete colour against the
 * current palette. The label stores its resolved colour in its own palette and must redo that when
 * the palette changes, while the symbol view resolves afresh at each paint. The combined widget
 * lays out one of each in a row and passes a new symbol, text and colour on to both.
 */
#include "translations/hub_label_view.h"

#include "ui/symbol_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace kestrune {

HubLabel::HubLabel(const QString& text, const ThemeColor& colour, const QFont& font, QWidget* parent)
    : QLabel(parent)
    , colour_(colour) {
    // With a fixed plain format Qt does not detect rich text, so a text such as <b>x</b> shows its
    // tags as characters.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    applyColour();
}

void HubLabel::setColour(const ThemeColor& colour) {
    colour_ = colour;
    applyColour();
}

// Resolves against a copy of the label's palette and replaces only WindowText, leaving the other
// roles as they were. setPalette sends PaletteChange before it returns, so applying_ must be set
// around it or changeEvent would call back in here.
void HubLabel::applyColour() {
    applying_ = true;
    QPalette shades = palette();
    shades.setColor(QPalette::WindowText, colour_.resolved(shades));
    setPalette(shades);
    applying_ = false;
}

void HubLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !applying_)
        applyColour();
}

HubSymbolView::HubSymbolView(const QString& symbol, int symbolSize, const ThemeColor& colour, QWidget* parent)
    : QWidget(parent)
    , symbol_(symbol)
    , symbolSize_(symbolSize)
    , colour_(colour) {
    setFixedSize(symbolSize, symbolSize);
}

// The widget grows or shrinks to the tile's side, but symbolSize_ stays, so the symbol is not
// scaled with the tile.
void HubSymbolView::setTile(int side, qreal radius) {
    tiled_ = true;
    tileRadius_ = radius;
    setFixedSize(side, side);
    update();
}

void HubSymbolView::setSymbol(const QString& symbol, const ThemeColor& colour) {
    symbol_ = symbol;
    colour_ = colour;
    update();
}

void HubSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = colour_.resolved(this);
    if (tiled_) {
        QColor tile = colour;
        tile.setAlphaF(0.1f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), tileRadius_, tileRadius_);
        painter.fillPath(shape, tile);
    }
    const QPixmap image = SymbolIcons::tinted(symbol_, symbolSize_, colour, devicePixelRatioF());
    QRectF target(QPointF(), QSizeF(symbolSize_, symbolSize_));
    // With a tile side of 36 and a symbol size of 16 the centre is (18, 18) and the target spans
    // 10 to 26 on both axes. The source is the image's full pixel rectangle, so the drawn size
    // stays symbolSize_ whatever the image's resolution.
    target.moveCenter(QRectF(rect()).center());
    painter.drawPixmap(target, image, QRectF(image.rect()));
}

HubSymbolLabel::HubSymbolLabel(const QString& symbol, const QString& text, const ThemeColor& colour,
                               const QFont& font, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Follows the text height but never drops below 12: a font height of 20 gives 18, a height of
    // 13 gives 12 rather than 11.
    const int symbolSize = std::max(12, QFontMetrics(font).height() - 2);
    symbol_ = new HubSymbolView(symbol, symbolSize, colour, this);
    label_ = new HubLabel(text, colour, font, this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void HubSymbolLabel::set(const QString& symbol, const QString& text, const ThemeColor& colour) {
    symbol_->setSymbol(symbol, colour);
    label_->setText(text);
    label_->setColour(colour);
}

} // namespace kestrune
