#pragma once

#include "base/errors.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// A failure of the log's own file work. The code is the failing call's errno, EPERM for a file or
// folder of another owner, of the wrong type or with more than one link, and EINVAL for a
// location outside the log folders.
class LogFileError : public KestruneError {
public:
    explicit LogFileError(int code)
        : code_(code) {}
    QString errorDomain() const override { return QStringLiteral("POSIX"); }
    long errorCode() const override { return code_; }
    QString englishDescription() const override;

private:
    int code_;
};

// The diagnostic log: one plain-text file per launch in a folder per day under
// $XDG_STATE_HOME/Kestrune/Logs, lines "[<UTC time>] [<LEVEL>] <message>" with sensitive values
// redacted. Callers never wait: lines are written in order on one background thread. The folders
// are walked from "/" without following links, with owner, type and modes checked, when the file
// is first written and whenever it or a folder above it was removed, moved or replaced; the lines
// between keep the file open and re-check it with a status call per item.
//
// The static functions use the process-wide log; an instance with its own environment serves
// tests.
class KestruneLog {
public:
    enum class Level { info, warn, error };

    struct Environment {
        QString rootPath;
        std::function<QDateTime()> clock;
        // Names the day folders and the launch's file.
        QTimeZone timeZone;
        qint64 processId = 0;
        // Replaced by "~" in reports.
        QString homePath;
        // Receives the one fallback line of a line that could not be written.
        std::function<void(const QString&)> systemLog;
        // The first line starts the one pruning run of this log.
        bool prunesOnFirstLine = true;
    };
    // The user's log root and the real clock, process and system log. In test runs the root is a
    // fresh temporary folder, never the user's logs.
    static Environment defaultEnvironment();
    // $XDG_STATE_HOME/Kestrune/Logs, by default ~/.local/state/Kestrune/Logs.
    static QString userLogRoot();

    explicit KestruneLog(Environment environment);
    // Writes every queued line, then stops the writer.
    ~KestruneLog();
    KestruneLog(const KestruneLog&) = delete;
    KestruneLog& operator=(const KestruneLog&) = delete;

    static KestruneLog& shared();

    static void info(const QString& message);
    static void warn(const QString& message);
    // "domain=... code=... <context> description=..." for typed errors; other exceptions give
    // their type (or error category) as the domain.
    static void error(const std::exception& error, const QString& context);
    // Writes every line queued so far; called once when the run-time stops.
    static void flush();
    // The redacted text of a log file (this launch's file of today by default), after every line
    // requested before it is written. Throws LogFileError when the file cannot be read as UTF-8.
    static QString diagnosticReport(const std::optional<QString>& filePath = std::nullopt);
    // This launch's file for the day of the given moment.
    static QString fileURL(const QDateTime& date);
    static QString systemSummary();
    // From the first sensitive key of each line ("path=", "Token=", ...) the rest of that line
    // becomes "<key>=<redacted>".
    static QString redactDiagnosticText(const QString& text);
    // Control characters cannot forge lines: line breaks become blanks, others "\xHH".
    static QString escapeControlCharacters(const QString& text);
    // Removes the day folders (named yyyy-MM-dd, owned by the user) older than the given number of
    // days counted back from the day of now. Stops at the first failure and throws it.
    static void pruneOldDayDirectories(const QString& rootPath, const QDateTime& now, int retentionDays,
                                       const QTimeZone& timeZone = QTimeZone::systemTimeZone());

    // This log's entry points.
    void append(Level level, const QString& message);
    void appendError(const std::exception& error, const QString& context);
    void waitForQueuedLines();
    QString report(const std::optional<QString>& filePath = std::nullopt);
    QString filePath(const QDateTime& date);
    // The root with the folders above it resolved once: a home folder behind a symbolic link is
    // accepted, a link at the root or below is refused.
    QString rootPath() const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

} // namespace kestrune
