#include "settings/settings_rules.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(SettingsRules, StoredDestinationNamesItsPageAndAnythingElseShowsGeneral) {
    struct Row {
        QString raw;
        SettingsDestination expected;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("about"), SettingsDestination::about},
        {QStringLiteral("agentAccess"), SettingsDestination::agentAccess},
        {QStringLiteral("feedback"), SettingsDestination::feedback},
        {QStringLiteral("appearance"), SettingsDestination::appearance},
        {QStringLiteral("general"), SettingsDestination::general},
        // Exact text only: a page of an older build, a different case or nothing.
        {QStringLiteral("advanced"), SettingsDestination::general},
        {QStringLiteral("About"), SettingsDestination::general},
        {QStringLiteral("agent-access"), SettingsDestination::general},
        {QString(), SettingsDestination::general},
    };
    for (const Row& row : rows)
        EXPECT_EQ(currentSettingsDestination(row.raw), row.expected) << row.raw.toStdString();
}

TEST(SettingsRules, EveryDestinationReadsBackFromItsOwnText) {
    for (SettingsDestination destination : allSettingsDestinations)
        EXPECT_EQ(settingsDestinationFromRawValue(settingsDestinationRawValue(destination)), destination);
    EXPECT_EQ(settingsDestinationFromRawValue(QStringLiteral("advanced")), std::nullopt);
}

TEST(SettingsRules, ToggleSelectionMatchesTheIdentifierTextExactly) {
    const QStringList options{QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};
    struct Row {
        QStringList options;
        QString selection;
        std::optional<qsizetype> expected;
    };
    const std::vector<Row> rows = {
        {options, QStringLiteral("light"), 1},
        {options, QStringLiteral("system"), 0},
        {options, QStringLiteral("Light"), std::nullopt},
        {options, QStringLiteral(" dark"), std::nullopt},
        {options, QString(), std::nullopt},
        {{}, QStringLiteral("light"), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(selectedToggleOption(row.options, row.selection), row.expected)
            << row.selection.toStdString();
}

TEST(SettingsRules, AutomaticConnectionReadsWhatTheSwitchWrites) {
    const std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    EXPECT_TRUE(AppPreference::connectAutomatically(store));
    AppPreference::setConnectAutomatically(*store, false);
    EXPECT_FALSE(AppPreference::connectAutomatically(store));
    AppPreference::setConnectAutomatically(*store, true);
    EXPECT_TRUE(AppPreference::connectAutomatically(store));
    // Something other than a Boolean reads as the default.
    store->setValue(QStringLiteral("connectAutomatically"), QStringLiteral("sometimes"));
    EXPECT_TRUE(AppPreference::connectAutomatically(store));
}

TEST(SettingsRules, KitTextsScaleWithTheTextSizeButNotBelowTenPoints) {
    struct Row {
        SettingsKitText text;
        double compact;
        double standard;
        double large;
    };
    const std::vector<Row> rows = {
        {SettingsKitText::headerTitle, 21.6, 24, 31.2}, {SettingsKitText::headerDescription, 10.8, 12, 15.6},
        {SettingsKitText::cardTitle, 12.6, 14, 18.2},   {SettingsKitText::cardDescription, 10, 11, 14.3},
        {SettingsKitText::fieldTitle, 10.8, 12, 15.6},  {SettingsKitText::fieldDescription, 10, 10.5, 13.65},
        {SettingsKitText::toggleLabel, 10, 10, 13},
    };
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(settingsKitPointSize(row.text, AppTextSize::compact), row.compact);
        EXPECT_DOUBLE_EQ(settingsKitPointSize(row.text, AppTextSize::defaultSize), row.standard);
        EXPECT_DOUBLE_EQ(settingsKitPointSize(row.text, AppTextSize::large), row.large);
    }
}

} // namespace
} // namespace kestrune
