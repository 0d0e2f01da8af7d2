#pragma once

#include <QString>

namespace kestrune {

// Every text the application builds is written in English and used as its own key: it is looked
// up in the current interface language and falls back to the English text. Safe on any thread.
QString localized(const char* english);
QString localized(const QString& english);

} // namespace kestrune
