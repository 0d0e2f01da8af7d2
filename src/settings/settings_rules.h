#pragma once

#include "base/app_text_size.h"
#include "base/settings_store.h"

#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

namespace kestrune {

// The pages of the settings window, in toolbar order.
enum class SettingsDestination { general, appearance, agentAccess, feedback, about };

inline constexpr std::array allSettingsDestinations{
    SettingsDestination::general, SettingsDestination::appearance, SettingsDestination::agentAccess,
    SettingsDestination::feedback, SettingsDestination::about};

// The page shown last, so the window reopens on it. The other keys of the window (appearance,
// language, text size, automatic connection) are in the shared key table.
inline const SettingKey<QString> settingsDestinationKey{"settingsDestination", SettingsScope::standard,
                                                        QStringLiteral("general")};

namespace AppPreference {
// The automatic-connection switch as the connection policy reads it, from the launch's store:
// true when the key is missing or holds no Boolean.
bool connectAutomatically(std::shared_ptr<SettingsStore> launchStore);
// The switch writes the same key, so discovery follows at once.
void setConnectAutomatically(SettingsStore& launchStore, bool connect);
} // namespace AppPreference

QString settingsDestinationRawValue(SettingsDestination destination);
// Nothing for a text that names no page.
std::optional<SettingsDestination> settingsDestinationFromRawValue(const QString& raw);
// The page to show for the stored text: General when it names no page.
SettingsDestination currentSettingsDestination(const QString& raw);
QString settingsDestinationLabel(SettingsDestination destination);

// The option of a toggle group that is drawn selected: the one whose identifier text equals the
// selection exactly. Nothing when none does (then no highlight is drawn).
std::optional<qsizetype> selectedToggleOption(const QStringList& optionIdentifiers, const QString& selection);

// The texts of the settings kit, each with its size at the default text size.
enum class SettingsKitText {
    headerTitle,
    headerDescription,
    cardTitle,
    cardDescription,
    fieldTitle,
    fieldDescription,
    toggleLabel,
};

double settingsKitBaseSize(SettingsKitText text);
double settingsKitPointSize(SettingsKitText text, AppTextSize textSize);

} // namespace kestrune
