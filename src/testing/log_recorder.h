#pragma once

#include "base/kestrune_log.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <mutex>

namespace kestrune::testing {

// Collects the diagnostic lines given to a log observer.
class LogRecorder {
public:
    std::function<void(KestruneLog::Level, const QString&)> observer();
    QStringList lines() const; // "INFO ...", "WARN ...", "ERROR ..."
    QStringList linesStartingWith(const QString& prefix) const;

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// The diagnostic log of this launch so far; empty before its first line.
inline QString diagnosticLogSoFar() {
    KestruneLog::flush();
    try {
        return KestruneLog::diagnosticReport();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace kestrune::testing
