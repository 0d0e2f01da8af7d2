/*
 * Answers whether a window should be dark, from the app's own choice, the desktop's preference and
 * the platform palette. The portal source fills its stored value with one blocking read while it
 * is constructed and then listens for changes, emitting changed() only when the translated value
 * differs. Numbers from both paths go through the same unwrapping and translation, so a read and a
 * signal agree on their meaning.
 */
#include "ui/color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace kestrune {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version (Read nests).
std::optional<quint32> unwrapNumber(QVariant value) {
    // The type is checked at each turn, so a plain number passes through untouched. The bound of
    // three layers ends the loop on deeper nesting, where the conversion below then fails.
    for (int depth = 0;
         depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const quint32 number = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

class PortalColorSchemeSource final : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit PortalColorSchemeSource(QObject* parent)
        : ColorSchemeSource(parent) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                           QStringLiteral("Read"));
        read << appearanceNamespace << colorSchemeKey;
        // One short blocking call at start-up: the first window must open in the right scheme.
        const QDBusMessage reply = bus.call(read, QDBus::Block, 1000);
        // An error, a timeout or a reply without arguments leaves current_ empty, yet the
        // subscription below is still made, so a later signal can fill it in.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            if (const std::optional<quint32> number = unwrapNumber(reply.arguments().first()))
                current_ = desktopColorSchemeFromPortal(*number);
        }
        bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
    }

    std::optional<DesktopColorScheme> current() const override { return current_; }

private slots:
    void settingChanged(const QString& space, const QString& key, const QDBusVariant& value) {
        if (space != appearanceNamespace || key != colorSchemeKey)
            return;
        const std::optional<quint32> number = unwrapNumber(value.variant());
        if (!number)
            return;
        const DesktopColorScheme scheme = desktopColorSchemeFromPortal(*number);
        // An empty optional equals no scheme, so the first signal after a failed read counts as a
        // change, even when it states no preference.
        if (current_ == scheme)
            return;
        current_ = scheme;
        emit changed();
    }

private:
    std::optional<DesktopColorScheme> current_;
};

} // namespace

DesktopColorScheme desktopColorSchemeFromPortal(quint32 value) {
    switch (value) {
    case 1:
        return DesktopColorScheme::preferDark;
    case 2:
        return DesktopColorScheme::preferLight;
    default:
        return DesktopColorScheme::noPreference;
    }
}

std::unique_ptr<ColorSchemeSource> makePortalColorSchemeSource(QObject* parent) {
    return std::make_unique<PortalColorSchemeSource>(parent);
}

bool prefersDark(AppAppearance appearance, std::optional<DesktopColorScheme> desktop,
                 const QPalette& platformPalette) {
    if (appearance == AppAppearance::dark)
        return true;
    if (appearance == AppAppearance::light)
        return false;
    if (desktop == DesktopColorScheme::preferDark)
        return true;
    if (desktop == DesktopColorScheme::preferLight)
        return false;
    // Reached for noPreference and for an empty optional alike, since the latter equals neither
    // value above. Lightness runs from 0 to 255: a window colour of 127 is dark, 128 is light.
    return platformPalette.color(QPalette::Window).lightness() < 128;
}

} // namespace kestrune

#include "color_scheme.moc"
