#pragma once

#include "base/app_appearance.h"

#include <QObject>
#include <QPalette>
#include <memory>
#include <optional>

namespace kestrune {

// The desktop's colour-scheme preference, as the settings portal reports it.
enum class DesktopColorScheme { noPreference, preferDark, preferLight };

// The portal's numbers: 1 prefers dark, 2 prefers light, anything else states no preference.
DesktopColorScheme desktopColorSchemeFromPortal(quint32 value);

// Where the preference comes from. The real one asks xdg-desktop-portal over the session bus;
// tests hand in their own and emit changed() themselves.
class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Nothing when there is no portal (or it does not know the key).
    virtual std::optional<DesktopColorScheme> current() const = 0;

signals:
    void changed();
};

// org.freedesktop.portal.Settings on the session bus: reads "color-scheme" of
// "org.freedesktop.appearance" once and follows its SettingChanged signal. Without a bus or a
// portal it answers nothing and never changes.
std::unique_ptr<ColorSchemeSource> makePortalColorSchemeSource(QObject* parent = nullptr);

// Dark or light for a window: a forced appearance wins; "system" follows the desktop's
// preference, and without one the lightness of the platform's own palette decides.
bool prefersDark(AppAppearance appearance, std::optional<DesktopColorScheme> desktop,
                 const QPalette& platformPalette);

} // namespace kestrune
