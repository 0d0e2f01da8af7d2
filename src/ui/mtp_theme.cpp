/*
 * Picks the light or dark variant of a theme colour from the palette it is drawn with, and holds
 * the colour values themselves. Both palette-based lookups end in one lightness test on the window
 * colour, so a widget and its palette agree. Each colour is a function-local static handed out by
 * const reference, so callers share one object and no start-up order matters.
 */
#include "ui/mtp_theme.h"

#include <QPalette>
#include <QWidget>

namespace kestrune {

QColor ThemeColor::resolved(const QPalette& palette) const {
    return resolved(MTPTheme::isDarkAppearance(palette));
}

QColor ThemeColor::resolved(const QWidget* widget) const {
    // Without a widget there is no palette to judge by, so null gives the light variant.
    return widget ? resolved(widget->palette()) : light_;
}

namespace MTPTheme {

namespace {

QColor rgb(int red, int green, int blue) {
    return QColor(red, green, blue);
}

QColor withOpacity(QColor colour, qreal opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

} // namespace

const ThemeColor& link() {
    static const ThemeColor colour(rgb(92, 120, 255));
    return colour;
}

const ThemeColor& success() {
    static const ThemeColor colour(rgb(79, 224, 166));
    return colour;
}

const ThemeColor& blocker() {
    static const ThemeColor colour(rgb(255, 107, 99));
    return colour;
}

const ThemeColor& warning() {
    // The same object as the blocker colour: a change there changes warnings too.
    return blocker();
}

const ThemeColor& canvas() {
    static const ThemeColor colour(rgb(245, 246, 242), rgb(16, 19, 24));
    return colour;
}

const ThemeColor& sidebar() {
    static const ThemeColor colour(rgb(236, 238, 234), rgb(22, 26, 33));
    return colour;
}

const ThemeColor& card() {
    static const ThemeColor colour(rgb(255, 255, 255), rgb(24, 24, 27));
    return colour;
}

const ThemeColor& elevated() {
    return card();
}

const ThemeColor& muted() {
    static const ThemeColor colour(rgb(241, 241, 243), rgb(39, 39, 42));
    return colour;
}

const ThemeColor& accentSurface() {
    static const ThemeColor colour(rgb(232, 234, 244), rgb(43, 45, 56));
    return colour;
}

const ThemeColor& border() {
    // The light variant is translucent and takes on the surface beneath it; the dark one is
    // opaque.
    static const ThemeColor colour(withOpacity(Qt::black, 0.09), rgb(43, 50, 61));
    return colour;
}

const ThemeColor& imageOutline() {
    static const ThemeColor colour(withOpacity(Qt::black, 0.1), withOpacity(Qt::white, 0.1));
    return colour;
}

const ThemeColor& primaryText() {
    static const ThemeColor colour(rgb(18, 21, 26), rgb(245, 246, 242));
    return colour;
}

const ThemeColor& secondaryText() {
    static const ThemeColor colour(rgb(80, 89, 101), rgb(168, 177, 189));
    return colour;
}

const ThemeColor& tertiaryText() {
    static const ThemeColor colour(rgb(96, 105, 116), rgb(152, 162, 175));
    return colour;
}

bool isDarkAppearance(const QPalette& palette) {
    // HSL lightness runs from 0 to 255: a window of (30, 30, 30) gives 30, dark; 128 itself is
    // light.
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace MTPTheme

} // namespace kestrune
