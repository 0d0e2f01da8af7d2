#pragma once

#include <QSize>

class QWidget;

namespace kestrune {

// The room a sheet or dialog over `owner` has on the owner's screen (the primary screen without an
// owner): the screen's available area less the window manager's frame and a margin around it.
// Invalid when there is no screen.
QSize sheetRoom(const QWidget* owner);

} // namespace kestrune
