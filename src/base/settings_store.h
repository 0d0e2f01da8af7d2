#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace kestrune {

// A user-defaults store: the standard one, a named suite (its own file), or memory only.
// Safe on any thread.
class SettingsStore {
public:
    // The process's standard store: "Kestrune/Kestrune.ini" in the user's configuration folder.
    static std::shared_ptr<SettingsStore> standard();
    // A named suite, or nothing when the name is unusable or its file cannot be made.
    static std::shared_ptr<SettingsStore> suite(const QString& name);
    static std::shared_ptr<SettingsStore> inMemory();
    // The store a launch uses: the standard store without a suite name, else the suite. When the
    // suite cannot be made an isolated launch falls back to memory, never to the standard store,
    // so demo and test runs cannot change the user's real settings.
    static std::shared_ptr<SettingsStore> forLaunch(const std::optional<QString>& suiteName, bool isolated);

    virtual ~SettingsStore() = default;
    virtual QVariant value(const QString& key, const QVariant& fallback = {}) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual bool isPersistent() const = 0;
    virtual void sync() = 0;
};

// One typed setting: knows its key and default, reads with the default, writes only on change.
template <typename T> class Setting {
public:
    Setting(std::shared_ptr<SettingsStore> store, QString key, T fallback)
        : store_(std::move(store)), key_(std::move(key)), fallback_(std::move(fallback)) {}

    const QString& key() const { return key_; }
    T get() const {
        const QVariant stored = store_->value(key_);
        if (!stored.isValid() || !stored.canConvert<T>())
            return fallback_;
        return stored.value<T>();
    }
    void set(const T& value) {
        if (store_->contains(key_) && get() == value)
            return;
        store_->setValue(key_, QVariant::fromValue(value));
    }

private:
    std::shared_ptr<SettingsStore> store_;
    QString key_;
    T fallback_;
};

} // namespace kestrune
