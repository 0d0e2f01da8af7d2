#include "wifi/wifi_portal_status_text.h"

#include "base/localization.h"
#include "ui/mtp_theme.h"
#include "wifi/wifi_network_rules.h"

#include <QHostAddress>
#include <QUrl>

namespace kestrune {

bool wifiAddressIsUsable(const QString& address) {
    const QString host = QUrl(address).host();
    if (host.isEmpty() || !wifi::isPrivateHost(host))
        return false;
    const QHostAddress parsed(host);
    return !parsed.isLoopback();
}

WiFiPortalStatusLook wifiPortalStatusLook(const wifi::WiFiPortal::State& state, const QString& address) {
    using Kind = wifi::WiFiPortal::State::Kind;
    switch (state.kind) {
    case Kind::starting:
        return {localized("Starting local portal…"), QStringLiteral("clock.fill"),
                &MTPTheme::secondaryText()};
    case Kind::ready:
        if (!wifiAddressIsUsable(address))
            return {localized("No private network address. Connect this computer to a local network."),
                    QStringLiteral("exclamationmark.triangle.fill"), &MTPTheme::blocker()};
        return {localized("Ready on local network"), QStringLiteral("checkmark.circle.fill"),
                &MTPTheme::success()};
    case Kind::stopped:
        return {localized("Stopped"), QStringLiteral("stop.circle"), &MTPTheme::secondaryText()};
    case Kind::failed:
        break;
    }
    return {state.message, QStringLiteral("exclamationmark.triangle.fill"), &MTPTheme::blocker()};
}

QString wifiTransferredFilesText(int count) {
    return localizedCount("%Ln files transferred", count);
}

} // namespace kestrune
