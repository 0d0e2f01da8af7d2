#pragma once

#include <QString>
#include <QUrl>

namespace kestrune {

// What the build configures for the translations hub, compiled in by CMake.
namespace TranslationHubBuildValues {
// The origin of the community wiki the guide links open (an HTTPS address without a path).
QUrl wikiBaseURL();
// The translation group credited on the catalogue cards.
QString translationGroupName();
} // namespace TranslationHubBuildValues

} // namespace kestrune
