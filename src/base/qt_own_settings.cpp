#include "base/qt_own_settings.h"

#include "base/kestrune_log.h"
#include "base/private_json_store.h"
#include "base/settings_store.h"

#include <QSet>
#include <QSettings>
#include <mutex>

namespace kestrune::QtOwnSettings {

namespace {

// QSettings has no settings held in memory only. A folder under the null device can never exist:
// Qt finds no file there to read, and its writes fail before they make anything.
const QString nowhere = QStringLiteral("/dev/null/Kestrune");

struct State {
    std::mutex mutex;
    std::optional<QString> folder;
    // The refused files already logged, each once.
    QSet<QString> logged;
};

State& state() {
    static State shared;
    return shared;
}

void pointQtAt(const QString& folder) {
    // Qt's dialogs use the native format, which on Linux is the INI format with a table of its own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

} // namespace

std::optional<QString> folderForLaunch(const AppConfiguration& configuration) {
    if (configuration.startsWithFreshSettings())
        return std::nullopt;
    return configuration.storageRoot.value_or(StoreLocation::defaultDataFolder());
}

void keepIn(const std::optional<QString>& folder) {
    {
        const std::lock_guard lock(state().mutex);
        state().folder = folder;
    }
    pointQtAt(folder.value_or(nowhere));
}

std::optional<QString> filePath() {
    const std::lock_guard lock(state().mutex);
    if (!state().folder)
        return std::nullopt;
    return *state().folder + QStringLiteral("/QtProject.conf");
}

bool prepareForUse() {
    std::optional<QString> folder;
    {
        const std::lock_guard lock(state().mutex);
        folder = state().folder;
    }
    if (!folder) {
        pointQtAt(nowhere);
        return false;
    }
    const QString file = *folder + QStringLiteral("/QtProject.conf");
    bool usable = false;
    try {
        usable = checkSettingsFile(file, true) == SettingsFileAccess::free;
    } catch (const std::exception& error) {
        bool first = false;
        {
            const std::lock_guard lock(state().mutex);
            first = !state().logged.contains(file);
            state().logged.insert(file);
        }
        if (first)
            KestruneLog::error(error, QStringLiteral("qt-settings.load.failed"));
    }
    // A file fit again (moved away, its lock let go) is Qt's again from the next dialog on.
    pointQtAt(usable ? *folder : nowhere);
    return usable;
}

} // namespace kestrune::QtOwnSettings
