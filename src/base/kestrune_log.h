#pragma once

#include <QString>

#include <exception>

namespace kestrune {

// The diagnostic log. Callers never wait: lines are written in order on a background thread.
class KestruneLog {
public:
    static void info(const QString& message);
    static void warn(const QString& message);
    // "domain=... code=... <context> description=..." for typed errors.
    static void error(const std::exception& error, const QString& context);
    // Writes every line queued so far; called once when the run-time stops.
    static void flush();
};

} // namespace kestrune
