#include "base/app_configuration.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kestrune;
using Mode = AppConfiguration::Mode;
using Env = AppConfiguration::Environment;

namespace {

struct ModeCase {
    const char* name;
    Env environment;
    bool testing;
    Mode expected;
};

const QString kUuid = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

} // namespace

TEST(AppConfiguration, LaunchModeRules) {
    const ModeCase cases[] = {
        {"nothing set", {}, false, Mode::production},
        {"demo 1", {{"KESTRUNE_DEMO", "1"}}, false, Mode::demo},
        {"demo true", {{"KESTRUNE_DEMO", "true"}}, false, Mode::production},
        {"demo yes", {{"KESTRUNE_DEMO", "yes"}}, false, Mode::production},
        {"demo 01", {{"KESTRUNE_DEMO", "01"}}, false, Mode::production},
        {"demo empty", {{"KESTRUNE_DEMO", ""}}, false, Mode::production},
        {"demo beats staging",
         {{"KESTRUNE_DEMO", "1"}, {"KESTRUNE_ENVIRONMENT", "staging"}},
         false,
         Mode::demo},
        {"staging", {{"KESTRUNE_ENVIRONMENT", "staging"}}, false, Mode::staging},
        {"Staging differs in case", {{"KESTRUNE_ENVIRONMENT", "Staging"}}, false, Mode::production},
        {"production word", {{"KESTRUNE_ENVIRONMENT", "production"}}, false, Mode::production},
        {"test beats demo", {{"KESTRUNE_DEMO", "1"}}, true, Mode::test},
        {"simulator", {{"KESTRUNE_SWITCH_SIMULATOR_ROOT", "/media/u/Sim"}}, false, Mode::switchSimulator},
        {"simulator beats staging",
         {{"KESTRUNE_SWITCH_SIMULATOR_ROOT", "/media/u/Sim"}, {"KESTRUNE_ENVIRONMENT", "staging"}},
         false,
         Mode::switchSimulator},
        {"demo beats simulator",
         {{"KESTRUNE_SWITCH_SIMULATOR_ROOT", "/s"}, {"KESTRUNE_DEMO", "1"}},
         false,
         Mode::demo},
        {"empty simulator root", {{"KESTRUNE_SWITCH_SIMULATOR_ROOT", ""}}, false, Mode::production},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppConfiguration::current(c.environment, c.testing).mode, c.expected) << c.name;
}

TEST(AppConfiguration, ProductionIgnoresStorageRoot) {
    const auto configuration = AppConfiguration::current({{"KESTRUNE_STORAGE_ROOT", "/data/k"}}, false);
    EXPECT_EQ(configuration.mode, Mode::production);
    EXPECT_FALSE(configuration.storageRoot);
    EXPECT_FALSE(configuration.userDefaultsSuiteName);
    EXPECT_FALSE(configuration.simulatorRoot);
}

TEST(AppConfiguration, StagingSharesItsFolderAndSuiteAcrossLaunches) {
    const Env staging{{"KESTRUNE_ENVIRONMENT", "staging"}};
    const auto first = AppConfiguration::current(staging, false);
    EXPECT_EQ(first, AppConfiguration::current(staging, false));
    EXPECT_EQ(first.userDefaultsSuiteName, QStringLiteral("dev.vardel.Kestrune.staging"));
    EXPECT_EQ(first.storageRoot, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                     QStringLiteral("/Kestrune-staging"));

    Env withRoot = staging;
    withRoot.insert(QStringLiteral("KESTRUNE_STORAGE_ROOT"), QStringLiteral("/srv/kestrune"));
    EXPECT_EQ(AppConfiguration::current(withRoot, false).storageRoot, QStringLiteral("/srv/kestrune"));
}

