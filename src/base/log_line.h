#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <concepts>
#include <utility>

namespace kestrune {

// One diagnostic log line of the form "<event> key=value key=value", built field by field:
//
//     KestruneLog::info(LogLine("mtp.download.start").field("file", name).field("bytes", size));
//
// The log redacts everything from the first sensitive key of a line to its end (see
// redactedKeys()), so fields that may carry names or paths go last.
class LogLine {
public:
    explicit LogLine(QString event)
        : text_(std::move(event)) {}

    LogLine& field(const char* key, const QString& value) & {
        text_ += QLatin1Char(' ') + QLatin1String(key) + QLatin1Char('=') + value;
        return *this;
    }
    LogLine& field(const char* key, const char* value) & { return field(key, QString::fromUtf8(value)); }
    LogLine& field(const char* key, bool value) & {
        return field(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    template <std::integral T>
    requires(!std::same_as<T, bool>) LogLine& field(const char* key, T value) & {
        return field(key, QString::number(value));
    }
    // Seconds with millisecond precision, written "1.250s".
    LogLine& seconds(const char* key, double value) & {
        return field(key, QString::number(value, 'f', 3) + QLatin1Char('s'));
    }
    // A decimal with the given number of places.
    LogLine& decimal(const char* key, double value, int places = 2) & {
        return field(key, QString::number(value, 'f', places));
    }

    template <typename... Args> LogLine&& field(Args&&... args) && {
        field(std::forward<Args>(args)...);
        return std::move(*this);
    }
    LogLine&& seconds(const char* key, double value) && {
        seconds(key, value);
        return std::move(*this);
    }
    LogLine&& decimal(const char* key, double value, int places = 2) && {
        decimal(key, value, places);
        return std::move(*this);
    }

    const QString& text() const { return text_; }
    operator QString() const { return text_; } // NOLINT: a line is its text

    // The keys whose values the log never writes: from the first of them in a line to its end,
    // the line reads "<key>=<redacted>". Matched whole and case-insensitively.
    static const QStringList& redactedKeys();

private:
    QString text_;
};

// The rate of a transfer for a log line's decimal field; a time under a millisecond counts as one.
inline double mebibytesPerSecond(quint64 bytes, double elapsedSeconds) {
    return double(bytes) / 1048576.0 / std::max(elapsedSeconds, 0.001);
}

} // namespace kestrune
