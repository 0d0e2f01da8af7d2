#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace kestrune {

// The fields of a transfer queue item that the estimates read. TransferQueueItem carries the same
// names (and the same state names), so a queue of either can be passed to the functions below.
struct TransferEstimateInput {
    enum class State {
        waiting,
        transferring,
        finalizing,
        cancelRequested,
        draining,
        completed,
        skipped,
        failed,
        cancelled,
        interrupted
    };
    State state = State::waiting;
    quint64 completed = 0;
    quint64 total = 0;
    std::optional<double> bytesPerSecond;
};

// Rate and remaining-time texts of the transfer queue (transfer panel, launcher progress).
namespace TransferEstimateText {

// Beyond this a remaining time is no estimate: the rate was too small to mean anything.
inline constexpr double maximumSeconds = 9.0e15;

// The measured rate of the first transferring item that has one, in bytes per second. A rate that
// is not a finite number gives no estimate.
template <typename Queue> std::optional<double> queueRate(const Queue& queue) {
    for (const auto& item : queue) {
        using State = std::remove_cvref_t<decltype(item.state)>;
        if (item.state == State::transferring && item.bytesPerSecond) {
            const double rate = *item.bytesPerSecond;
            if (!std::isfinite(rate))
                return std::nullopt;
            return rate;
        }
    }
    return std::nullopt;
}

// The bytes left of the waiting and transferring items at the queue's rate, in seconds; nothing
// without a positive rate, without bytes left, or when the time is out of any sensible range.
template <typename Queue> std::optional<double> queueDuration(const Queue& queue) {
    const std::optional<double> rate = queueRate(queue);
    if (!rate || !(*rate > 0))
        return std::nullopt;
    quint64 remaining = 0;
    for (const auto& item : queue) {
        using State = std::remove_cvref_t<decltype(item.state)>;
        if (item.state != State::waiting && item.state != State::transferring)
            continue;
        if (item.total <= item.completed)
            continue;
        const quint64 left = item.total - item.completed;
        // Saturate: a corrupted size must not wrap the sum round to a small number.
        remaining = left > std::numeric_limits<quint64>::max() - remaining
                        ? std::numeric_limits<quint64>::max()
                        : remaining + left;
    }
    if (remaining == 0)
        return std::nullopt;
    const double seconds = static_cast<double>(remaining) / *rate;
    if (!std::isfinite(seconds) || seconds > maximumSeconds)
        return std::nullopt;
    return seconds;
}

// "12.3 MB/s": negative and not-a-number rates show zero, the byte count is capped at the largest
// signed 64-bit value; decimal units in the interface language's locale.
QString rate(double bytesPerSecond);

// "3 min" below an hour (at least 1), "2 h 01 min" from an hour on; negative times count as 0.
// Not a number, infinity or a time beyond maximumSeconds is no estimate: an empty text.
QString duration(double seconds);

// Decimal units with the precision a reader expects: whole bytes and kilobytes, one decimal for
// megabytes, two from gigabytes on; counts beyond the largest signed 64-bit value are capped. Below
// a kilobyte the word takes the plural form of the language written in the locale ("1 byte").
QString byteCount(quint64 bytes, const QLocale& locale);

} // namespace TransferEstimateText

} // namespace kestrune
