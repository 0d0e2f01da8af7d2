#pragma once

#include <QString>

namespace kestrune {

// How a console's title id is recognised and matched wherever a game is looked up by it: the game
// library's records and icons, and the browser's game-title column.
namespace GameTitleID {

// Exactly 16 hexadecimal digits, either case.
bool isTitleID(const QString& text);
// The id in upper case (full Unicode mapping): two spellings name the same title exactly when
// their keys are equal.
QString key(const QString& titleID);

} // namespace GameTitleID

} // namespace kestrune
