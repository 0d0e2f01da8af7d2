#include "base/settings_store.h"

#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/own_file.h"
#include "base/settings_not_kept.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune {

namespace {

QString settingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Kestrune");
}

QString standardPath() {
    return settingsFolder() + QStringLiteral("/Kestrune.ini");
}

// The lock file QSettings keeps beside the file while it writes (QLockFile): a few lines of text.
constexpr qint64 maximumLockFileSize = 64 * 1024;

std::atomic<qint64> lockRetryDelayMs{SettingsStore::defaultLockRetryDelay.count()};

std::mutex notKeptRecordMutex;
QString notKeptRecordPath;

// QLockFile's rules for a lock QSettings keeps beside the file while it writes: the lock file
// names its owner as lines "pid", "application", "host name", "machine id", "boot id", and the lock
// counts as left behind (stale) when its owner, on this machine (its machine id, else its host name)
// and since this boot, is no longer running that application, or when it was last written more
// than half a minute ago or is dated more than half a minute ahead.
constexpr std::chrono::milliseconds settingsStaleLockTime{30000};

// QLockFile's reading of a line, up to and with its line break, whose last byte is dropped. It
// reads the file as text: the first line loses every carriage return, the others one right before
// their line break.
QByteArray nextLockLine(const QByteArray& contents, qsizetype& at) {
    if (at >= contents.size())
        return {};
    const bool first = at == 0;
    const qsizetype breakAt = contents.indexOf('\n', at);
    const qsizetype end = breakAt < 0 ? contents.size() : breakAt + 1;
    QByteArray line = contents.mid(at, end - at);
    at = end;
    if (first)
        line.replace('\r', QByteArray());
    else if (line.endsWith("\r\n"))
        line.remove(line.size() - 2, 1);
    line.chop(1);
    return line;
}

// The file name of the program a process runs, as QLockFile finds it; "/ERROR/" (never a file
// name) when the process cannot be looked at.
QString programOfProcess(qint64 pid) {
    if (!QFileInfo::exists(QStringLiteral("/proc/version")))
        return {};
    QByteArray target(PATH_MAX + 1, Qt::Uninitialized);
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
    if (length <= 0 || length >= target.size())
        return QStringLiteral("/ERROR/");
    target.truncate(length);
    if (target.endsWith(" (deleted)"))
        target.chop(int(sizeof(" (deleted)")) - 1);
    return QFileInfo(QFile::decodeName(target)).fileName();
}

bool processRuns(qint64 pid, const QString& application) {
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH)
        return false;
    const QString program = programOfProcess(pid);
    if (program.isEmpty())
        return true;
    QFileInfo named(application);
    if (named.isSymLink())
        named.setFile(named.symLinkTarget());
    return program == named.fileName();
}

// Whether a lock file with these contents, last written at the given time, is held by a live
// process in QLockFile's eyes: what QSettings would wait for rather than take over.
bool lockFileIsLive(const QByteArray& contents, const QDateTime& lastWritten) {
    qsizetype at = 0;
    const QByteArray pidLine = nextLockLine(contents, at);
    const QByteArray application = nextLockLine(contents, at);
    const QByteArray hostName = nextLockLine(contents, at);
    const QByteArray hostId = nextLockLine(contents, at);
    const QByteArray bootId = nextLockLine(contents, at);
    bool parsed = false;
    const qint64 pid = pidLine.toLongLong(&parsed);
    if (!pidLine.isEmpty() && parsed && pid > 0) {
        bool sameHost = hostName.isEmpty() || QString::fromUtf8(hostName) == QSysInfo::machineHostName();
        if (!hostId.isEmpty()) {
            const QByteArray ourHostId = QSysInfo::machineUniqueId();
            if (!ourHostId.isEmpty())
                sameHost = ourHostId == hostId;
        }
        if (sameHost) {
            if (!bootId.isEmpty() && bootId != QSysInfo::bootUniqueId())
                return false;
            if (!processRuns(pid, QString::fromUtf8(application)))
                return false;
        }
    }
    // An owner that cannot be told (another machine, unreadable lines) holds it until it is half a
    // minute old, or dated more than that ahead: another machine's clock, or one set back.
    const qint64 age = lastWritten.msecsTo(QDateTime::currentDateTimeUtc());
    return std::abs(age) <= settingsStaleLockTime.count();
}

