#include "base/app_appearance.h"

#include "base/localization.h"
#include "base/settings_store.h"

namespace kestrune {

QList<AppAppearance> AppAppearance::allCases() {
    return {system, light, dark};
}

std::optional<AppAppearance> AppAppearance::fromRawValue(const QString& rawValue) {
    for (AppAppearance appearance : allCases()) {
        if (appearance.rawValue() == rawValue)
            return appearance;
    }
    return std::nullopt;
}

AppAppearance AppAppearance::current() {
    const QVariant stored = interfaceSettingsStore()->value(QStringLiteral("appearance"));
    if (stored.typeId() != QMetaType::QString)
        return system;
    return fromRawValue(stored.toString()).value_or(system);
}

QString AppAppearance::rawValue() const {
    switch (value_) {
    case system:
        return QStringLiteral("system");
    case light:
        return QStringLiteral("light");
    case dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

QString AppAppearance::label() const {
    switch (value_) {
    case system:
        return localized("System");
    case light:
        return localized("Light");
    case dark:
        return localized("Dark");
    }
    return {};
}

} // namespace kestrune
