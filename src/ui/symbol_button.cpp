#include "ui/symbol_button.h"

#include "ui/symbol_icons.h"

#include <QEvent>
#include <QIcon>

namespace kestrune {

SymbolButton::SymbolButton(const QString& symbol, int symbolSize, const ThemeColor& colour, QWidget* parent)
    : QToolButton(parent)
    , symbol_(symbol)
    , symbolSize_(symbolSize)
    , colour_(colour) {
    setAutoRaise(true);
    setIconSize(QSize(symbolSize_, symbolSize_));
    applyIcon();
}

void SymbolButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyIcon();
}

void SymbolButton::applyIcon() {
    const QColor colour = colour_.resolved(this);
    // Drawn for ordinary and doubled pixel ratios, so a move to another screen stays sharp.
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(SymbolIcons::tinted(symbol_, symbolSize_, colour, ratio));
    setIcon(icon);
}

} // namespace kestrune
