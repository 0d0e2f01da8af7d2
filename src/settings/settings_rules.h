#pragma once

#include "base/app_text_size.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace kestrune {

// The pages of the settings window, in toolbar order.
enum class SettingsDestination { general, appearance, agentAccess, feedback, about };

inline constexpr std::array allSettingsDestinations{
    SettingsDestination::general, SettingsDestination::appearance, SettingsDestination::agentAccess,
    SettingsDestination::feedback, SettingsDestination::about};

// The settings keys the window owns; the rest of the application reads them too.
namespace SettingsViewKeys {
inline constexpr const char* appearance = "appearance";
inline constexpr const char* language = "language";
inline constexpr const char* textSize = "textSize";
inline constexpr const char* connectAutomatically = "connectAutomatically";
inline constexpr const char* destination = "settingsDestination";
} // namespace SettingsViewKeys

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
