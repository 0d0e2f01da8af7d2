#include "wifi/wifi_portal_status_text.h"

#include "base/localization.h"
#include "ui/mtp_theme.h"

namespace kestrune {

WiFiPortalStatusLook wifiPortalStatusLook(const wifi::WiFiPortal::State& state) {
    using Kind = wifi::WiFiPortal::State::Kind;
    switch (state.kind) {
    case Kind::starting:
        return {localized("Starting local portal…"), QStringLiteral("clock.fill"),
                &MTPTheme::secondaryText()};
    case Kind::ready:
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
    return localizedFormat("%1 files transferred").arg(count);
}

} // namespace kestrune
