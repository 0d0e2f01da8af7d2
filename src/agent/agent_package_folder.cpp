#include "agent/agent_package_folder.h"

#include "translations/core/translation_package_validator.h"

namespace kestrune {

QString agentAtmosphereFolder(const QString& source) {
    return TranslationPackageValidator::atmosphereDirectory(source);
}

} // namespace kestrune
