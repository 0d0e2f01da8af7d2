#pragma once

class QColor;
class QPalette;
class QStyle;
class QStyleOptionSlider;

namespace kestrune {

// The application's style: Fusion, which draws every control from the palette so the theme looks
// the same on every desktop, with five changes: push buttons keep room around their labels, a
// menu keeps a gap of about two letters between a command and its shortcut, growing with the text
// size (Fusion's gap is a few fixed pixels, so at a large text size "Select All FilesCtrl+A" ran
// together), a scroll bar's thumb is drawn in the text colour over the track (Fusion's, lighter
// than its track, read as the track on a light palette), and the menu bar's title that has the
// keyboard is highlighted (Fusion marks a title only while its menu is open), and a check box's box
// and a radio button's ring are outlined so that they read on every surface.
QStyle* makeDesktopStyle();

// The colour of a scroll bar's thumb: part way from the window colour to the text colour, more so
// under the pointer and while dragged.
QColor scrollBarThumbColor(const QStyleOptionSlider& bar);

// The outline of a check box's box and a radio button's ring: part way from the window colour to
// the text colour.
QColor indicatorOutlineColor(const QPalette& palette);

// The room a push button keeps between its frame and its label on each side, at every text size
// (Fusion's own is a few pixels, so a long label at a large text size touched the frame).
inline constexpr int pushButtonLabelInset = 12;

} // namespace kestrune
