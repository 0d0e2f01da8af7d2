/*
 * Writes diagnostic lines to a file per day and run through one background thread, so that callers
 * of append do not wait for the disk. append works out the path and the text on the calling
 * thread, then queues a task; State::run takes tasks in order and does the file work. report and
 * waitForQueuedLines use the same queue through runAndWait, so they come after the lines queued
 * before them. Text is escaped and redacted before it is queued, and redacted again when a report
 * is read. The destructor drains the queue before the thread ends.
 */
#include "base/kestrune_log.h"

#include "base/kestrune_runtime.h"
#include "base/localization.h"
#include "base/log_files.h"
#include "base/log_line.h"
#include "base/worker_thread_priority.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <cxxabi.h>
#include <deque>
#include <future>
#include <mutex>
#include <syslog.h>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <unistd.h>

namespace kestrune {

namespace {

// For a key K the pattern matches from K= to the end of the line, in any letter case and only
// where K starts at a word boundary. Group 1 keeps the key as it was spelled.
QString redactionPattern() {
    return QStringLiteral("(?i)\\b(") + LogLine::redactedKeys().join(QLatin1Char('|')) +
           QStringLiteral(")=.*$");
}

QString levelText(KestruneLog::Level level) {
    switch (level) {
    case KestruneLog::Level::info:
        return QStringLiteral("INFO");
    case KestruneLog::Level::warn:
        return QStringLiteral("WARN");
    case KestruneLog::Level::error:
        return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO");
}

bool isLineBreak(char16_t c) {
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// typeid on a polymorphic reference gives the object's real class. __cxa_demangle allocates with
// malloc, hence free, which accepts null; if it fails, the mangled name is used.
QString demangledTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return name;
}

// Domain and code of any exception: typed errors name themselves, a system error its category,
// anything else its type with code 0.
QString errorMessage(const std::exception& error, const QString& context) {
    QString domain;
    long code = 0;
    if (const auto* typed = dynamic_cast<const KestruneError*>(&error)) {
        domain = typed->errorDomain();
        code = typed->errorCode();
    } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        domain = QString::fromUtf8(system->code().category().name());
        code = system->code().value();
    } else {
        domain = demangledTypeName(error);
    }
    // Redaction runs to the end of the line, so a redacted key inside the context hides the
    // description too, while the domain and code before it remain.
    return QStringLiteral("domain=") + domain + QStringLiteral(" code=") + QString::number(code) +
           QLatin1Char(' ') + context + QStringLiteral(" description=") + describeError(error);
}

QString formatted(const QDateTime& moment, const QTimeZone& zone, const QString& pattern) {
    return QLocale::c().toString(moment.toTimeZone(zone), pattern);
}

void writeToSystemLog(const QString& line) {
    ::syslog(LOG_ERR, "%s", line.toUtf8().constData());
}

QString lineTime(const QDateTime& moment) {
    return moment.toUTC().toString(Qt::ISODate);
}

// The shared log is a static object whose destructor still writes queued lines while the process
// exits, after the static objects made later than the log are gone. Qt makes its date machinery
// (calendars, locale data) on first use: made while the log is being constructed, it is destroyed
// after the log, so the writer never formats a date with it half torn down.
void prepareDateHandling(const QTimeZone& zone) {
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    (void)lineTime(moment);
    (void)formatted(moment, zone, QStringLiteral("yyyy-MM-dd"));
    (void)QLocale::c().toDate(QStringLiteral("2001-01-01"), QStringLiteral("yyyy-MM-dd"));
}

} // namespace

QString LogFileError::englishDescription() const {
    return QStringLiteral(QT_TRID_NOOP("The diagnostic log could not be read or written."));
}

// Held by unique_ptr, so its address stays fixed while the writer thread and queued tasks use a
// raw pointer to it.
struct KestruneLog::State {
    Environment environment;
    QByteArray root;
    // Touched only by the writer thread.
    LogFiles::LogAppender appender;

    // Guards sessionStartedAt: it is written inside call_once and read only after passing that
    // same call.
    std::once_flag sessionOnce;
    QDateTime sessionStartedAt;
    std::once_flag pruneOnce;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread writer;

    void run() {
        runAsBackgroundThread();
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                // The predicate covers spurious wake-ups and a notify sent before the wait began.
                wake.wait(lock, [&] { return stopping || !tasks.empty(); });
                // The queue can be empty here only when stopping is set, so tasks already queued
                // are run before the thread ends.
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Runs unlocked, so callers can queue more during slow file work. A task must not let
            // an exception out, as one leaving the thread function ends the process; the
            // packaged_task in runAndWait keeps its exception for the waiter.
            task();
        }
    }

    void enqueue(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }

