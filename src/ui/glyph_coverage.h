#pragma once

#include <QFont>
#include <QString>

namespace kestrune {

// Whether the font, with the faces Qt falls back to for it, draws every character of the one-line
// text as a real glyph: false where a character would come out as an empty box (no installed face
// has it), where the text holds the replacement character, or where a pair of regional indicators
// would come out as two letters instead of one flag. Views ask before they draw a symbol made of
// characters and leave it out when the machine lacks the font.
bool canDrawText(const QString& text, const QFont& font);

} // namespace kestrune
