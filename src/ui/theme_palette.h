#pragma once

#include "base/app_text_size.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace kestrune {

namespace MTPTheme {

// The widget palette of one appearance, taken from the theme's colours: canvas windows, card
// fields, the link colour as the accent of every control.
QPalette palette(bool dark);

} // namespace MTPTheme

// The colour with its alpha multiplied by the given amount: a theme colour made fainter while
// keeping whatever transparency it already has.
QColor withAlpha(QColor colour, qreal alpha);

// How far apart two opaque colours read, as the WCAG contrast ratio: 1 (the same) to 21 (black on
// white).
double contrastRatio(const QColor& first, const QColor& second);
// The colour of a text or symbol drawn on an opaque `fill`: white where white reads at least 3:1,
// as the highlighted rows and the primary buttons have it on the accent; the light appearance's
// text colour (near black) on a fill too light for white (the warning colour, a pale tint).
QColor textColourOn(const QColor& fill);

// The interface face "Victor Mono" at a design size, scaled by the current text size (or the one
// given). Falls back to the system's monospaced face when the font files are missing.
QFont interfaceFont(double designSize, QFont::Weight weight = QFont::Normal);
QFont interfaceFont(double designSize, QFont::Weight weight, AppTextSize textSize);
// The face at a size that does not follow the text size (key caps, the launcher plate).
QFont fixedInterfaceFont(double pointSize, QFont::Weight weight = QFont::Normal);

} // namespace kestrune
