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
// Whether another device can use the portal's address: its host is one the portal admits peers
// from (a private range) and not this computer's own loopback. A machine whose only address is
// public gets a portal that would refuse every browser that reaches it.
bool wifiAddressIsUsable(const QString& address);
// Fixed titles are looked up in the interface language; a failure's text is shown as it came. A
// ready portal whose address is not usable says so instead of "Ready on local network".
WiFiPortalStatusLook wifiPortalStatusLook(const wifi::WiFiPortal::State& state, const QString& address);
// "1 file transferred", "2 files transferred": the language's form for the count, in its digits.
QString wifiTransferredFilesText(int count);

} // namespace kestrune
