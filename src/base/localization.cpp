#include "base/localization.h"

namespace kestrune {

QString localized(const char* english) { return QString::fromUtf8(english); }

QString localized(const QString& english) { return english; }

} // namespace kestrune