// Whether a live process holds the lock QSettings takes before it writes the file. Only read: the
// lock file's lines and its time tell, as they tell QLockFile, so nothing is made, synced or
// removed (QSettings clears a lock left by a process that ended as it writes). A folder where no
// lock can be made cannot take the file's writes either.
bool lockIsHeld(const QString& path) {
    const QString lockPath = path + QStringLiteral(".lock");
    const QString folder = QFileInfo(lockPath).absolutePath();
    // No folder yet: nobody holds a lock in it, and QSettings makes the folder as it writes.
    if (!QFileInfo(folder).isDir())
        return false;
    const fs::UniqueFd lock = fs::openOwnFile(lockPath, maximumLockFileSize, fs::FinalLink::refuse);
    if (lock.isOpen()) {
        struct stat status {};
        if (::fstat(lock.get(), &status) != 0)
            throw FileSystemError(QStringLiteral("read"), lockPath, errno);
        QByteArray contents(qsizetype(maximumLockFileSize), Qt::Uninitialized);
        const ssize_t length = ::pread(lock.get(), contents.data(), size_t(contents.size()), 0);
        if (length < 0)
            throw FileSystemError(QStringLiteral("read"), lockPath, errno);
        contents.truncate(length);
        const QDateTime lastWritten = QDateTime::fromMSecsSinceEpoch(
            qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000, Qt::UTC);
        if (lockFileIsLive(contents, lastWritten))
            return true;
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0 && errno != ENOENT)
        throw FileSystemError(QStringLiteral("write"), path, errno == EROFS ? EROFS : EACCES);
    return false;
}

class FileSettingsStore;
// A store whose write a lock holds up is kept until that write is made or the process ends, so
// that dropping the last holder of a store never drops its changes.
void holdUntilWritten(const std::shared_ptr<FileSettingsStore>& store);
// Returns the registry's hold, for the caller to let go of once it no longer uses the store.
std::shared_ptr<FileSettingsStore> letGo(const FileSettingsStore* store);

// An INI file read and written through QSettings, which opens it the blocking way, reads it whole,
// writes through a link to whatever it names and waits for a lock another process holds. So the
// file is looked at safely (checkSettingsFile) before QSettings may touch it, at start and before
// every write, and QSettings lives only for the length of one checked read or write. The values
// are kept here. A file refused (not a regular file or a link to one, too large, unreadable; before
// a write also something other than a lock file standing at its lock's name, or a write that
// failed) is never written again: the store keeps the values in memory for the rest of the process
// and says so once in the log. A lock held by a live process only puts the write off.
class FileSettingsStore final : public SettingsStore, public std::enable_shared_from_this<FileSettingsStore> {
public:
    explicit FileSettingsStore(QString path)
        : path_(std::move(path)) {
        // Changes are written on the application's thread, as QSettings itself would.
        if (QCoreApplication* application = QCoreApplication::instance())
            moveToThread(application->thread());
        try {
            checkSettingsFile(path_, false);
            values_ = readValues(QSettings(path_, QSettings::IniFormat));
        } catch (...) {
            refusal_ = std::current_exception();
        }
    }
    ~FileSettingsStore() override {
        // A store that outlives the application (a static one) was written when the application
        // went (see sharedStore); QSettings cannot be used any more once Qt's own statics are gone.
        // The log may be gone too: a refusal found now only keeps the file as it is.
        if (QCoreApplication::instance())
            flush(Flush::last);
    }
    // What became of the changes at a write as the application quits.
    enum class Outcome { nothingPending, written, locked, refused };
    // Writes what is pending now, once and without logging.
    Outcome flushBeforeExit() { return flush(Flush::last); }

    const QString& path() const { return path_; }
    // The keys whose changes are not written yet.
    QStringList pendingKeys() const {
        std::lock_guard lock(mutex_);
        QStringList keys = pending_.keys();
        keys.sort();
        return keys;
    }

