#pragma once

#include <QRect>

class QAbstractScrollArea;
class QWidget;

namespace kestrune {

// Every list of the window keeps still under a mouse press: had it scrolled to show (or centre)
// the row just pressed, the second click of a double-click would land on another row. A press
// holds the list until a key is pressed in it or the wheel turns it; keys and the program's own
// reveals away from the pressed row scroll it as ever.
namespace PointerHold {

// Watches the list for its whole life: presses on `surface` (the viewport unless given; a widget
// inside a scroll area's content) hold it, keys and the wheel let it go. An item view also loses
// its own scroll to a pressed row (Qt's, after the double-click interval, and while the button is
// held near an edge) until the pointer moves far enough to drag.
void install(QAbstractScrollArea& list, QWidget* surface = nullptr);

// Whether the list may move to show `rect` (viewport coordinates): not while a press holds it on
// that rectangle, so the row under the pointer stays there.
bool allowsReveal(const QAbstractScrollArea& list, const QRect& rect);

} // namespace PointerHold

} // namespace kestrune
