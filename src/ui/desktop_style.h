#pragma once

class QStyle;

namespace kestrune {

// The application's style: Fusion, which draws every control from the palette so the theme looks
// the same on every desktop, with one change: a menu keeps a gap of about two letters between a
// command and its shortcut, growing with the text size (Fusion's gap is a few fixed pixels, so at
// a large text size "Select All FilesCtrl+A" ran together).
QStyle* makeDesktopStyle();

} // namespace kestrune
