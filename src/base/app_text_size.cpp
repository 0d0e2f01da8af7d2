#include "base/app_text_size.h"

#include "base/localization.h"
#include "base/settings_store.h"

#include <algorithm>
#include <cmath>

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

QSize AppTextSize::grown(QSize designSize, QSize room) const {
    const double factor = scale();
    QSize size(std::max(designSize.width(), int(std::lround(designSize.width() * factor))),
               std::max(designSize.height(), int(std::lround(designSize.height() * factor))));
    if (room.isValid())
        size = size.boundedTo(room).expandedTo(designSize);
    return size;
}

} // namespace kestrune
