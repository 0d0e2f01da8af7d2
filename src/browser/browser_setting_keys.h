#pragma once

#include "base/settings_store.h"

#include <QByteArray>
#include <QString>

namespace kestrune {

// The file browser's settings. The filter, the sort and the favourites follow the launch mode's
// store; what the browser screen persists on its own stays in the standard store in every mode.
namespace BrowserSettingKeys {
inline const SettingKey<QString> mediaFilter{"browser.mediaFilter", SettingsScope::launch,
                                             QStringLiteral("all")};
inline const SettingKey<QString> sortField{"browser.sortField", SettingsScope::launch,
                                           QStringLiteral("name")};
inline const SettingKey<QString> sortDirection{"browser.sortDirection", SettingsScope::launch,
                                               QStringLiteral("ascending")};
inline const SettingKey<QString> viewMode{"browser.viewMode", SettingsScope::standard,
                                          QStringLiteral("list")};
inline const SettingKey<bool> groupByDate{"browser.groupByDate", SettingsScope::standard, false};
inline const SettingKey<double> thumbnailSize{"browser.thumbnailSize", SettingsScope::standard, 132.0};
inline const SettingKey<QByteArray> favoriteLocations{"favoriteLocations", SettingsScope::launch,
                                                      QByteArray()};
// Where an unreadable favourites value is kept before anything overwrites it.
inline const SettingKey<QByteArray> unreadableFavoriteLocations{"favoriteLocations.unreadable",
                                                                SettingsScope::launch, QByteArray()};
} // namespace BrowserSettingKeys

} // namespace kestrune