    // Runs a task after every earlier one and waits for it; inline when already on the writer.
    template <typename Fn> auto runAndWait(Fn fn) -> decltype(fn()) {
        using Result = decltype(fn());
        // Waiting here for a task that only this thread can run would never end.
        if (std::this_thread::get_id() == writer.get_id())
            return fn();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
        std::future<Result> result = task->get_future();
        enqueue([task] { (*task)(); });
        // Rethrows in the caller what the task threw, such as the LogFileError that report raises
        // for bad UTF-8.
        return result.get();
    }
};

KestruneLog::Environment KestruneLog::defaultEnvironment() {
    Environment environment;
    environment.rootPath = userLogRoot();
    environment.clock = [] { return QDateTime::currentDateTimeUtc(); };
    environment.timeZone = QTimeZone::systemTimeZone();
    environment.processId = static_cast<qint64>(::getpid());
    environment.homePath = QDir::homePath();
    environment.systemLog = writeToSystemLog;
    return environment;
}

// XDG_STATE_HOME=/data/state gives /data/state/Kestrune/Logs; when it is unset, or relative such
// as "state", the result is .local/state/Kestrune/Logs under the home folder.
QString KestruneLog::userLogRoot() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // Relative values are invalid by the XDG rules and ignored.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(state + QStringLiteral("/Kestrune/Logs"));
}

KestruneLog::KestruneLog(Environment environment)
    : d_(std::make_unique<State>()) {
    d_->environment = std::move(environment);
    if (!d_->environment.clock)
        d_->environment.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!d_->environment.systemLog)
        d_->environment.systemLog = writeToSystemLog;
    if (!d_->environment.timeZone.isValid())
        d_->environment.timeZone = QTimeZone::systemTimeZone();
    prepareDateHandling(d_->environment.timeZone);
    const QString root = QDir::cleanPath(QDir(d_->environment.rootPath).absolutePath());
    d_->root = LogFiles::resolveAbove(QFile::encodeName(root));
    // Started last: environment and root are complete before the writer can run, and the
    // destructor joins it before State is freed.
    d_->writer = std::thread([state = d_.get()] { state->run(); });
}

KestruneLog::~KestruneLog() {
    {
        std::lock_guard lock(d_->mutex);
        // Set under the lock, or the writer could test its condition, miss the change and then
        // sleep through the notify.
        d_->stopping = true;
    }
    d_->wake.notify_one();
    d_->writer.join();
}

KestruneLog& KestruneLog::shared() {
    // Test runs write into a temporary folder of their own, removed after the log has stopped.
    static const std::unique_ptr<QTemporaryDir> testRoot =
        KestruneRuntime::isTesting()
            ? std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrune-log-XXXXXX"))
            : nullptr;
    // Statics are destroyed in reverse order of construction, so testRoot, made first, outlives
    // the log and its final writes.
    static KestruneLog log([] {
        Environment environment = defaultEnvironment();
        if (testRoot)
            environment.rootPath = testRoot->path() + QStringLiteral("/Logs");
        return environment;
    }());
    return log;
}

void KestruneLog::info(const QString& message) {
    shared().append(Level::info, message);
}

void KestruneLog::warn(const QString& message) {
    shared().append(Level::warn, message);
}

void KestruneLog::error(const std::exception& error, const QString& context) {
    shared().appendError(error, context);
}

void KestruneLog::flush() {
    shared().waitForQueuedLines();
}

QString KestruneLog::diagnosticReport(const std::optional<QString>& filePath) {
    return shared().report(filePath);
}

QString KestruneLog::fileURL(const QDateTime& date) {
    return shared().filePath(date);
}

QString KestruneLog::systemSummary() {
    auto word = [](QString text) {
        text.replace(QLatin1Char(' '), QLatin1Char('-'));
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    };
    return QStringLiteral("os=") + word(QSysInfo::productType()) + QLatin1Char('-') +
           word(QSysInfo::productVersion()) + QStringLiteral(" kernel=") + word(QSysInfo::kernelVersion()) +
           QStringLiteral(" arch=") + word(QSysInfo::currentCpuArchitecture()) + QStringLiteral(" locale=") +
           word(QLocale::system().name());
}

