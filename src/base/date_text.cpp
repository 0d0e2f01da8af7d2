#include "base/date_text.h"

#include <QLocale>

namespace kestrune::DateText {

QString string(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid())
        return QStringLiteral("—");
    static const QLocale locale = QLocale::system();
    return locale.toString(date->toLocalTime(), QLocale::ShortFormat);
}

} // namespace kestrune::DateText
