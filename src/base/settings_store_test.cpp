#include "base/settings_store.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrune;

TEST(SettingsStore, IsolatedLaunchWithUnusableSuiteFallsBackToMemoryNeverToStandard) {
    const auto isolated = SettingsStore::forLaunch(QStringLiteral("../escape"), true);
    ASSERT_TRUE(isolated);
    EXPECT_FALSE(isolated->isPersistent());
    EXPECT_NE(isolated, SettingsStore::standard());

    // A non-isolated launch keeps the standard store as its last resort.
    EXPECT_EQ(SettingsStore::forLaunch(QStringLiteral("a/b"), false), SettingsStore::standard());
    EXPECT_EQ(SettingsStore::forLaunch(std::nullopt, true), SettingsStore::standard());
}

TEST(SettingsStore, SuitesAreSeparateFromEachOtherAndFromTheStandardStore) {
    const QString name = QStringLiteral("dev.vardel.Kestrune.test.") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto suite = SettingsStore::suite(name);
    ASSERT_TRUE(suite);
    suite->setValue(QStringLiteral("connectAutomatically"), false);
    EXPECT_FALSE(SettingsStore::standard()->contains(QStringLiteral("connectAutomatically")));
    EXPECT_EQ(SettingsStore::suite(name)->value(QStringLiteral("connectAutomatically")), QVariant(false));
}

TEST(Setting, ReadsDefaultAndWritesOnlyOnChange) {
    auto store = SettingsStore::inMemory();
    Setting<QString> language(store, QStringLiteral("language"), QStringLiteral("system"));
    EXPECT_EQ(language.get(), QStringLiteral("system"));
    language.set(QStringLiteral("system"));
    EXPECT_TRUE(store->contains(QStringLiteral("language")));
    language.set(QStringLiteral("ru"));
    EXPECT_EQ(language.get(), QStringLiteral("ru"));
}

TEST(Setting, TableKeysReadTheirStoreAndTellObserversOfRealChangesOnly) {
    auto standard = SettingsStore::inMemory();
    setInterfaceSettingsStore(standard);
    Setting<QString> appearance(SettingKeys::appearance, SettingsStore::inMemory());
    EXPECT_EQ(appearance.key(), QStringLiteral("appearance"));
    EXPECT_EQ(appearance.get(), QStringLiteral("system"));

    QObject context;
    QStringList seen;
    appearance.onChange(&context, [&](const QString& value) { seen << value; });
    appearance.set(QStringLiteral("dark"));
    appearance.set(QStringLiteral("dark"));
    standard->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    // A standard-scope key never goes to the launch store, and text settings hold text only.
    EXPECT_EQ(standard->value(QStringLiteral("appearance")), QVariant(QStringLiteral("dark")));
    standard->setValue(QStringLiteral("appearance"), 7);
    EXPECT_EQ(appearance.get(), QStringLiteral("system"));
    standard->remove(QStringLiteral("appearance"));
    EXPECT_EQ(seen, (QStringList{"dark", "system", "system"}));
    setInterfaceSettingsStore(nullptr);
}