QString KestruneLog::redactDiagnosticText(const QString& text) {
    // One compiled pattern per thread: matching never waits on another thread's lock.
    thread_local const QRegularExpression pattern(redactionPattern());
    // With no usable pattern the text is withheld altogether rather than passed on unredacted.
    if (!pattern.isValid())
        return QStringLiteral("<diagnostic redaction unavailable>");
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        for (QChar& c : line) {
            // Other line ends become spaces, so a value split by a carriage return or U+2028 stays
            // on one line and is replaced as a whole.
            if (isLineBreak(c.unicode()))
                c = QLatin1Char(' ');
        }
        line.replace(pattern, QStringLiteral("\\1=<redacted>"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString KestruneLog::escapeControlCharacters(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // Tested before the control range, which also contains newline and 0x85, so that these
        // become spaces. Tab is kept; 0x1B becomes the four characters \x1B, and 0x07 is padded to
        // \x07.
        if (isLineBreak(unit))
            result += QLatin1Char(' ');
        else if (unit != u'\t' && (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)))
            result += QStringLiteral("\\x") +
                      QString::number(unit, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

void KestruneLog::pruneOldDayDirectories(const QString& rootPath, const QDateTime& now, int retentionDays,
                                         const QTimeZone& timeZone) {
    if (retentionDays < 1 || !now.isValid())
        return;
    // Today counts as one of the days: with 14 on 20 March the cut-off is 13 days back, 7 March;
    // with 1 it is today.
    const QDate cutOff = now.toTimeZone(timeZone).date().addDays(1 - retentionDays);
    if (!cutOff.isValid())
        return;
    const QString root = QDir::cleanPath(QDir(rootPath).absolutePath());
    LogFiles::pruneDayDirectories(LogFiles::resolveAbove(QFile::encodeName(root)), cutOff);
}

void KestruneLog::append(Level level, const QString& message) {
    State* state = d_.get();
    if (state->environment.prunesOnFirstLine) {
        // Queued ahead of the first line: it only removes folders of earlier days, and a run that
        // finishes before the next line keeps the order of file work plain.
        std::call_once(state->pruneOnce, [&] {
            const QString root = rootPath();
            const QDateTime now = state->environment.clock();
            const QTimeZone zone = state->environment.timeZone;
            state->enqueue([root, now, zone] {
                try {
                    pruneOldDayDirectories(root, now, 14, zone);
                } catch (...) {
                    // Pruning is best effort; the next launch tries again.
                }
            });
        });
    }
    // The file is chosen by the clock at the call, while the time in the line is taken when the
    // writer runs the task.
    const QString file = filePath(state->environment.clock());
    // Escaping first turns line breaks into spaces, so redaction covers the whole rest of the
    // message. In the other order, K=a followed by a line break and b would keep b.
    const QString text = redactDiagnosticText(escapeControlCharacters(message));
    const QString levelName = escapeControlCharacters(levelText(level));
    state->enqueue([state, file, text, levelName] {
        const QDateTime now = state->environment.clock();
        const QString line = QLatin1Char('[') + lineTime(now) + QStringLiteral("] [") + levelName +
                             QStringLiteral("] ") + text + QLatin1Char('\n');
        // Failures go to the system log, since logging them here would queue another write to the
        // same file. The message carries only domain and code, not the path or the line.
        try {
            state->appender.append(QFile::encodeName(file), state->root, line.toUtf8());
        } catch (const LogFileError& failure) {
            state->environment.systemLog(
                QStringLiteral("Kestrune could not write its diagnostic log: domain=%1 code=%2")
                    .arg(failure.errorDomain())
                    .arg(failure.errorCode()));
        } catch (const std::exception&) {
            state->environment.systemLog(
                QStringLiteral("Kestrune could not write its diagnostic log: domain=std::exception code=0"));
        }
    });
}

void KestruneLog::appendError(const std::exception& error, const QString& context) {
    append(Level::error, errorMessage(error, context));
}

void KestruneLog::waitForQueuedLines() {
    // An empty task is enough: the queue is first in, first out, so once it runs the earlier lines
    // have been handled. Lines queued after it are not waited for.
    d_->runAndWait([] {});
}

QString KestruneLog::report(const std::optional<QString>& filePath) {
    const QString file = filePath ? *filePath : this->filePath(d_->environment.clock());
    const QString home = d_->environment.homePath;
    // Reading on the writer thread means that lines queued before this call have been handled and
    // no append is under way.
    return d_->runAndWait([file, home] {
        const QByteArray bytes = LogFiles::readFile(QFile::encodeName(file));
        // Stateless makes a sequence cut off at the end an error too. Decoding happens on
        // conversion to QString, so hasError must be asked after it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throw LogFileError(EILSEQ);
        // A home of / would turn each slash in the text into ~. With /home/u as home, /home/u/x
        // becomes ~/x.
        if (!home.isEmpty() && home != QLatin1String("/"))
            text.replace(home, QStringLiteral("~"));
        return redactDiagnosticText(text);
    });
}

QString KestruneLog::filePath(const QDateTime& date) {
    State* state = d_.get();
    // The first call fixes the session start, so the file name stays the same for the run while
    // the folder follows the date: start 09:05:07, process 42 and 20 March 2024 give
    // 2024-03-20/09-05-07-p42.log under the root.
    std::call_once(state->sessionOnce, [&] { state->sessionStartedAt = state->environment.clock(); });
    const QTimeZone& zone = state->environment.timeZone;
    const QString day = formatted(date, zone, QStringLiteral("yyyy-MM-dd"));
    const QString name = formatted(state->sessionStartedAt, zone, QStringLiteral("HH-mm-ss")) +
                         QStringLiteral("-p") + QString::number(state->environment.processId) +
                         QStringLiteral(".log");
    return rootPath() + QLatin1Char('/') + day + QLatin1Char('/') + name;
}

QString KestruneLog::rootPath() const {
    return QFile::decodeName(d_->root);
}

} // namespace kestrune
