#include "base/settings_store.h"

#include "base/kestrune_log.h"
#include "base/own_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <atomic>
#include <mutex>
#include <optional>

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

// An INI file read and written through QSettings, which opens it the blocking way, reads it whole,
// writes through a link to whatever it names and waits for good on a lock it cannot take. So the
// file is looked at safely (fs::openOwnFile) before QSettings may touch it, at start and before
// every write, and QSettings lives only for the length of one checked read or write. The values
// are kept here. A file refused (not a regular file or a link to one, too large, unreadable; before
// a write also something other than a lock file standing at its lock's name) is never written: the
// store keeps the values in memory for the rest of the process and says so once in the log.
class FileSettingsStore final : public SettingsStore {
public:
    explicit FileSettingsStore(QString path)
        : path_(std::move(path)) {
        // Changes are written on the application's thread, as QSettings itself would.
        if (QCoreApplication* application = QCoreApplication::instance())
            moveToThread(application->thread());
        refusal_ = checkFile(Use::reading);
        if (!refusal_)
            values_ = readValues(QSettings(path_, QSettings::IniFormat));
    }
    ~FileSettingsStore() override {
        // A store that outlives the application (a static one) was written when the application
        // went (see sharedStore); QSettings cannot be used any more once Qt's own statics are gone.
        // The log may be gone too: a refusal found now only keeps the file as it is.
        if (QCoreApplication::instance())
            flush(false);
    }
    // Writes what is pending now, without logging.
    void flushBeforeExit() { flush(false); }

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
    void sync() override { flush(true); }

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

    enum class Use { reading, writing };

    // Null when QSettings may read the file now, or read and write it.
    std::exception_ptr checkFile(Use use) const {
        try {
            // Only looked at: QSettings opens the file itself, right after.
            fs::openOwnFile(path_, SettingsStore::maximumFileSize, fs::FinalLink::followToRegularFile);
            if (use == Use::writing)
                fs::openOwnFile(path_ + QStringLiteral(".lock"), maximumLockFileSize, fs::FinalLink::refuse);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    void scheduleFlush() {
        {
            std::lock_guard lock(mutex_);
            if (flushScheduled_ || pending_.isEmpty() || refusal_)
                return;
            flushScheduled_ = true;
        }
        // Many changes in a row (a window dragged across the screen) make one write.
        QMetaObject::invokeMethod(
            this, [this] { flush(true); }, Qt::QueuedConnection);
    }

    void flush(bool reportsRefusal) {
        {
            std::lock_guard lock(mutex_);
            flushScheduled_ = false;
            if (pending_.isEmpty() || refusal_) {
                pending_.clear();
                return;
            }
            refusal_ = checkFile(Use::writing);
            if (refusal_) {
                refusedAtStart_ = false;
            } else {
                QSettings settings(path_, QSettings::IniFormat);
                for (auto change = pending_.cbegin(); change != pending_.cend(); ++change) {
                    if (change->has_value())
                        settings.setValue(change.key(), **change);
                    else
                        settings.remove(change.key());
                }
                settings.sync();
                // What the file holds now, the changes of other processes included.
                values_ = readValues(settings);
            }
            pending_.clear();
        }
        if (reportsRefusal)
            reportRefusal();
    }

    const QString path_;
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
    // Keys changed since the last write: the new value, or nothing for a removed key.
    QHash<QString, std::optional<QVariant>> pending_;
    bool flushScheduled_ = false;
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
};

SharedStores& sharedStores() {
    static SharedStores shared;
    return shared;
}

// Run as the application object goes, while QSettings still works: the standard store lives on
// until the process's statics go, and its last changes would otherwise be lost.
void flushSharedStores() {
    QList<std::shared_ptr<FileSettingsStore>> live;
    {
        const std::lock_guard lock(sharedStores().mutex);
        for (const std::weak_ptr<FileSettingsStore>& store : std::as_const(sharedStores().stores))
            if (std::shared_ptr<FileSettingsStore> held = store.lock())
                live.append(std::move(held));
    }
    for (const std::shared_ptr<FileSettingsStore>& store : std::as_const(live))
        store->flushBeforeExit();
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

std::shared_ptr<SettingsStore> SettingsStore::forLaunch(const std::optional<QString>& suiteName,
                                                        bool isolated) {
    if (!suiteName)
        return standard();
    if (auto made = suite(*suiteName))
        return made;
    return isolated ? inMemory() : standard();
}

} // namespace kestrune
