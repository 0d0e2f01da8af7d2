#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrune::DateText {

// A date for lists, sheets and footers: short date and short time in the locale of the interface
// language (the user's own locale for the system's language), read at each call so that a change
// of language shows in the next text; "—" without a date.
QString string(const std::optional<QDateTime>& date);

} // namespace kestrune::DateText
