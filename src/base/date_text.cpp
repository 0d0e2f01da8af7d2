#include "base/date_text.h"

#include "base/localization.h"

#include <QLocale>

namespace kestrune::DateText {

QString string(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid())
        return QStringLiteral("—");
    return AppLanguage::current().locale().toString(date->toLocalTime(), QLocale::ShortFormat);
}

} // namespace kestrune::DateText
