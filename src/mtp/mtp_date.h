#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

// PTP date-time texts: "yyyyMMddThhmmss", an optional fraction of a second (dropped) and an
// optional zone ("Z" or +hhmm/-hhmm). A text without a zone is in the local time zone: the
// system's, looked up at most once a second, unless the caller passes one.
namespace kestrune::MTPDate {

// The instant in UTC, or no value for any other form, an impossible date, a date not after
// 1970-01-01 00:00:00 UTC (devices report zero dates), or one whose year in UTC or in the local
// zone is past 9999, which encode could not write. Digits are ASCII only.
std::optional<QDateTime> parse(const QString& text);
std::optional<QDateTime> parse(const QString& text, const QTimeZone& localZone);

// "yyyyMMddThhmmss" in the local time zone followed by its offset (+hhmm, "+0000" for UTC); no
// fraction. An invalid date gives the empty text.
QString encode(const QDateTime& date);
QString encode(const QDateTime& date, const QTimeZone& localZone);

} // namespace kestrune::MTPDate