    QVariant value(const QString& key, const QVariant& fallback) const override {
        std::lock_guard lock(mutex_);
        return values_.value(key, fallback);
    }
    void setValue(const QString& key, const QVariant& value) override {
        {
            std::lock_guard lock(mutex_);
            const auto found = values_.constFind(key);
            if (found != values_.constEnd() && *found == value)
                return;
            values_.insert(key, value);
            pending_.insert(key, value);
        }
        scheduleFlush();
        emit valueChanged(key);
    }
    void remove(const QString& key) override {
        {
            std::lock_guard lock(mutex_);
            if (!values_.remove(key))
                return;
            pending_.insert(key, std::nullopt);
        }
        scheduleFlush();
        emit valueChanged(key);
    }
    bool contains(const QString& key) const override {
        std::lock_guard lock(mutex_);
        return values_.contains(key);
    }
    bool isPersistent() const override {
        std::lock_guard lock(mutex_);
        return !refusal_;
    }
    std::optional<KeepingProblem> keepingProblem() const override {
        std::lock_guard lock(mutex_);
        if (!refusal_)
            return std::nullopt;
        return KeepingProblem{path_, refusal_, refusedAtStart_};
    }
    void sync() override { flush(Flush::now); }

    // Logs why the file was refused, once per store. Never called with the store's lock held: the
    // description is looked up in the interface language, which this store may hold.
    void reportRefusal() {
        std::exception_ptr refusal;
        QString context;
        {
            std::lock_guard lock(mutex_);
            if (!refusal_ || refusalReported_)
                return;
            refusalReported_ = true;
            refusal = refusal_;
            context = refusedAtStart_ ? QStringLiteral("settings.load.failed")
                                      : QStringLiteral("settings.persist.failed");
        }
        try {
            std::rethrow_exception(refusal);
        } catch (const std::exception& error) {
            KestruneLog::error(error, context);
        }
    }

private:
    static QHash<QString, QVariant> readValues(const QSettings& settings) {
        QHash<QString, QVariant> values;
        for (const QString& key : settings.allKeys())
            values.insert(key, settings.value(key));
        return values;
    }

    void scheduleFlush() {
        {
            std::lock_guard lock(mutex_);
            // A write put off by a lock takes these changes along when it is tried again.
            if (flushScheduled_ || retryScheduled_ || pending_.isEmpty() || refusal_)
                return;
            flushScheduled_ = true;
        }
        // Many changes in a row (a window dragged across the screen) make one write.
        QMetaObject::invokeMethod(
            this, [this] { flush(Flush::now); }, Qt::QueuedConnection);
    }

    // now: a change or sync(); retried: after a lock held the write up; last: as the store goes or
    // the application quits, once and silently.
    enum class Flush { now, retried, last };

    Outcome flush(Flush kind) {
        // Goes last: the registry's hold may be the last one of a store its holders dropped.
        std::shared_ptr<FileSettingsStore> heldBack;
        Outcome outcome = Outcome::nothingPending;
        bool retry = false;
        {
            std::lock_guard lock(mutex_);
            if (kind == Flush::now)
                flushScheduled_ = false;
            if (kind == Flush::retried)
                retryScheduled_ = false;
            if (pending_.isEmpty() || refusal_) {
                pending_.clear();
                outcome = Outcome::nothingPending;
            } else {
                try {
                    if (checkSettingsFile(path_, true) == SettingsFileAccess::locked) {
                        // Kept for later; a write at the end is not tried again.
                        outcome = Outcome::locked;
                        retry = kind != Flush::last && !retryScheduled_;
                        retryScheduled_ = retryScheduled_ || retry;
                    } else {
                        write();
                        outcome = Outcome::written;
                    }
                } catch (...) {
                    refusal_ = std::current_exception();
                    refusedAtStart_ = false;
                    pending_.clear();
                    outcome = Outcome::refused;
                }
            }
        }
        if (outcome == Outcome::locked) {
            // None while the store goes: its destructor is the one flushing.
            if (const std::shared_ptr<FileSettingsStore> self = weak_from_this().lock())
                holdUntilWritten(self);
        } else {
            heldBack = letGo(this);
        }
        if (retry) {
            // Timed on the application's thread; a store gone by then takes its timer along.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QTimer::singleShot(std::chrono::milliseconds(lockRetryDelayMs.load()), this,
                                       [this] { flush(Flush::retried); });
                },
                Qt::AutoConnection);
        }
        if (outcome == Outcome::refused && kind != Flush::last) {
            reportRefusal();
            emit keepingFailed();
        }
        return outcome;
    }

    // With the store's lock held and the file checked.
    void write() {
        QSettings settings(path_, QSettings::IniFormat);
        for (auto change = pending_.cbegin(); change != pending_.cend(); ++change) {
            if (change->has_value())
                settings.setValue(change.key(), **change);
            else
                settings.remove(change.key());
        }
        settings.sync();
        if (settings.status() == QSettings::AccessError) {
            // The file or its folder takes no writes (read-only, full): what was changed stays here.
            const QFileInfo file(path_);
            const bool denied =
                file.exists() ? !file.isWritable() : !QFileInfo(file.absolutePath()).isWritable();
            throw FileSystemError(QStringLiteral("write"), path_, denied ? EACCES : EIO);
        }
        // What the file holds now, the changes of other processes included.
        values_ = readValues(settings);
        pending_.clear();
    }

    const QString path_;
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
    // Keys changed since the last write: the new value, or nothing for a removed key.
    QHash<QString, std::optional<QVariant>> pending_;
    bool flushScheduled_ = false;
    // A write put off by a lock waits for its retry.
    bool retryScheduled_ = false;
    // Set: the file is never touched again by this store.
    std::exception_ptr refusal_;
    bool refusedAtStart_ = true;
    bool refusalReported_ = false;
};

