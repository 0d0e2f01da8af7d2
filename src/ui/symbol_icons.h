#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kestrune {

// The symbol names the views use, mapped to freedesktop icon names in one table.
namespace SymbolIcons {

// The freedesktop name of a symbol, or an empty text for a name the table does not know.
QString iconName(const QString& symbol);

// The icon from the desktop's theme, with the installed Adwaita theme as the fallback; a null icon
// for an unknown symbol.
QIcon icon(const QString& symbol);

// The symbol drawn in one colour (symbolic icons come in a fixed grey that vanishes on dark
// surfaces), size by size logical pixels at the device pixel ratio given.
QPixmap tinted(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);

// Every symbol name of the table, for checks.
QStringList symbols();

} // namespace SymbolIcons

} // namespace kestrune
