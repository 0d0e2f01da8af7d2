#include "base/kestrune_log.h"

#include <QDebug>

namespace kestrune {

void KestruneLog::info(const QString& message) { qInfo().noquote() << "[INFO]" << message; }

void KestruneLog::warn(const QString& message) { qWarning().noquote() << "[WARN]" << message; }

void KestruneLog::error(const std::exception& error, const QString& context) {
    qWarning().noquote() << "[ERROR]" << context << error.what();
}

void KestruneLog::flush() {}

} // namespace kestrune