class MemorySettingsStore final : public SettingsStore {
public:
    QVariant value(const QString& key, const QVariant& fallback) const override {
        std::lock_guard lock(mutex_);
        return values_.value(key, fallback);
    }
    void setValue(const QString& key, const QVariant& value) override {
        {
            std::lock_guard lock(mutex_);
            const auto found = values_.constFind(key);
            if (found != values_.constEnd() && *found == value)
                return;
            values_.insert(key, value);
        }
        emit valueChanged(key);
    }
    void remove(const QString& key) override {
        {
            std::lock_guard lock(mutex_);
            if (!values_.remove(key))
                return;
        }
        emit valueChanged(key);
    }
    bool contains(const QString& key) const override {
        std::lock_guard lock(mutex_);
        return values_.contains(key);
    }
    bool isPersistent() const override { return false; }
    void sync() override {}

private:
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
};

bool usableSuiteName(const QString& name) {
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
              c == QLatin1Char('_')))
            return false;
    }
    return name != QStringLiteral("Kestrune");
}

} // namespace

namespace {

// One store per file in a process, as QSettings shares one copy of a file among its objects: what
// one part of the application changed, another reads at once.
struct SharedStores {
    std::mutex mutex;
    QHash<QString, std::weak_ptr<FileSettingsStore>> stores;
    // The stores whose write a lock holds up, whoever else holds them.
    QHash<const FileSettingsStore*, std::shared_ptr<FileSettingsStore>> heldBack;
};

SharedStores& sharedStores() {
    static SharedStores shared;
    return shared;
}

} // namespace

