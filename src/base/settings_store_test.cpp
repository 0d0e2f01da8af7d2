#include "base/settings_store.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/planted_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

QString settingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Kestrune");
}

AppConfiguration launch(AppConfiguration::Mode mode, std::optional<QString> suite) {
    AppConfiguration configuration;
    configuration.mode = mode;
    configuration.userDefaultsSuiteName = std::move(suite);
    return configuration;
}

} // namespace

TEST(SettingsStore, EachLaunchModeGetsItsOwnStoreAndNeverTheStandardOneWhenIsolated) {
    using Mode = AppConfiguration::Mode;
    const auto standard = SettingsStore::standard();
    // A simulator launch whose suite cannot be made keeps its settings in memory.
    const auto isolated =
        SettingsStore::forLaunch(launch(Mode::switchSimulator, QStringLiteral("../escape")));
    ASSERT_TRUE(isolated);
    EXPECT_FALSE(isolated->isPersistent());
    EXPECT_NE(isolated, standard);
    // A staging launch keeps the standard store as its last resort; production has no suite.
    EXPECT_EQ(SettingsStore::forLaunch(launch(Mode::staging, QStringLiteral("a/b"))), standard);
    EXPECT_EQ(SettingsStore::forLaunch(launch(Mode::production, std::nullopt)), standard);
}

