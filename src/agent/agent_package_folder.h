#pragma once

#include <QString>

namespace kestrune {

// The atmosphere folder of a LayeredFS source (the package validator's): the source itself when it
// is that folder, else its "atmosphere" child, in lexical form. Throws a KestruneError whose
// description is the text shown to the user when the source is not such a package.
QString agentAtmosphereFolder(const QString& source);

} // namespace kestrune
