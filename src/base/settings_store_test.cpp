#include "base/settings_store.h"

#include <gtest/gtest.h>

#include <QUuid>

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
    const QString name = QStringLiteral("dev.vardel.Kestrune.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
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
