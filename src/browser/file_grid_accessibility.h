#pragma once

#include <QtGlobal>

namespace kestrune {

class FileGridView;

// What assistive tools see of the file grid: one button element per tile in view, named after its
// object, "Selected" as its value and "Open" as its action. The grid paints its tiles itself, so
// these elements are the only way a screen reader reaches them.

// Gives every FileGridView its accessible element; installing it again does nothing.
void installFileGridAccessibility();
// Tells listening assistive tools that the focus moved to the tile of that handle.
void announceFileGridFocus(FileGridView& grid, quint32 handle);
// Tells listening assistive tools that the tiles in view changed.
void announceFileGridTilesShown(FileGridView& grid);

} // namespace kestrune
