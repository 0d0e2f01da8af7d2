#pragma once

#include "base/app_configuration.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace kestrune {

// A user-defaults store: the standard one, a named suite (its own file), or memory only.
// Safe on any thread; valueChanged is emitted on the thread that made the change. A file store
// writes its changes on the application's thread a moment later (many changes make one write), or
// at sync() and when it goes.
//
// A settings file is read only when it is a regular file (or a symbolic link to one) of at most
// maximumFileSize bytes that this user can read; anything else found at its name (a FIFO, a
// socket, a link to a device or to nothing, a file grown huge) is refused unread, logged once as
// "settings.load.failed" (or "settings.persist.failed" when found before a later write, or when
// a write fails), and never written: the store then keeps its values in memory until the process
// ends, and says why through keepingProblem().
//
// Nothing waits for the lock QSettings keeps beside the file while it writes: while a live process
// holds it, the changes stay in memory and the write is tried again a moment later (and at
// sync()), and the store stays until it is written, even when its holders let go of it. As the
// application quits (its window gone) the process waits a few seconds more for such a lock to go
// (writeAllBeforeQuit); changes still unwritten then are lost, and the user is told.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    // Hundreds of times what a real settings file holds (a few keys, the favourites' JSON).
    static constexpr qint64 maximumFileSize = qint64(1) << 20;
    // How long a write waits before it is tried again while a live process holds the file's lock.
    static constexpr std::chrono::milliseconds defaultLockRetryDelay{2000};
    // How long the process waits as it quits for such a lock to go; QSettings itself takes
    // a lock over after half a minute, too long for a program the user has closed.
    static constexpr std::chrono::milliseconds defaultQuitWaitBound{5000};

    // How the writes as the application quits wait for a lock another live process holds.
    struct QuitWait {
        std::chrono::milliseconds bound = defaultQuitWaitBound;
        // How often meanwhile the lock is looked at (a read: it costs no write).
        std::chrono::milliseconds interval{50};
        // Empty: the steady clock and a sleep of the calling thread.
        std::function<std::chrono::steady_clock::time_point()> now;
        std::function<void(std::chrono::milliseconds)> sleep;
        // Where the user is told of changes not kept; empty: standard error.
        std::function<void(const QString&)> tell;
        // Where they are recorded for the next start to tell (SettingsNotKept); none: the
        // process's record (setNotKeptRecord), empty: not recorded.
        std::optional<QString> record;
    };
    // Changes lost as the application quit: the file, the keys, and whether a lock held them up
    // (else the write was refused).
    struct NotKept {
        QString filePath;
        QStringList keys;
        bool locked = true;
        friend bool operator==(const NotKept&, const NotKept&) = default;
    };

    // Why a store cannot keep its changes beyond this run: the file at fault and what is wrong.
    struct KeepingProblem {
        QString filePath;
        // A typed error (RefusedFileError, FileSystemError) naming the file.
        std::exception_ptr error;
        // Found as the store was made (the file was never read), else at a later write.
        bool foundAtStart = true;

        // What is wrong, in the interface language.
        QString description() const;
    };

    // The process's standard store: "Kestrune/Kestrune.ini" in the user's configuration folder.
    static std::shared_ptr<SettingsStore> standard();
    // The store of the INI file at the path, as the standard store and suites are: one per file in
    // a process, so that what one holder changes another reads at once.
    static std::shared_ptr<SettingsStore> atPath(const QString& filePath);
    // A named suite, or nothing when the name is unusable or its file cannot be made.
    static std::shared_ptr<SettingsStore> suite(const QString& name);
    static std::shared_ptr<SettingsStore> inMemory();
    // The store a launch uses: the standard store without a suite name. A launch that starts with
    // fresh settings (demo, test) keeps its suite in memory, one per suite name while in use, so
    // that it leaves no file behind however it ends; the others keep theirs in the suite's file.
    // When that cannot be made an isolated launch falls back to memory, never to the standard
    // store, so that simulator runs cannot change the user's real settings.
    static std::shared_ptr<SettingsStore> forLaunch(const AppConfiguration& configuration);

    // Where the quit records changes it could not keep, for the next start to tell: the launch's
    // state folder (SettingsNotKept::recordPath). Empty, as before any launch set it: nowhere.
    static void setNotKeptRecord(const QString& filePath);

    // Tests wait less: the delay before a write held up by a lock is tried again.
    static void setLockRetryDelay(std::chrono::milliseconds delay);

    // Writes what every settings file of the process holds unwritten, on the application's thread
    // once its event loop has ended (also run as the application object goes). Waits up to
    // wait.bound for locks that live processes hold, trying again every wait.interval; what is
    // still held up then, or refused, is lost: each such file is told (wait.tell) and logged
    // ("settings.quit.not-kept") and returned, and the keys are recorded (wait.record) for the next
    // start to tell in the window.
    static QList<NotKept> writeAllBeforeQuit(const QuitWait& wait);
    static QList<NotKept> writeAllBeforeQuit();

    virtual ~SettingsStore() = default;
    virtual QVariant value(const QString& key, const QVariant& fallback = {}) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual bool isPersistent() const = 0;
    // Nothing while the store's changes are kept, and for a store meant to live in memory.
    virtual std::optional<KeepingProblem> keepingProblem() const { return std::nullopt; }
    // Writes what is pending now, unless a live process holds the file's lock.
    virtual void sync() = 0;

