#pragma once

#include "library/game_library_records.h"

#include <QHash>
#include <QString>
#include <optional>

namespace kestrune {

// How a game's title is matched to a library record, and how the records are indexed by it.
namespace GameLibraryMetadata {

// The title without case, accents, spaces, punctuation or symbols: decomposed, combining marks
// (Mn) dropped, case-folded, then only letters, marks and numbers kept. "Café-Racer 2" gives
// "caferacer2"; a title of punctuation alone gives the empty text.
QString normalizedName(const QString& name);

// The entries by normalised name; where two share one, the first in the file stays.
QHash<QString, GameLibraryEntry> entriesByName(const std::optional<GameLibrarySnapshot>& snapshot);

} // namespace GameLibraryMetadata

// The text of a play time, in whole minutes: "Unavailable" without a value, "%1 min" below an
// hour, "%1 h %2 min" with two-digit minutes from an hour on.
namespace PlayTimeText {

QString string(const std::optional<quint64>& seconds);

} // namespace PlayTimeText

} // namespace kestrune
