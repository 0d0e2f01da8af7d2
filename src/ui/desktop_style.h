#pragma once

class QStyle;

namespace kestrune {

// The application's style: Fusion, which draws every control from the palette so the theme looks
// the same on every desktop, with two changes: push buttons keep room around their labels, and a
// menu keeps a gap of about two letters between a command and its shortcut, growing with the text
// size (Fusion's gap is a few fixed pixels, so at a large text size "Select All FilesCtrl+A" ran
// together).
QStyle* makeDesktopStyle();

// The room a push button keeps between its frame and its label on each side, at every text size
// (Fusion's own is a few pixels, so a long label at a large text size touched the frame).
inline constexpr int pushButtonLabelInset = 12;

} // namespace kestrune
