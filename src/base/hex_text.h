#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune {

// A digest as lower-case hexadecimal text, two digits per byte, no separators: the form every
// stored digest (operations journal, save backups, translation packages) is written and compared in.
QString lowercaseHexString(const QByteArray& digest);

} // namespace kestrune