// Demo and test launches start fresh every time, so a file of theirs would only pile up beside the
// user's settings (a launch may be killed at any moment): they keep their suite in memory.
TEST(SettingsStore, DemoAndTestLaunchesKeepTheirSuiteInMemoryAndLeaveNoFile) {
    for (const bool testing : {false, true}) {
        AppConfiguration::Environment environment{{QStringLiteral("KESTRUNE_DEMO"), QStringLiteral("1")}};
        const AppConfiguration first = AppConfiguration::current(environment, testing);
        SCOPED_TRACE(modeName(first.mode).toStdString());
        ASSERT_TRUE(first.userDefaultsSuiteName);
        {
            const auto store = SettingsStore::forLaunch(first);
            EXPECT_FALSE(store->isPersistent());
            EXPECT_FALSE(store->keepingProblem()) << "memory is what such a launch asks for";
            store->setValue(QStringLiteral("connectAutomatically"), false);
            store->sync();
            // Whoever asks for the launch's suite while it is in use gets the same store.
            EXPECT_EQ(SettingsStore::forLaunch(first), store);
            EXPECT_FALSE(SettingsStore::forLaunch(AppConfiguration::current(environment, testing))
                             ->contains(QStringLiteral("connectAutomatically")))
                << "the next launch starts fresh";
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(QFile::exists(settingsFolder() + QLatin1Char('/') + *first.userDefaultsSuiteName +
                                   QStringLiteral(".ini")));
    }
}

TEST(SettingsStore, SuitesAreSeparateFromEachOtherAndFromTheStandardStore) {
    const QString name = QStringLiteral("dev.vardel.Kestrune.test.") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto suite = SettingsStore::suite(name);
    ASSERT_TRUE(suite);
    suite->setValue(QStringLiteral("connectAutomatically"), false);
    EXPECT_FALSE(SettingsStore::standard()->contains(QStringLiteral("connectAutomatically")));
    EXPECT_EQ(SettingsStore::suite(name)->value(QStringLiteral("connectAutomatically")), QVariant(false));
    suite->sync();
    EXPECT_TRUE(QFile::remove(settingsFolder() + QLatin1Char('/') + name + QStringLiteral(".ini")));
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
            const std::optional<SettingsStore::KeepingProblem> problem = store->keepingProblem();
            ASSERT_TRUE(problem);
            EXPECT_EQ(problem->filePath, path);
            EXPECT_TRUE(problem->foundAtStart);
            EXPECT_TRUE(problem->description().contains(path)) << problem->description().toStdString();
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
        int told = 0;
        QObject::connect(store.get(), &SettingsStore::keepingFailed, [&told] { ++told; });
        store->setValue(QStringLiteral("language"), QStringLiteral("pt-BR"));
        store->sync();
        store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
        store->sync();
        EXPECT_FALSE(store->isPersistent());
        EXPECT_EQ(told, 1);
        ASSERT_TRUE(store->keepingProblem());
        EXPECT_FALSE(store->keepingProblem()->foundAtStart);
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
    const QString name = QStringLiteral("dev.vardel.Kestrune.simulator-fifo.") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = settingsFolder() + QLatin1Char('/') + name + QStringLiteral(".ini");
    kestrune::testing::plant(path, PlantedItem::fifo);
    const ItemSnapshot before = kestrune::testing::snapshotOf(path);
    {
        const auto store = SettingsStore::forLaunch(launch(AppConfiguration::Mode::switchSimulator, name));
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

// A live process holding the file's lock holds nothing up: the write call returns without having
// written (waiting would have taken half a minute, after which QSettings takes the lock over), the
// change is kept, and the write is made once the lock is let go. A store that goes while the lock
// is held tries its last write once and leaves the file as it is.
TEST(SettingsFile, AWriteNeverWaitsForALockALiveProcessHolds) {
    SettingsStore::setLockRetryDelay(std::chrono::milliseconds(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
    const QString lockPath = path + QStringLiteral(".lock");
    const QByteArray before = "[General]\nlanguage=es\n";
    kestrune::testing::writeFile(path, before);
    const QByteArray lock = kestrune::testing::plantLiveLock(lockPath);
    ASSERT_FALSE(lock.isEmpty());
    {
        const auto store = SettingsStore::atPath(path);
        store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
        store->sync();
        EXPECT_EQ(kestrune::testing::fileContents(path), before)
            << "written through a lock a live process holds";
        EXPECT_EQ(kestrune::testing::fileContents(lockPath), lock);
        EXPECT_TRUE(store->isPersistent());
        EXPECT_FALSE(store->keepingProblem());
        EXPECT_EQ(store->value(QStringLiteral("language")), QVariant(QStringLiteral("ru")));
        // Tried again and again while the lock stays; a change made meanwhile joins the write.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        store->setValue(QStringLiteral("textSize"), QStringLiteral("large"));
        QCoreApplication::processEvents();
        EXPECT_EQ(kestrune::testing::fileContents(path), before);

        ASSERT_TRUE(QFile::remove(lockPath));
        while (!kestrune::testing::fileContents(path).contains("textSize=large"))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const QSettings written(path, QSettings::IniFormat);
        EXPECT_EQ(written.value(QStringLiteral("language")), QVariant(QStringLiteral("ru")));

        kestrune::testing::writeFile(lockPath, lock);
        store->setValue(QStringLiteral("language"), QStringLiteral("pt-BR"));
    }
    EXPECT_FALSE(kestrune::testing::fileContents(path).contains("pt-BR"));
    EXPECT_EQ(kestrune::testing::fileContents(lockPath), lock);
    SettingsStore::setLockRetryDelay(SettingsStore::defaultLockRetryDelay);
}

// What the user reads while changes cannot be kept: each file at fault once, with what is wrong.
TEST(SettingsFile, TheWarningNamesEachFileAtFaultOnce) {
    setInterfaceSettingsStore(SettingsStore::inMemory());
    QTemporaryDir dir;
    const QString fine = dir.filePath(QStringLiteral("fine.ini"));
    const QString fifo = dir.filePath(QStringLiteral("fifo.ini"));
    const QString large = dir.filePath(QStringLiteral("large.ini"));
    kestrune::testing::plant(fifo, PlantedItem::fifo);
    kestrune::testing::plant(large, PlantedItem::largeFile);
    const auto fineStore = SettingsStore::atPath(fine);
    const auto fifoStore = SettingsStore::atPath(fifo);
    const auto largeStore = SettingsStore::atPath(large);
    const auto memory = SettingsStore::inMemory();

    EXPECT_FALSE(settingsKeepingWarning({}));
    EXPECT_FALSE(settingsKeepingWarning({fineStore, memory, nullptr}));
    const std::optional<QString> one = settingsKeepingWarning({fineStore, fifoStore, fifoStore});
    ASSERT_TRUE(one);
    EXPECT_EQ(*one,
              QStringLiteral("Settings changes are not kept: Kestrune forgets them when it quits. “%1” is "
                             "not a regular file. Move or repair the file, then restart Kestrune.")
                  .arg(fifo));
    const std::optional<QString> two = settingsKeepingWarning({largeStore, fifoStore});
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->contains(QStringLiteral("“%1” is too large to read").arg(large))) << two->toStdString();
    EXPECT_LT(two->indexOf(large), two->indexOf(fifo));
    EXPECT_TRUE(two->endsWith(QStringLiteral("Move or repair the files, then restart Kestrune.")));
    setInterfaceSettingsStore(nullptr);
}
