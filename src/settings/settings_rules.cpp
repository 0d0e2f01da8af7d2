#include "settings/settings_rules.h"

#include "base/localization.h"
#include "connection/device_connectors.h"

namespace kestrune {

QString settingsDestinationRawValue(SettingsDestination destination) {
    switch (destination) {
    case SettingsDestination::general:
        return QStringLiteral("general");
    case SettingsDestination::appearance:
        return QStringLiteral("appearance");
    case SettingsDestination::agentAccess:
        return QStringLiteral("agentAccess");
    case SettingsDestination::feedback:
        return QStringLiteral("feedback");
    case SettingsDestination::about:
        return QStringLiteral("about");
    }
    return QStringLiteral("general");
}

std::optional<SettingsDestination> settingsDestinationFromRawValue(const QString& raw) {
    for (SettingsDestination destination : allSettingsDestinations) {
        if (settingsDestinationRawValue(destination) == raw)
            return destination;
    }
    return std::nullopt;
}

SettingsDestination currentSettingsDestination(const QString& raw) {
    return settingsDestinationFromRawValue(raw).value_or(SettingsDestination::general);
}

QString settingsDestinationLabel(SettingsDestination destination) {
    switch (destination) {
    case SettingsDestination::general:
        return localized("General");
    case SettingsDestination::appearance:
        return localized("Appearance");
    case SettingsDestination::agentAccess:
        return localized("Agent Access");
    case SettingsDestination::feedback:
        return localized("Feedback");
    case SettingsDestination::about:
        return localized("About");
    }
    return {};
}

std::optional<qsizetype> selectedToggleOption(const QStringList& optionIdentifiers,
                                              const QString& selection) {
    const qsizetype index = optionIdentifiers.indexOf(selection);
    if (index < 0)
        return std::nullopt;
    return index;
}

namespace AppPreference {

bool connectAutomatically(std::shared_ptr<SettingsStore> launchStore) {
    return connectAutomaticallyPolicy(std::move(launchStore))();
}

void setConnectAutomatically(SettingsStore& launchStore, bool connect) {
    launchStore.setValue(QString::fromLatin1(SettingKeys::connectAutomatically.name), connect);
}

} // namespace AppPreference

double settingsKitBaseSize(SettingsKitText text) {
    switch (text) {
    case SettingsKitText::headerTitle:
        return 24;
    case SettingsKitText::headerDescription:
        return 12;
    case SettingsKitText::cardTitle:
        return 14;
    case SettingsKitText::cardDescription:
        return 11;
    case SettingsKitText::fieldTitle:
        return 12;
    case SettingsKitText::fieldDescription:
        return 10.5;
    case SettingsKitText::toggleLabel:
        return 10;
    }
    return 12;
}

double settingsKitPointSize(SettingsKitText text, AppTextSize textSize) {
    return textSize.pointSize(settingsKitBaseSize(text));
}

} // namespace kestrune
