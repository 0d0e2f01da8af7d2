#pragma once

#include "wifi/wifi_shared_folder.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>

namespace kestrune::wifi {

// The page a browser gets for the portal's address: the template with its placeholders filled
// with localised, escaped texts and the folder's file rows.
namespace WiFiPortalPage {

using Localize = std::function<QString(const QString& english)>;

// The template among the application's resources.
QString defaultTemplatePath();

// "&", "<", ">" escaped (texts), and the quotation mark too (names, which also stand in links).
QString escapeText(const QString& text);
QString escapeName(const QString& name);
// One "<li>" with the relative download link, the escaped name and the size text.
QString fileRow(const ListedFile& file, const QLocale& locale);
QString fileRows(const QList<ListedFile>& files, const QLocale& locale);

// The filled template; nothing when the template is missing or is not UTF-8.
std::optional<QString> render(const QString& rows, const Localize& localize,
                              const QString& templatePath = defaultTemplatePath());

} // namespace WiFiPortalPage
} // namespace kestrune::wifi
