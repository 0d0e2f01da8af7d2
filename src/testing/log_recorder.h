#pragma once

#include "base/kestrune_log.h"

#include <QString>
#include <QStringList>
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

} // namespace kestrune::testing
