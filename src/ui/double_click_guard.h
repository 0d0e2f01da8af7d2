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
// took the first press, the guard asks whether the first click changed what lies there: it did
// when what took the first press no longer lies under that press's place (closed, hidden, covered
// by another widget or window, replaced), or when the widget the second press reaches, or any
// other shown around the first press, is not where it was then (it came, went or moved). Then the
// guard keeps the rest of that click from the application: the press, its double-click and its
// release, and the moves while the button stays down. Otherwise the second press is a click of its
// own on a control that stood there all along (the button beside the one just clicked) and goes
// on as Qt has it. A double-click on one widget (a row of a list, a tile, a word in a text field)
// reaches it as ever; a press inside a menu that opened under the pointer counts as another widget,
// a press outside an open menu as one on what lies under it.
namespace DoubleClickGuard {

// Installs the guard for the whole application once; later calls do nothing. Main thread.
void install();

} // namespace DoubleClickGuard

} // namespace kestrune
