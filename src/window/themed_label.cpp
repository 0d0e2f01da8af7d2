#include "window/themed_label.h"

#include <QEvent>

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

void ThemedLabel::applyColour() {
    applying_ = true;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour_.resolved(MTPTheme::isDarkAppearance(palette)));
    setPalette(palette);
    applying_ = false;
}

} // namespace kestrune
