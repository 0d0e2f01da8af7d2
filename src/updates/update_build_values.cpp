#include "updates/update_build_values.h"

#include "updates/update_build_values_config.h"

namespace kestrune::UpdateBuildValues {

QString manifestLocation() {
    return QStringLiteral(KESTRUNE_UPDATE_MANIFEST_URL);
}

QString defaultManifestLocation() {
    return QStringLiteral(KESTRUNE_DEFAULT_UPDATE_MANIFEST_URL);
}

QString version() {
    return QStringLiteral(KESTRUNE_UPDATE_VERSION);
}

QString build() {
    return QStringLiteral(KESTRUNE_UPDATE_BUILD);
}

QStringList releaseNotes() {
    return {KESTRUNE_RELEASE_NOTES};
}

} // namespace kestrune::UpdateBuildValues