namespace {

void holdUntilWritten(const std::shared_ptr<FileSettingsStore>& store) {
    const std::lock_guard lock(sharedStores().mutex);
    sharedStores().heldBack.insert(store.get(), store);
}

std::shared_ptr<FileSettingsStore> letGo(const FileSettingsStore* store) {
    const std::lock_guard lock(sharedStores().mutex);
    return sharedStores().heldBack.take(store);
}

// Run as the application object goes, while QSettings still works: the standard store lives on
// until the process's statics go, and its last changes would otherwise be lost.
void flushSharedStores() {
    SettingsStore::writeAllBeforeQuit();
}

QList<std::shared_ptr<FileSettingsStore>> liveStores() {
    QList<std::shared_ptr<FileSettingsStore>> live;
    const std::lock_guard lock(sharedStores().mutex);
    for (const std::weak_ptr<FileSettingsStore>& store : std::as_const(sharedStores().stores))
        if (std::shared_ptr<FileSettingsStore> held = store.lock())
            live.append(std::move(held));
    return live;
}

void tellNotKept(const SettingsStore::NotKept& lost, const std::exception& error,
                 std::chrono::milliseconds bound, const std::function<void(const QString&)>& tell) {
    const QString reason =
        lost.locked ? QStringLiteral("another program still held its lock “%1.lock” %2 s after Kestrune quit")
                          .arg(lost.filePath)
                          .arg(double(bound.count()) / 1000.0)
                    : describeError(error);
    const QString message = QStringLiteral("Kestrune: settings changes were not kept (%1) in “%2”: %3.")
                                .arg(lost.keys.join(QStringLiteral(", ")), lost.filePath, reason);
    if (tell) {
        tell(message);
    } else {
        const QByteArray line = message.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    KestruneLog::error(error, QStringLiteral("settings.quit.not-kept keys=%1").arg(lost.keys.size()));
}

std::shared_ptr<FileSettingsStore> sharedStore(const QString& filePath) {
    static std::once_flag registered;
    std::call_once(registered, [] { qAddPostRoutine(flushSharedStores); });
    const QString key = QFileInfo(filePath).absoluteFilePath();
    SharedStores& shared = sharedStores();
    const std::lock_guard lock(shared.mutex);
    if (std::shared_ptr<FileSettingsStore> existing = shared.stores.value(key).lock())
        return existing;
    auto made = std::make_shared<FileSettingsStore>(key);
    shared.stores.insert(key, made);
    return made;
}

} // namespace

std::shared_ptr<SettingsStore> SettingsStore::atPath(const QString& filePath) {
    std::shared_ptr<FileSettingsStore> store = sharedStore(filePath);
    store->reportRefusal();
    return store;
}

std::shared_ptr<SettingsStore> SettingsStore::standard() {
    static const std::shared_ptr<SettingsStore> store = sharedStore(standardPath());
    // Once the store exists, and without a once-guard: the log line's text is looked up in the
    // interface language, which is read from this very store.
    static std::atomic<bool> reported = false;
    if (!reported.load(std::memory_order_relaxed) && !reported.exchange(true))
        static_cast<FileSettingsStore*>(store.get())->reportRefusal();
    return store;
}

std::shared_ptr<SettingsStore> SettingsStore::suite(const QString& name) {
    if (!usableSuiteName(name))
        return nullptr;
    const QString folder = settingsFolder();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable())
        return nullptr;
    return atPath(folder + QLatin1Char('/') + name + QStringLiteral(".ini"));
}

namespace {
std::mutex overrideMutex;
std::shared_ptr<SettingsStore> overriddenStore;
} // namespace

std::shared_ptr<SettingsStore> interfaceSettingsStore() {
    {
        std::lock_guard lock(overrideMutex);
        if (overriddenStore)
            return overriddenStore;
    }
    return SettingsStore::standard();
}

void setInterfaceSettingsStore(std::shared_ptr<SettingsStore> store) {
    std::lock_guard lock(overrideMutex);
    overriddenStore = std::move(store);
}

std::shared_ptr<SettingsStore> SettingsStore::inMemory() {
    return std::make_shared<MemorySettingsStore>();
}

namespace {

// The suites of launches that keep theirs in memory, by name while in use: as with files, whoever
// asks for the same suite gets the same store.
std::shared_ptr<SettingsStore> memorySuite(const QString& name) {
    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<SettingsStore>> suites;
    const std::lock_guard lock(mutex);
    if (std::shared_ptr<SettingsStore> existing = suites.value(name).lock())
        return existing;
    std::shared_ptr<SettingsStore> made = SettingsStore::inMemory();
    suites.insert(name, made);
    return made;
}

} // namespace

std::shared_ptr<SettingsStore> SettingsStore::forLaunch(const AppConfiguration& configuration) {
    const std::optional<QString>& name = configuration.userDefaultsSuiteName;
    if (!name)
        return standard();
    // A file would outlive a launch killed at any moment; a demo or test launch never reads it again.
    if (configuration.startsWithFreshSettings())
        return memorySuite(*name);
    if (auto made = suite(*name))
        return made;
    return configuration.isIsolated() ? inMemory() : standard();
}

void SettingsStore::setNotKeptRecord(const QString& filePath) {
    const std::lock_guard lock(notKeptRecordMutex);
    notKeptRecordPath = filePath;
}

void SettingsStore::setLockRetryDelay(std::chrono::milliseconds delay) {
    lockRetryDelayMs.store(delay.count());
}

QList<SettingsStore::NotKept> SettingsStore::writeAllBeforeQuit() {
    return writeAllBeforeQuit(QuitWait());
}

