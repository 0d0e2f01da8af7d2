#pragma once

#include <QtGlobal>

class QWidget;

namespace kestrune {

// Paints the running application's icon over the whole widget, its corners rounded by `radius`
// and outlined. Without an installed icon (a test, an uninstalled build): the cable on the accent
// surface. For a widget's paintEvent.
void paintApplicationIcon(QWidget& widget, qreal radius);

} // namespace kestrune
