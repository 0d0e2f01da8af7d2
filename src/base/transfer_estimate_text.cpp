#include "base/transfer_estimate_text.h"

#include "base/localization.h"

#include <QLocale>
#include <algorithm>
#include <limits>

namespace kestrune::TransferEstimateText {

QString byteCount(quint64 bytes, const QLocale& locale) {
    const qint64 capped = bytes > quint64(std::numeric_limits<qint64>::max())
                              ? std::numeric_limits<qint64>::max()
                              : qint64(bytes);
    // Qt writes one word for every count below a kilobyte ("1 bytes", Russian "1 байты"): those
    // take the language's own forms.
    if (capped < 1000)
        return localizedCount("%Ln bytes", capped, AppLanguage::writingIn(locale));
    int precision = 0;
    if (capped >= 1'000'000'000)
        precision = 2;
    else if (capped >= 1'000'000)
        precision = 1;
    return locale.formattedDataSize(capped, precision, QLocale::DataSizeSIFormat);
}

QString rate(double bytesPerSecond) {
    qint64 bytes = 0;
    // Compared before converting: infinity and huge values never reach the integer cast.
    if (bytesPerSecond >= 9223372036854775807.0)
        bytes = std::numeric_limits<qint64>::max();
    else if (bytesPerSecond > 0)
        bytes = static_cast<qint64>(bytesPerSecond);
    // One reading of the language for the template and the number in it.
    LocalizedTemplate format = localizedFormat("%1/s");
    return format.arg(byteCount(quint64(bytes), format.locale()));
}

QString duration(double seconds) {
    if (std::isnan(seconds) || !(seconds <= maximumSeconds))
        return QString();
    const qint64 minutes = static_cast<qint64>(std::round(std::max(0.0, seconds) / 60.0));
    if (minutes < 60)
        return localizedFormat("%1 min").arg(std::max<qint64>(1, minutes));
    LocalizedTemplate format = localizedFormat("%1 h %2 min");
    const QString rest =
        format.locale().toString(minutes % 60).rightJustified(2, format.locale().zeroDigit().at(0));
    return format.arg(minutes / 60).arg(rest);
}

} // namespace kestrune::TransferEstimateText
