#pragma once

#include <QColor>

class QPalette;
class QWidget;

namespace kestrune {

// A colour with a light and a dark variant, resolved where it is drawn: a change of appearance
// recolours every view without rebuilding the theme. Fixed colours have two equal variants.
class ThemeColor {
public:
    ThemeColor(QColor light, QColor dark)
        : light_(light)
        , dark_(dark) {}
    explicit ThemeColor(QColor fixed)
        : light_(fixed)
        , dark_(fixed) {}

    QColor light() const { return light_; }
    QColor dark() const { return dark_; }
    QColor resolved(bool darkAppearance) const { return darkAppearance ? dark_ : light_; }
    // The variant for the appearance of the palette (or widget) it is drawn with.
    QColor resolved(const QPalette& palette) const;
    QColor resolved(const QWidget* widget) const;

    bool operator==(const ThemeColor&) const = default;

private:
    QColor light_;
    QColor dark_;
};

// The colour and radius palette of every view. Colours are made once, on first use.
namespace MTPTheme {

const ThemeColor& link();
const ThemeColor& success();
const ThemeColor& blocker();
const ThemeColor& warning();
const ThemeColor& canvas();
const ThemeColor& sidebar();
const ThemeColor& card();
const ThemeColor& elevated();
const ThemeColor& muted();
const ThemeColor& accentSurface();
const ThemeColor& border();
const ThemeColor& imageOutline();
const ThemeColor& primaryText();
const ThemeColor& secondaryText();
const ThemeColor& tertiaryText();

// Corner radius of surface cards and large panels.
inline constexpr qreal radius = 14;
// Corner radius of sidebar rows, storage buttons and primary buttons.
inline constexpr qreal innerRadius = 8;

// Dark when the palette's window colour is dark: windows forced to an appearance get a palette
// of that appearance, the others carry the system's.
bool isDarkAppearance(const QPalette& palette);

} // namespace MTPTheme

} // namespace kestrune
