#include "base/app_text_size.h"

#include "base/localization.h"
#include "base/settings_store.h"

#include <algorithm>

namespace kestrune {

AppTextSize AppTextSize::current() {
    return fromRawValue(Setting<QString>(SettingKeys::textSize).get()).value_or(defaultSize);
}

QString AppTextSize::label() const {
    switch (value_) {
    case compact:
        return localized("Compact");
    case defaultSize:
        return localized("Default");
    case large:
        return localized("Large");
    }
    return {};
}

double AppTextSize::pointSize(double designSize) const {
    switch (value_) {
    case compact:
        return std::max(10.0, 0.9 * designSize);
    case defaultSize:
        return std::max(10.0, designSize);
    case large:
        return 1.3 * designSize;
    }
    return designSize;
}

} // namespace kestrune
