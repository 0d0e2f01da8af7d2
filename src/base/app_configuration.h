#pragma once

#include <QMap>
#include <QString>
#include <optional>

namespace kestrune {

// The launch configuration, made once per launch and copied into the object graph.
struct AppConfiguration {
    enum class Mode { production, staging, demo, switchSimulator, test };

    Mode mode = Mode::production;
    std::optional<QString> storageRoot;   // folder of every persistent store; absent in production
    std::optional<QString> simulatorRoot; // folder served by the switch simulator
    std::optional<QString> userDefaultsSuiteName;

    using Environment = QMap<QString, QString>;

    // Never fails: unknown values fall through to the next rule and paths are not checked.
    static AppConfiguration current(const Environment& environment, bool isTesting);
    static Environment processEnvironment();

    bool isExternal() const { return mode == Mode::production || mode == Mode::staging; }
    bool isDiscovery() const { return isExternal() || mode == Mode::switchSimulator; }
    bool isIsolated() const { return !isExternal(); }
    // Demo and test launches start from fresh settings every time and leave none behind.
    bool startsWithFreshSettings() const { return mode == Mode::demo || mode == Mode::test; }

    bool operator==(const AppConfiguration&) const = default;
};

QString modeName(AppConfiguration::Mode mode);

} // namespace kestrune
