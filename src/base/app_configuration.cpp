#include "base/app_configuration.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUuid>

namespace kestrune {

namespace {

const QString kSuitePrefix = QStringLiteral("dev.vardel.Kestrune.");

QString freshUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString applicationDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

std::optional<QString> storageRootVariable(const AppConfiguration::Environment& environment) {
    const auto found = environment.constFind(QStringLiteral("KESTRUNE_STORAGE_ROOT"));
    if (found == environment.constEnd())
        return std::nullopt;
    return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(found.value()));
}

} // namespace

QString modeName(AppConfiguration::Mode mode) {
    switch (mode) {
    case AppConfiguration::Mode::production:
        return QStringLiteral("production");
    case AppConfiguration::Mode::staging:
        return QStringLiteral("staging");
    case AppConfiguration::Mode::demo:
        return QStringLiteral("demo");
    case AppConfiguration::Mode::switchSimulator:
        return QStringLiteral("switchSimulator");
    case AppConfiguration::Mode::test:
        return QStringLiteral("test");
    }
    return {};
}

AppConfiguration::Environment AppConfiguration::processEnvironment() {
    Environment environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys())
        environment.insert(key, system.value(key));
    return environment;
}

AppConfiguration AppConfiguration::current(const Environment& environment, bool isTesting) {
    AppConfiguration configuration;
    if (isTesting)
        configuration.mode = Mode::test;
    else if (environment.value(QStringLiteral("KESTRUNE_DEMO")) == QStringLiteral("1"))
        configuration.mode = Mode::demo;
    else if (!environment.value(QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_ROOT")).isEmpty())
        configuration.mode = Mode::switchSimulator;
    else if (environment.value(QStringLiteral("KESTRUNE_ENVIRONMENT")) == QStringLiteral("staging"))
        configuration.mode = Mode::staging;
    else
        configuration.mode = Mode::production;

    switch (configuration.mode) {
    case Mode::production:
        break;
    case Mode::staging:
        configuration.storageRoot =
            storageRootVariable(environment)
                .value_or(applicationDataFolder() + QStringLiteral("/Kestrune-staging"));
        configuration.userDefaultsSuiteName = kSuitePrefix + QStringLiteral("staging");
        break;
    case Mode::switchSimulator: {
        const QString root = environment.value(QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_ROOT"));
        configuration.simulatorRoot = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(root));
        configuration.storageRoot =
            storageRootVariable(environment)
                .value_or(applicationDataFolder() + QStringLiteral("/Kestrune-simulator"));
        configuration.userDefaultsSuiteName = kSuitePrefix + QStringLiteral("simulator");
        break;
    }
    case Mode::demo:
    case Mode::test: {
        const QString word =
            configuration.mode == Mode::demo ? QStringLiteral("demo") : QStringLiteral("test");
        // Folder first, suite second: two separate UUIDs.
        const QString folderUuid = freshUuid();
        configuration.storageRoot = storageRootVariable(environment)
                                        .value_or(QDir::tempPath() + QStringLiteral("/Kestrune-") + word +
                                                  QLatin1Char('-') + folderUuid);
        configuration.userDefaultsSuiteName = kSuitePrefix + word + QLatin1Char('.') + freshUuid();
        break;
    }
    }
    return configuration;
}

} // namespace kestrune
