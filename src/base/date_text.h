#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrune::DateText {

// A date for lists, sheets and footers: short date and short time in the user's locale as it was
// at the first use (the interface language does not change it); "—" without a date.
QString string(const std::optional<QDateTime>& date);

} // namespace kestrune::DateText
