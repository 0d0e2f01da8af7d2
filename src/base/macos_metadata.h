#pragma once

#include <QString>

namespace kestrune {

// The names Finder leaves on other volumes: ".DS_Store" and "._" companion files. Compared in
// NFC and by user-perceived characters, case-sensitively: ".ds_store" and a bare "._" are not
// metadata names, "._a" is.
bool isMacMetadataName(const QString& name);

// The number of user-perceived characters (grapheme clusters) of a text.
qsizetype graphemeCount(const QString& text);

} // namespace kestrune
