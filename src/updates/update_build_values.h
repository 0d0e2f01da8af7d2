#pragma once

#include <QString>
#include <QStringList>

namespace kestrune {

// What the build says about itself for update checking, compiled in by CMake.
namespace UpdateBuildValues {
// The configured manifest location; empty: the default one.
QString manifestLocation();
// The publisher's own location, "/latest.json" on its update host.
QString defaultManifestLocation();
QString version();
QString build();
// One line each, in English; shown through the translation tables.
QStringList releaseNotes();
} // namespace UpdateBuildValues

} // namespace kestrune
