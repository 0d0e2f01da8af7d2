#pragma once

#include <QSize>

class QWidget;

namespace kestrune {

// The room a sheet or dialog over `owner` has on the owner's screen (the primary screen without an
// owner): the screen's available area less the window manager's frame and a margin around it.
// Invalid when there is no screen.
QSize sheetRoom(const QWidget* owner);

// Keeps a window whole on its screen when it is resized while shown: a window manager keeps the
// top left of a window that grew, so its frame could reach past the screen's edge. The window is
// made no larger than the screen's available area less its frame, and moved back onto it, also when
// the window manager places or frames it after it is shown, however late it answers, and again
// whenever its size or its frame changes later. A window the user moved after the window manager
// placed and framed it on the screen is left alone.
void keepOnScreenWhenResized(QWidget& window);

// What the window manager's frame adds to a top-level window's size; while the frame is not known
// (before the window is framed, which a loaded machine may do well after it is shown) a room of
// 40 pixels in height is kept for it.
QSize frameAround(const QWidget& window);

// Once now: `window` (shown) made to fit its screen as above.
void fitOnScreen(QWidget& window);

} // namespace kestrune
