#pragma once

#include <QCollator>
#include <QCollatorSortKey>
#include <QString>

namespace kestrune {

// The order in which a file manager lists names: the user's locale, case-insensitive, runs of
// digits compared by value, names taken in NFC so composed and decomposed forms sort alike. Under
// the "C" locale (services, containers) Qt's collator compares bytes without numbers or case, so
// English rules are used there.
QCollator nameCollator();

// Negative when a sorts before b in that order, zero when they sort alike.
int compareNames(const QCollator& collator, const QString& a, const QString& b);

// For sorting many names: keys are computed once per name and compared as bytes.
QCollatorSortKey nameSortKey(const QCollator& collator, const QString& name);

} // namespace kestrune
