#pragma once

#include "wifi/wifi_portal.h"

#include <QString>

namespace kestrune {

class ThemeColor;

// What the Wi-Fi window shows for a portal's state: the title, its symbol and their colour.
struct WiFiPortalStatusLook {
    QString title;
    QString symbol;
    const ThemeColor* colour = nullptr;
};
// Fixed titles are looked up in the interface language; a failure's text is shown as it came.
WiFiPortalStatusLook wifiPortalStatusLook(const wifi::WiFiPortal::State& state);
// "%1 files transferred" for every count, one included, with the language's digits.
QString wifiTransferredFilesText(int count);

} // namespace kestrune
