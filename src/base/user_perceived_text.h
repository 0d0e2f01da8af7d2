#pragma once

#include <QString>

namespace kestrune {

// Characters as the user sees them (grapheme clusters): a flag or an accented letter built of
// several code points counts once. Any thread.
qsizetype userPerceivedLength(const QString& text);

} // namespace kestrune