TEST(AppConfiguration, DemoAndTestLaunchesAreFreshEachTime) {
    for (const auto& [environment, testing, word] :
         {std::tuple{Env{{"KESTRUNE_DEMO", "1"}}, false, QStringLiteral("demo")},
          std::tuple{Env{}, true, QStringLiteral("test")}}) {
        const auto first = AppConfiguration::current(environment, testing);
        const auto second = AppConfiguration::current(environment, testing);
        ASSERT_TRUE(first.storageRoot && first.userDefaultsSuiteName);
        EXPECT_NE(first.storageRoot, second.storageRoot);
        EXPECT_NE(first.userDefaultsSuiteName, second.userDefaultsSuiteName);

        const QRegularExpression folder(QStringLiteral("^") + QRegularExpression::escape(QDir::tempPath()) +
                                        QStringLiteral("/Kestrune-") + word + QLatin1Char('-') + kUuid +
                                        QStringLiteral("$"));
        const QRegularExpression suite(QStringLiteral("^dev\\.vardel\\.Kestrune\\.") + word +
                                       QStringLiteral("\\.(") + kUuid + QStringLiteral(")$"));
        EXPECT_TRUE(folder.match(*first.storageRoot).hasMatch()) << first.storageRoot->toStdString();
        const auto suiteMatch = suite.match(*first.userDefaultsSuiteName);
        ASSERT_TRUE(suiteMatch.hasMatch()) << first.userDefaultsSuiteName->toStdString();
        // The folder and the suite take separate UUIDs.
        EXPECT_FALSE(first.storageRoot->endsWith(suiteMatch.captured(1)));
    }
}

TEST(AppConfiguration, TestRunStillHonoursStorageRoot) {
    const auto configuration =
        AppConfiguration::current({{"KESTRUNE_STORAGE_ROOT", "/tmp/k-root"}, {"KESTRUNE_DEMO", "1"}}, true);
    EXPECT_EQ(configuration.mode, Mode::test);
    EXPECT_EQ(configuration.storageRoot, QStringLiteral("/tmp/k-root"));
}

TEST(AppConfiguration, SimulatorHasItsOwnRootStoreAndSuite) {
    const auto plain = AppConfiguration::current(
        {{"KESTRUNE_SWITCH_SIMULATOR_ROOT", "/media/u/Kestrune-Switch-Test"}}, false);
    EXPECT_EQ(plain.simulatorRoot, QStringLiteral("/media/u/Kestrune-Switch-Test"));
    EXPECT_EQ(plain.userDefaultsSuiteName, QStringLiteral("dev.vardel.Kestrune.simulator"));
    EXPECT_EQ(plain.storageRoot, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                     QStringLiteral("/Kestrune-simulator"));
    EXPECT_TRUE(plain.isDiscovery());
    EXPECT_TRUE(plain.isIsolated());
    EXPECT_FALSE(plain.isExternal());

    const auto rooted = AppConfiguration::current(
        {{"KESTRUNE_SWITCH_SIMULATOR_ROOT", "/media/u/S"}, {"KESTRUNE_STORAGE_ROOT", "/srv/state"}}, false);
    EXPECT_EQ(rooted.storageRoot, QStringLiteral("/srv/state"));
}

TEST(AppConfiguration, NamedModeSets) {
    struct {
        Mode mode;
        bool external, discovery, isolated;
    } const cases[] = {
        {Mode::production, true, true, false}, {Mode::staging, true, true, false},
        {Mode::demo, false, false, true},      {Mode::switchSimulator, false, true, true},
        {Mode::test, false, false, true},
    };
    for (const auto& c : cases) {
        AppConfiguration configuration;
        configuration.mode = c.mode;
        EXPECT_EQ(configuration.isExternal(), c.external) << modeName(c.mode).toStdString();
        EXPECT_EQ(configuration.isDiscovery(), c.discovery) << modeName(c.mode).toStdString();
        EXPECT_EQ(configuration.isIsolated(), c.isolated) << modeName(c.mode).toStdString();
    }
}
