#include "base/settings_store.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/planted_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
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

namespace {

using kestrune::testing::ItemSnapshot;
using kestrune::testing::PlantedItem;

qsizetype logLines(const QString& context) {
    return kestrune::testing::diagnosticLogSoFar().count(context);
}

} // namespace

// Whatever stands at a settings file's name in its place never holds up the start (nothing is opened
// in a way that waits), costs nothing (refused before a byte is read) and is never written: the
// settings start at their defaults, a change lives in memory, and the refusal is logged once.
TEST(SettingsFile, AnythingButAReadableRegularFileIsRefusedUnreadAndNeverWritten) {
    for (const PlantedItem item : kestrune::testing::everyPlantedItem) {
        SCOPED_TRACE(kestrune::testing::plantedItemName(item));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
        kestrune::testing::plant(path, item);
        const ItemSnapshot before = kestrune::testing::snapshotOf(path);
        const qsizetype refusals = logLines(QStringLiteral("settings.load.failed"));
        const qsizetype writeRefusals = logLines(QStringLiteral("settings.persist.failed"));
        {
            const auto store = SettingsStore::atPath(path);
            EXPECT_FALSE(store->isPersistent());
            Setting<QString> language(store, QStringLiteral("language"), QStringLiteral("system"));
            EXPECT_EQ(language.get(), QStringLiteral("system"));
            language.set(QStringLiteral("ru"));
            store->sync();
            EXPECT_EQ(language.get(), QStringLiteral("ru")) << "kept for the rest of the run";
        }
        EXPECT_EQ(kestrune::testing::snapshotOf(path), before);
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".lock")));
        EXPECT_EQ(logLines(QStringLiteral("settings.load.failed")), refusals + 1);
        EXPECT_EQ(logLines(QStringLiteral("settings.persist.failed")), writeRefusals);
    }
}

// A link a user made to keep the file elsewhere is followed both ways while it ends at a regular
// file; once anything else stands there, the next write is refused and logged once.
TEST(SettingsFile, ALinkToARegularFileIsReadAndWrittenThroughUntilTheFileTurnsIntoSomethingElse) {
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("dotfiles/Kestrune.ini"));
    const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
    kestrune::testing::writeFile(kept, "[General]\nlanguage=es\n");
    ASSERT_TRUE(QFile::link(kept, path));
    {
        const auto store = SettingsStore::atPath(path);
        EXPECT_TRUE(store->isPersistent());
        EXPECT_EQ(store->value(QStringLiteral("language")), QVariant(QStringLiteral("es")));
        store->setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
        store->sync();
    }
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(kestrune::testing::fileContents(kept).contains("appearance=dark"));
    EXPECT_EQ(SettingsStore::atPath(path)->value(QStringLiteral("appearance")),
              QVariant(QStringLiteral("dark")));

    // The file the link names becomes a FIFO, or a FIFO takes the place of QSettings's lock file:
    // the write that follows never waits on it and leaves it as it is.
    const struct {
        const char* name;
        QString plantedAt;
    } turns[] = {
        {"file turned FIFO", kept},
        {"FIFO at the lock's name", path + QStringLiteral(".lock")},
    };
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.name);
        kestrune::testing::writeFile(kept, "[General]\nlanguage=es\n");
        const auto store = SettingsStore::atPath(path);
        ASSERT_TRUE(store->isPersistent());
        QFile::remove(turn.plantedAt);
        kestrune::testing::plant(turn.plantedAt, PlantedItem::fifo);
        const ItemSnapshot link = kestrune::testing::snapshotOf(path);
        const ItemSnapshot planted = kestrune::testing::snapshotOf(turn.plantedAt);
        const qsizetype refusals = logLines(QStringLiteral("settings.persist.failed"));
        store->setValue(QStringLiteral("language"), QStringLiteral("pt-BR"));
        store->sync();
        store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
        store->sync();
        EXPECT_FALSE(store->isPersistent());
        EXPECT_EQ(store->value(QStringLiteral("language")), QVariant(QStringLiteral("ru")));
        EXPECT_EQ(kestrune::testing::snapshotOf(path), link);
        EXPECT_EQ(kestrune::testing::snapshotOf(turn.plantedAt), planted);
        EXPECT_EQ(logLines(QStringLiteral("settings.persist.failed")), refusals + 1);
        QFile::remove(turn.plantedAt);
    }
}

// A launch mode's own file is refused the same way, and the launch still never falls back to the
// standard store.
TEST(SettingsFile, ALaunchSuiteWhoseFileIsAFifoStartsEmptyAndLeavesTheFifo) {
    const QString name = QStringLiteral("dev.vardel.Kestrune.test.") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/Kestrune/") + name + QStringLiteral(".ini");
    kestrune::testing::plant(path, PlantedItem::fifo);
    const ItemSnapshot before = kestrune::testing::snapshotOf(path);
    {
        const auto store = SettingsStore::forLaunch(name, true);
        ASSERT_TRUE(store);
        EXPECT_NE(store, SettingsStore::standard());
        EXPECT_FALSE(store->contains(QStringLiteral("connectAutomatically")));
        store->setValue(QStringLiteral("connectAutomatically"), false);
        store->sync();
    }
    EXPECT_EQ(kestrune::testing::snapshotOf(path), before);
    QFile::remove(path);
}

// Changes in a row make one write a moment later, on the application's thread, and a store going
// away writes what it still holds.
TEST(SettingsFile, ChangesAreWrittenTogetherAfterwardsOrWhenTheStoreGoes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
    {
        const auto store = SettingsStore::atPath(path);
        for (int x = 0; x < 50; ++x)
            store->setValue(QStringLiteral("geometry"), QRect(x, 0, 800, 600));
        store->remove(QStringLiteral("missing"));
        EXPECT_FALSE(QFile::exists(path)) << "not written within the change";
        QCoreApplication::processEvents();
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("geometry")),
                  QVariant(QRect(49, 0, 800, 600)));
        store->setValue(QStringLiteral("language"), QStringLiteral("es"));
        store->remove(QStringLiteral("geometry"));
    }
    const QSettings written(path, QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("language")), QVariant(QStringLiteral("es")));
    EXPECT_FALSE(written.contains(QStringLiteral("geometry")));
}