QList<SettingsStore::NotKept> SettingsStore::writeAllBeforeQuit(const QuitWait& wait) {
    using Clock = std::chrono::steady_clock;
    const auto now = wait.now ? wait.now : [] { return Clock::now(); };
    const auto sleep =
        wait.sleep ? wait.sleep : [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    QList<NotKept> notKept;
    QList<std::exception_ptr> errors;
    const Clock::time_point deadline = now() + wait.bound;
    QList<std::shared_ptr<FileSettingsStore>> waiting = liveStores();
    for (;;) {
        QList<std::shared_ptr<FileSettingsStore>> locked;
        for (const std::shared_ptr<FileSettingsStore>& store : std::as_const(waiting)) {
            const QStringList keys = store->pendingKeys();
            switch (store->flushBeforeExit()) {
            case FileSettingsStore::Outcome::locked:
                locked.append(store);
                break;
            case FileSettingsStore::Outcome::refused:
                notKept.append({store->path(), keys, false});
                if (const std::optional<KeepingProblem> problem = store->keepingProblem();
                    problem && problem->error)
                    errors.append(problem->error);
                else
                    errors.append(std::make_exception_ptr(
                        FileSystemError(QStringLiteral("write"), store->path(), EIO)));
                break;
            case FileSettingsStore::Outcome::nothingPending:
            case FileSettingsStore::Outcome::written:
                break;
            }
        }
        waiting = std::move(locked);
        const Clock::time_point at = now();
        if (waiting.isEmpty() || at >= deadline)
            break;
        sleep(std::min(wait.interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - at)));
    }
    for (const std::shared_ptr<FileSettingsStore>& store : std::as_const(waiting)) {
        notKept.append({store->path(), store->pendingKeys(), true});
        errors.append(
            std::make_exception_ptr(FileSystemError(QStringLiteral("write"), store->path(), EBUSY)));
    }
    for (qsizetype i = 0; i < notKept.size(); ++i) {
        try {
            std::rethrow_exception(errors[i]);
        } catch (const std::exception& error) {
            tellNotKept(notKept[i], error, wait.bound, wait.tell);
        }
    }
    if (notKept.isEmpty())
        return notKept;
    QString record = wait.record.value_or(QString());
    if (!wait.record) {
        const std::lock_guard lock(notKeptRecordMutex);
        record = notKeptRecordPath;
    }
    if (!record.isEmpty()) {
        SettingsNotKept::Lost lost;
        for (const NotKept& file : std::as_const(notKept)) {
            lost.keys.append(file.keys);
            lost.allHeldByALock = lost.allHeldByALock && file.locked;
        }
        SettingsNotKept::record(record, lost);
    }
    KestruneLog::flush();
    return notKept;
}

QString SettingsStore::KeepingProblem::description() const {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describeError(caught);
    }
}

std::optional<QString> settingsKeepingWarning(const QList<std::shared_ptr<SettingsStore>>& stores) {
    QStringList files;
    QStringList reasons;
    for (const std::shared_ptr<SettingsStore>& store : stores) {
        const std::optional<SettingsStore::KeepingProblem> problem =
            store ? store->keepingProblem() : std::nullopt;
        if (!problem || files.contains(problem->filePath))
            continue;
        files.append(problem->filePath);
        reasons.append(problem->description());
    }
    if (files.isEmpty())
        return std::nullopt;
    LocalizedTemplate warning =
        files.size() == 1
            ? localizedFormat("Settings changes are not kept: Kestrune forgets them when it quits. %1 "
                              "Move or repair the file, then restart Kestrune.")
            : localizedFormat("Settings changes are not kept: Kestrune forgets them when it quits. %1 "
                              "Move or repair the files, then restart Kestrune.");
    return warning.arg(reasons.join(QLatin1Char(' '))).toString();
}

SettingsFileAccess checkSettingsFile(const QString& path, bool forWriting) {
    // Only looked at: QSettings opens the file itself, right after.
    fs::openOwnFile(path, SettingsStore::maximumFileSize, fs::FinalLink::followToRegularFile);
    if (!forWriting)
        return SettingsFileAccess::free;
    fs::openOwnFile(path + QStringLiteral(".lock"), maximumLockFileSize, fs::FinalLink::refuse);
    return lockIsHeld(path) ? SettingsFileAccess::locked : SettingsFileAccess::free;
}

} // namespace kestrune
