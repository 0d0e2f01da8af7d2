#include "translations/translation_hub_build_values.h"

#include "translations/translation_hub_build_values_config.h"

namespace kestrune::TranslationHubBuildValues {

QUrl wikiBaseURL() {
    return QUrl(QStringLiteral(KESTRUNE_SWITCH_WIKI_URL));
}

QString translationGroupName() {
    return QStringLiteral(KESTRUNE_TRANSLATION_GROUP_NAME);
}

} // namespace kestrune::TranslationHubBuildValues
