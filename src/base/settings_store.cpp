#include "base/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <mutex>

namespace kestrune {

namespace {

QString settingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Kestrune");
}

class FileSettingsStore final : public SettingsStore {
public:
    explicit FileSettingsStore(const QString& path)
        : settings_(path, QSettings::IniFormat) {}

    QVariant value(const QString& key, const QVariant& fallback) const override {
        std::lock_guard lock(mutex_);
        return settings_.value(key, fallback);
    }
    void setValue(const QString& key, const QVariant& value) override {
        {
            std::lock_guard lock(mutex_);
            if (settings_.contains(key) && settings_.value(key) == value)
                return;
            settings_.setValue(key, value);
        }
        emit valueChanged(key);
    }
    void remove(const QString& key) override {
        {
            std::lock_guard lock(mutex_);
            if (!settings_.contains(key))
                return;
            settings_.remove(key);
        }
        emit valueChanged(key);
    }
    bool contains(const QString& key) const override {
        std::lock_guard lock(mutex_);
        return settings_.contains(key);
    }
    bool isPersistent() const override { return true; }
    void sync() override {
        std::lock_guard lock(mutex_);
        settings_.sync();
    }

private:
    mutable std::mutex mutex_;
    QSettings settings_;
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

std::shared_ptr<SettingsStore> SettingsStore::standard() {
    static const std::shared_ptr<SettingsStore> store =
        std::make_shared<FileSettingsStore>(settingsFolder() + QStringLiteral("/Kestrune.ini"));
    return store;
}

std::shared_ptr<SettingsStore> SettingsStore::suite(const QString& name) {
    if (!usableSuiteName(name))
        return nullptr;
    const QString folder = settingsFolder();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable())
        return nullptr;
    return std::make_shared<FileSettingsStore>(folder + QLatin1Char('/') + name + QStringLiteral(".ini"));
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
