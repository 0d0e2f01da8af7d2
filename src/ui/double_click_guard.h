#pragma once

namespace kestrune {

// A double-click acts on what was under its first click and nowhere else. A click that opens,
// closes or moves something under the pointer (a hit closing its sheet over the files, a card
// opening a sheet over the library, a card growing) would otherwise hand the second press of a
// double-click to whatever lies there now: Qt sends it on as a double-click to the widget under
// the pointer, in whichever window that is.
//
// The guard watches every press as the window system delivers it to the application's windows.
// When a press is the second of a double-click by Qt's own rules (the same button again within
// the double-click interval by the events' own timestamps, and the pointer no further than the
// double-click distance from the first press), and the widget it would reach is not the one that
// took the first press (closed, hidden, replaced, or another widget or window now lies there), the
// guard keeps the rest of that click from the application: the press, its double-click and its
// release, and the moves while the button stays down. A double-click on one widget (a row of a
// list, a tile, a word in a text field) reaches it as ever; a press inside a menu that opened
// under the pointer counts as another widget, a press outside an open menu as one on what lies
// under it.
namespace DoubleClickGuard {

// Installs the guard for the whole application once; later calls do nothing. Main thread.
void install();

} // namespace DoubleClickGuard

} // namespace kestrune
