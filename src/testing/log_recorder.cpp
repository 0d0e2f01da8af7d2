/*
 * Gathers log messages, each prefixed with its level, behind a mutex, so that a test can read them
 * while other threads still log.
 */
#include "testing/log_recorder.h"

namespace kestrune::testing {

// The callback holds a bare pointer to this recorder, which must outlive every call of it.
std::function<void(KestruneLog::Level, const QString&)> LogRecorder::observer() {
    return [this](KestruneLog::Level level, const QString& message) {
        const QString name = level == KestruneLog::Level::info   ? QStringLiteral("INFO ")
                             : level == KestruneLog::Level::warn ? QStringLiteral("WARN ")
                                                                 : QStringLiteral("ERROR ");
        std::lock_guard lock(mutex_);
        lines_.append(name + message);
    };
}

QStringList LogRecorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Filters the copy from lines(), so the lock is not held during the search.
QStringList LogRecorder::linesStartingWith(const QString& prefix) const {
    QStringList result;
    for (const QString& line : lines())
        if (line.startsWith(prefix))
            result.append(line);
    return result;
}

} // namespace kestrune::testing
