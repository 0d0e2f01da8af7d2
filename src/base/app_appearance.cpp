#include "base/app_appearance.h"

#include "base/localization.h"
#include "base/settings_store.h"

namespace kestrune {

AppAppearance AppAppearance::current() {
    return fromRawValue(Setting<QString>(SettingKeys::appearance).get()).value_or(system);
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