signals:
    // A key was written with another value or removed.
    void valueChanged(const QString& key);
    // A write was refused: from now on changes are kept in memory only (see keepingProblem()).
    // Emitted once, on the application's thread.
    void keepingFailed();
};

// What an INI file of QSettings allows now. QSettings opens it the blocking way and reads it whole,
// and before it writes it waits for a lock another process holds: anything but a regular file (or
// a link to one) of at most SettingsStore::maximumFileSize, or before a write anything but a lock
// file at its lock's name or a folder that takes no lock, is refused (RefusedFileError,
// FileSystemError); a lock a live process holds makes a write `locked` for now (told by reading
// the lock file by QLockFile's rules: a lock left behind is free). Never waits, never writes.
enum class SettingsFileAccess { free, locked };
SettingsFileAccess checkSettingsFile(const QString& path, bool forWriting);

// What the user is told while settings changes cannot be kept beyond this run: that they are not
// kept, each file at fault (once) with what is wrong with it, and what to do. Nothing while every
// store keeps its changes.
std::optional<QString> settingsKeepingWarning(const QList<std::shared_ptr<SettingsStore>>& stores);

// Which store a setting lives in: the standard user defaults in every launch mode, or the launch
// mode's own suite (the store the object graph is given).
enum class SettingsScope { standard, launch };

// One entry of the settings key table: the key, its store, its type and its default.
template <typename T> struct SettingKey {
    const char* name;
    SettingsScope scope;
    T defaultValue;
};

// Every settings key, in one place. Views observe these through SettingsStore::valueChanged.
namespace SettingKeys {
// Interface settings, read afresh on every use (AppAppearance, AppLanguage, AppTextSize).
inline const SettingKey<QString> appearance{"appearance", SettingsScope::standard, QStringLiteral("system")};
inline const SettingKey<QString> language{"language", SettingsScope::standard, QStringLiteral("system")};
inline const SettingKey<QString> textSize{"textSize", SettingsScope::standard, QStringLiteral("default")};
// Whether discovery connects a device on its own. The launch's store, for the connection policy
// and the settings alike: a demo or test launch never changes what the user's own launch does.
inline const SettingKey<bool> connectAutomatically{"connectAutomatically", SettingsScope::launch, true};
} // namespace SettingKeys

// Where the standard-scope settings are read: the standard store. Tests set a memory store so that
// they never change what other test processes read.
std::shared_ptr<SettingsStore> interfaceSettingsStore();
void setInterfaceSettingsStore(std::shared_ptr<SettingsStore> store);

// One typed setting: knows its key and default, reads with the default, writes only on change.
template <typename T> class Setting {
public:
    Setting(std::shared_ptr<SettingsStore> store, QString key, T fallback)
        : store_(std::move(store))
        , key_(std::move(key))
        , fallback_(std::move(fallback)) {}
    // A key of the table in the store of its scope: the launch store given, or the standard one.
    Setting(const SettingKey<T>& key, std::shared_ptr<SettingsStore> launchStore = nullptr)
        : Setting(key.scope == SettingsScope::launch && launchStore ? std::move(launchStore)
                                                                    : interfaceSettingsStore(),
                  QString::fromLatin1(key.name), key.defaultValue) {}

    const QString& key() const { return key_; }
    T get() const {
        const QVariant stored = store_->value(key_);
        // A text setting holds text; anything else stored under its key reads as the default.
        if constexpr (std::is_same_v<T, QString>) {
            if (stored.typeId() != QMetaType::QString)
                return fallback_;
        }
        if (!stored.isValid() || !stored.canConvert<T>())
            return fallback_;
        return stored.value<T>();
    }
    void set(const T& value) {
        if (store_->contains(key_) && get() == value)
            return;
        store_->setValue(key_, QVariant::fromValue(value));
    }

    // Calls back with the new value whenever the key changes, while the context lives.
    template <typename Callback> QMetaObject::Connection onChange(QObject* context, Callback callback) const {
        return QObject::connect(store_.get(), &SettingsStore::valueChanged, context,
                                [setting = *this, callback](const QString& changed) {
                                    if (changed == setting.key())
                                        callback(setting.get());
                                });
    }

private:
    std::shared_ptr<SettingsStore> store_;
    QString key_;
    T fallback_;
};

} // namespace kestrune
