#include "mtp/mtp_date.h"

#include <chrono>
#include <mutex>

namespace kestrune::MTPDate {

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool allDigits(QStringView text) {
    for (const QChar c : text)
        if (!isAsciiDigit(c))
            return false;
    return true;
}

int number(QStringView digits) {
    int value = 0;
    for (const QChar c : digits)
        value = value * 10 + (c.unicode() - u'0');
    return value;
}

// QTimeZone::systemTimeZone() reads the zone files on every call and local-time conversions go
// through mktime, both some microseconds: too dear for the two dates of every listed object. The
// system zone is therefore looked up at most once a second, so a change still shows within one.
QTimeZone systemZone() {
    static std::mutex mutex;
    static QTimeZone zone;
    static std::optional<std::chrono::steady_clock::time_point> readAt;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (!readAt || now - *readAt >= std::chrono::seconds(1)) {
        zone = QTimeZone::systemTimeZone();
        readAt = now;
    }
    return zone;
}

constexpr qint64 unixEpochJulianDay = 2'440'588; // 1970-01-01
constexpr qint64 secondsPerDay = 86'400;

// Rounds towards minus infinity, so instants before 1970 fall into the right second and day.
qint64 floorDivision(qint64 value, qint64 divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// The encoder writes the year in four digits.
constexpr int lastWritableYear = 9999;

QString padded(int value, int width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// localZone null: the system's time zone.
std::optional<QDateTime> parseIn(const QString& text, const QTimeZone* localZone) {
    // Hand-written match of "^\d{8}T\d{6}(\.\d+)?(Z|[+-]\d{4})?$" with ASCII digits only, so that
    // digits of other scripts cannot slip into a date.
    const QString trimmed = text.trimmed();
    const QStringView view(trimmed);
    if (view.size() < 15 || !allDigits(view.first(8)) || view.at(8) != u'T' || !allDigits(view.sliced(9, 6)))
        return std::nullopt;
    QStringView rest = view.sliced(15);
    if (!rest.isEmpty() && rest.front() == u'.') {
        qsizetype digits = 1;
        while (digits < rest.size() && isAsciiDigit(rest.at(digits)))
            ++digits;
        if (digits == 1)
            return std::nullopt;
        rest = rest.sliced(digits); // the fraction of a second is not used
    }
    std::optional<int> offsetSeconds;
    if (rest == u"Z") {
        offsetSeconds = 0;
    } else if (rest.size() == 5 && (rest.front() == u'+' || rest.front() == u'-') &&
               allDigits(rest.sliced(1))) {
        const int hours = number(rest.sliced(1, 2));
        const int minutes = number(rest.sliced(3, 2));
        // A strict reading of the zone takes no hours beyond 23 and no minutes beyond 59.
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (rest.front() == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    } else if (!rest.isEmpty()) {
        return std::nullopt;
    }

    const QDate date(number(view.first(4)), number(view.sliced(4, 2)), number(view.sliced(6, 2)));
    const QTime time(number(view.sliced(9, 2)), number(view.sliced(11, 2)), number(view.sliced(13, 2)));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime instant = offsetSeconds ? QDateTime(date, time, Qt::OffsetFromUTC, *offsetSeconds)
                                            : QDateTime(date, time, localZone ? *localZone : systemZone());
    if (!instant.isValid())
        return std::nullopt;
    const QDateTime utc = instant.toUTC();
    // Devices report zero dates: nothing at or before the epoch is a date.
    if (utc.toMSecsSinceEpoch() <= 0)
        return std::nullopt;
    // A zone can carry a date past the last year of four digits ("99991231T235959-2359" is in
    // 10000 in UTC): such a date could never be written back to the device, in UTC or locally.
    const QTimeZone local = localZone ? *localZone : systemZone();
    if (utc.date().year() > lastWritableYear || utc.toTimeZone(local).date().year() > lastWritableYear)
        return std::nullopt;
    return utc;
}

QString encodeIn(const QDateTime& date, const QTimeZone* localZone) {
    if (!date.isValid())
        return QString();
    // The wall time is the instant moved by the zone's offset; one offset lookup costs a fraction
    // of a conversion into the zone, and a listing encodes two dates per object.
    const QTimeZone zone = localZone ? *localZone : systemZone();
    const int offset = zone.offsetFromUtc(date);
    const qint64 wallSeconds = floorDivision(date.toMSecsSinceEpoch(), 1000) + offset;
    const qint64 days = floorDivision(wallSeconds, secondsPerDay);
    const int secondOfDay = int(wallSeconds - days * secondsPerDay);
    const QDate day = QDate::fromJulianDay(unixEpochJulianDay + days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000);
    const int offsetMinutes = qAbs(offset) / 60;
    return padded(day.year(), 4) + padded(day.month(), 2) + padded(day.day(), 2) + QLatin1Char('T') +
           padded(time.hour(), 2) + padded(time.minute(), 2) + padded(time.second(), 2) +
           QLatin1Char(offset < 0 ? '-' : '+') + padded(offsetMinutes / 60, 2) +
           padded(offsetMinutes % 60, 2);
}

} // namespace

std::optional<QDateTime> parse(const QString& text) {
    return parseIn(text, nullptr);
}

std::optional<QDateTime> parse(const QString& text, const QTimeZone& localZone) {
    return parseIn(text, &localZone);
}

QString encode(const QDateTime& date) {
    return encodeIn(date, nullptr);
}

QString encode(const QDateTime& date, const QTimeZone& localZone) {
    return encodeIn(date, &localZone);
}

} // namespace kestrune::MTPDate
