#include "base/local_file.h"
#include "base/settings_not_kept.h"
#include "base/settings_store.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/planted_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
        QCoreApplication::processEvents();
    }
    // Its holders let go of the store while the lock holds its write up: the write is still made,
    // once the lock goes.
    EXPECT_FALSE(kestrune::testing::fileContents(path).contains("pt-BR"));
    EXPECT_EQ(kestrune::testing::fileContents(lockPath), lock);
    ASSERT_TRUE(QFile::remove(lockPath));
    while (!kestrune::testing::fileContents(path).contains("pt-BR"))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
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

namespace {

// Every change made in a folder (an entry made, removed, moved, written or touched) while it is
// watched, through inotify: told even of a file made and removed at once, whatever the clock.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                                IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                    IN_MOVED_FROM | IN_MOVED_TO);
    }
    ~FolderWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isWatching() const { return fd_ >= 0; }
    // The names of the entries changed so far; the events are queued before the call that made
    // them returns.
    QStringList changes() {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0)
                return names;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                names << QString::fromLocal8Bit(event->len ? event->name : "");
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

// A process id no process has now: a child that has ended and been reaped.
qint64 endedProcessId() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The lines QLockFile writes, with some replaced: pid, program, host name, machine id, boot id.
QByteArray lockLines(const QByteArray& live, int line, const QByteArray& replacement) {
    QList<QByteArray> lines = live.split('\n');
    lines[line] = replacement;
    return lines.join('\n');
}

// The first lines only, as an older QLockFile wrote them (no machine id, no boot id).
QByteArray firstLines(const QByteArray& lock, int count) {
    return lock.split('\n').mid(0, count).join('\n') + '\n';
}

void setLastWritten(const QString& path, qint64 secondsAgo) {
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec - secondsAgo, status.st_mtim.tv_nsec}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// A settings file, and the lines of a lock this live process holds on it, the lock itself removed
// again: each case plants its own variation of them.
class SettingsLock : public ::testing::Test {
protected:
    void SetUp() override {
        kestrune::testing::writeFile(path, "[General]\nlanguage=es\n");
        live = kestrune::testing::plantLiveLock(lockPath);
        ASSERT_EQ(live.count('\n'), 5) << live.toStdString();
        ASSERT_TRUE(QFile::remove(lockPath));
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
    const QString lockPath = path + QStringLiteral(".lock");
    QByteArray live;
};

} // namespace

// Whether a live process holds the settings lock is read from the lock file (its owner's lines
// and its age, by QLockFile's rules for leftovers) and nothing is written: no lock file made and
// removed, no synced write, and a leftover lock is left for QSettings to clear as it writes.
TEST_F(SettingsLock, TellingWhetherALiveProcessHoldsItWritesNothing) {
    const struct {
        const char* name;
        std::optional<QByteArray> lock;
        qint64 writtenSecondsAgo;
        SettingsFileAccess access;
    } cases[] = {
        {"no lock", std::nullopt, 0, SettingsFileAccess::free},
        {"this live process", live, 0, SettingsFileAccess::locked},
        {"a process that ended", lockLines(live, 0, QByteArray::number(endedProcessId())), 0,
         SettingsFileAccess::free},
        {"its pid now running another program", lockLines(live, 1, "another-program"), 0,
         SettingsFileAccess::free},
        {"an earlier boot", lockLines(live, 4, "00000000-0000-0000-0000-000000000000"), 0,
         SettingsFileAccess::free},
        {"another machine, lately", lockLines(lockLines(live, 2, "elsewhere"), 3, "0123456789abcdef"), 0,
         SettingsFileAccess::locked},
        {"another machine, long ago", lockLines(lockLines(live, 2, "elsewhere"), 3, "0123456789abcdef"), 60,
         SettingsFileAccess::free},
        {"this live process, long ago", live, 60, SettingsFileAccess::free},
        {"lines that name nobody, lately", QByteArray("not a lock\n"), 0, SettingsFileAccess::locked},
        {"an empty file, long ago", QByteArray(), 60, SettingsFileAccess::free},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lock) {
            kestrune::testing::writeFile(lockPath, *c.lock);
            setLastWritten(lockPath, c.writtenSecondsAgo);
        }
        const ItemSnapshot lockBefore = kestrune::testing::snapshotOf(lockPath);
        const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        FolderWatch watch(dir.path());
        ASSERT_TRUE(watch.isWatching());
        EXPECT_EQ(checkSettingsFile(path, true), c.access);
        EXPECT_EQ(watch.changes().join(QStringLiteral(", ")).toStdString(), "") << "entries made or changed";
        EXPECT_EQ(kestrune::testing::snapshotOf(lockPath), lockBefore);
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QStringLiteral(", ")),
            entries.join(QStringLiteral(", ")));
        QFile::remove(lockPath);
    }
}

// Whether a live process holds the settings lock is QLockFile's verdict on the same lock file, in
// every case: the lock QSettings takes before it writes is a QLockFile, and the probe only predicts
// whether QSettings would wait for it or take it over. Each planted lock is asked of both; a lock
// QLockFile takes over is gone after it, so ours is asked first.
TEST_F(SettingsLock, EveryPlantedLockGetsQLockFilesVerdict) {
    const QByteArray ended = QByteArray::number(endedProcessId());
    const QByteArray otherMachineId = "0123456789abcdef0123456789abcdef";
    const QByteArray otherBoot = "00000000-0000-0000-0000-000000000000";
    const QByteArray elsewhere = lockLines(lockLines(live, 2, "elsewhere"), 3, otherMachineId);
    constexpr qint64 fresh = 0;
    constexpr qint64 old = 60;
    constexpr qint64 anHourAhead = -3600;
    constexpr bool held = true;
    constexpr bool free = false;

    const struct {
        const char* name;
        QByteArray lock;
        qint64 writtenSecondsAgo;
        bool held;
    } cases[] = {
        // This machine (its host name and machine id), this boot.
        {"this live process, just written", live, fresh, held},
        {"this live process, 60 s ago", live, old, free},
        {"this live process, dated 10 s ahead", live, -10, held},
        {"this live process, dated 1 h ahead", live, anHourAhead, free},
        {"a process that ended", lockLines(live, 0, ended), fresh, free},
        {"its pid now running another program", lockLines(live, 1, "another-program"), fresh, free},
        {"the pid of a live process running another program",
         lockLines(live, 0, QByteArray::number(qint64(::getppid()))), fresh, free},
        {"an earlier boot", lockLines(live, 4, otherBoot), fresh, free},
        {"an older Qt's three lines, this live process", firstLines(live, 3), fresh, held},
        {"no host name, a process that ended", lockLines(lockLines(live, 0, ended), 2, ""), fresh, free},
        {"lines ending in CR LF, a process that ended", lockLines(live, 0, ended).replace("\n", "\r\n"),
         fresh, free},
        {"a CR inside its pid, a process that ended", lockLines(live, 0, ended.left(1) + '\r' + ended.mid(1)),
         fresh, free},
        // Another machine: its owner cannot be looked at, only the lock's age tells.
        {"another machine, just written", elsewhere, fresh, held},
        {"another machine, 60 s ago", elsewhere, old, free},
        {"another machine, dated 1 h ahead", elsewhere, anHourAhead, free},
        {"another machine, a pid that ended here", lockLines(elsewhere, 0, ended), fresh, held},
        {"another machine, another boot", lockLines(elsewhere, 4, otherBoot), fresh, held},
        {"another machine without a machine id, a pid that ended here",
         lockLines(lockLines(elsewhere, 3, ""), 0, ended), fresh, held},
        // The machine id decides over the host name.
        {"this machine under another host name, a process that ended",
         lockLines(lockLines(live, 2, "elsewhere"), 0, ended), fresh, free},
        {"another machine with this host name, a pid that ended here",
         lockLines(lockLines(live, 3, otherMachineId), 0, ended), fresh, held},
        // Lines that name nobody: only the age tells.
        {"an empty file, just written", QByteArray(), fresh, held},
        {"an empty file, 60 s ago", QByteArray(), old, free},
        {"lines that name nobody, just written", QByteArray("not a lock\n"), fresh, held},
        {"lines that name nobody, dated 1 h ahead", QByteArray("not a lock\n"), anHourAhead, free},
        {"pid 0, just written", lockLines(live, 0, "0"), fresh, held},
    };
    QStringList differing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestrune::testing::writeFile(lockPath, c.lock);
        setLastWritten(lockPath, c.writtenSecondsAgo);
        const bool oursHeld = checkSettingsFile(path, true) == SettingsFileAccess::locked;
        QLockFile qt(lockPath);
        const bool qtHeld = !qt.tryLock(0);
        if (qtHeld) {
            EXPECT_EQ(qt.error(), QLockFile::LockFailedError);
        }
        qt.unlock();
        EXPECT_EQ(qtHeld, c.held) << "QLockFile's verdict";
        EXPECT_EQ(oursHeld, qtHeld) << "ours against QLockFile's";
        if (oursHeld != qtHeld)
            differing << QString::fromLatin1(c.name);
        QFile::remove(lockPath);
    }
    EXPECT_EQ(differing.join(QStringLiteral("; ")).toStdString(), "")
        << differing.size() << " of " << std::size(cases) << " differ";
}

namespace {

// The clock and the pauses of the wait at quit, with the other process's lock let go after a
// number of pauses (never: held throughout).
struct QuitClock {
    std::chrono::steady_clock::time_point at{};
    std::chrono::milliseconds waited{0};
    int pauses = 0;
    int lockGoesAfterPauses = -1;
    QString lockPath;
    QStringList told;

    SettingsStore::QuitWait wait(std::chrono::milliseconds bound) {
        SettingsStore::QuitWait wait;
        wait.bound = bound;
        wait.interval = std::chrono::milliseconds(100);
        wait.now = [this] { return at; };
        wait.sleep = [this](std::chrono::milliseconds pause) {
            at += pause;
            waited += pause;
            if (++pauses == lockGoesAfterPauses)
                QFile::remove(lockPath);
        };
        wait.tell = [this](const QString& message) { told << message; };
        return wait;
    }
};

} // namespace

// Changes a lock held up as the application quits (the window gone) are written once the lock
// goes within the bound, the process waiting no longer than that; past it they are lost, and the
// user is told which file and which settings, on standard error and in the log.
TEST(SettingsQuit, ChangesHeldUpByALockAreWrittenOnceItGoesOrToldLostPastTheBound) {
    SettingsStore::setLockRetryDelay(std::chrono::hours(1));
    const struct {
        const char* name;
        int lockGoesAfterPauses;
        bool kept;
        std::chrono::milliseconds waited;
    } cases[] = {
        {"let go at once", 0, true, std::chrono::milliseconds(0)},
        {"let go after 1.5 s", 15, true, std::chrono::milliseconds(1500)},
        {"let go as the bound ends", 50, true, std::chrono::milliseconds(5000)},
        {"held past the bound", 51, false, std::chrono::milliseconds(5000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
        const QString lockPath = path + QStringLiteral(".lock");
        const QByteArray before = "[General]\nlanguage=es\n";
        kestrune::testing::writeFile(path, before);
        const QByteArray lock = kestrune::testing::plantLiveLock(lockPath);
        ASSERT_FALSE(lock.isEmpty());
        const qsizetype logged = logLines(QStringLiteral("settings.quit.not-kept"));
        QuitClock clock;
        clock.lockPath = lockPath;
        clock.lockGoesAfterPauses = c.lockGoesAfterPauses;
        if (c.lockGoesAfterPauses == 0)
            QFile::remove(lockPath);
        {
            const auto store = SettingsStore::atPath(path);
            store->setValue(QStringLiteral("mainWindow.geometry"), QRect(10, 20, 800, 600));
            store->sync();
            // A view mode chosen a moment before the quit: its write was never even tried.
            store->setValue(QStringLiteral("browser.viewMode"), QStringLiteral("grid"));
        }
        const QList<SettingsStore::NotKept> lost =
            SettingsStore::writeAllBeforeQuit(clock.wait(SettingsStore::defaultQuitWaitBound));
        EXPECT_EQ(clock.waited, c.waited);
        if (c.kept) {
            EXPECT_TRUE(lost.isEmpty());
            EXPECT_TRUE(clock.told.isEmpty());
            const QSettings written(path, QSettings::IniFormat);
            EXPECT_EQ(written.value(QStringLiteral("mainWindow.geometry")),
                      QVariant(QRect(10, 20, 800, 600)));
            EXPECT_EQ(written.value(QStringLiteral("browser.viewMode")), QVariant(QStringLiteral("grid")));
            EXPECT_EQ(logLines(QStringLiteral("settings.quit.not-kept")), logged);
        } else {
            const QStringList keys{QStringLiteral("browser.viewMode"), QStringLiteral("mainWindow.geometry")};
            EXPECT_EQ(lost, (QList<SettingsStore::NotKept>{{path, keys, true}}));
            ASSERT_EQ(clock.told.size(), 1);
            EXPECT_TRUE(clock.told[0].contains(path)) << clock.told[0].toStdString();
            EXPECT_TRUE(clock.told[0].contains(QStringLiteral("browser.viewMode, mainWindow.geometry")))
                << clock.told[0].toStdString();
            EXPECT_EQ(kestrune::testing::fileContents(path), before);
            EXPECT_EQ(kestrune::testing::fileContents(lockPath), lock);
            EXPECT_EQ(logLines(QStringLiteral("settings.quit.not-kept")), logged + 1);
            // Nothing is left for a later quit to wait for.
            QFile::remove(lockPath);
            EXPECT_TRUE(
                SettingsStore::writeAllBeforeQuit(clock.wait(std::chrono::milliseconds(0))).isEmpty());
        }
    }
    SettingsStore::setLockRetryDelay(SettingsStore::defaultLockRetryDelay);
}

// A write refused as the application quits (the file turned into a FIFO meanwhile) loses its
// changes without any wait, and the user is told as for a lock.
TEST(SettingsQuit, AWriteRefusedAtQuitIsToldAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
    kestrune::testing::writeFile(path, "[General]\nlanguage=es\n");
    const auto store = SettingsStore::atPath(path);
    store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    ASSERT_TRUE(QFile::remove(path));
    kestrune::testing::plant(path, PlantedItem::fifo);
    QuitClock clock;
    const QList<SettingsStore::NotKept> lost =
        SettingsStore::writeAllBeforeQuit(clock.wait(SettingsStore::defaultQuitWaitBound));
    EXPECT_EQ(lost, (QList<SettingsStore::NotKept>{{path, {QStringLiteral("language")}, false}}));
    EXPECT_EQ(clock.waited, std::chrono::milliseconds(0));
    ASSERT_EQ(clock.told.size(), 1);
    EXPECT_TRUE(clock.told[0].contains(QStringLiteral("not a regular file"))) << clock.told[0].toStdString();
}

// What a quit could not keep is recorded for the next start in the launch's state folder (made
// private where missing, written 0600), several quits adding up, and told once in words a user
// knows: the kinds of settings, never their keys, and why.
TEST(SettingsQuit, ChangesNotKeptAreRecordedAndToldAtTheNextStartOnce) {
    SettingsStore::setLockRetryDelay(std::chrono::hours(1));
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("state/settings-not-kept.json"));
    const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
    const QString lockPath = path + QStringLiteral(".lock");
    kestrune::testing::writeFile(path, "[General]\nlanguage=es\n");
    ASSERT_FALSE(kestrune::testing::plantLiveLock(lockPath).isEmpty());
    QuitClock clock;
    SettingsStore::QuitWait wait = clock.wait(SettingsStore::defaultQuitWaitBound);
    wait.record = record;
    for (const char* key : {"mainWindow.geometry", "browser.viewMode"}) {
        {
            const auto store = SettingsStore::atPath(path);
            store->setValue(QString::fromLatin1(key), QStringLiteral("changed"));
            store->sync();
        }
        ASSERT_EQ(SettingsStore::writeAllBeforeQuit(wait).size(), 1);
    }
    EXPECT_EQ(clock.told.size(), 2) << "standard error is told as before";
    EXPECT_EQ(kestrune::testing::fileMode(record), mode_t(0600));
    EXPECT_EQ(kestrune::testing::fileMode(QFileInfo(record).absolutePath()), mode_t(0700));
    std::optional<QString> told = SettingsNotKept::take(record, *SettingsStore::inMemory());
    ASSERT_TRUE(told);
    EXPECT_EQ(
        told->toStdString(),
        "Some settings you changed in the last session were not kept: window size and position, how files "
        "are shown. Another program was still using the settings file when Kestrune quit. Check them "
        "and set them again where needed.");
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_FALSE(SettingsNotKept::take(record, *SettingsStore::inMemory())) << "told once";
    ASSERT_TRUE(QFile::remove(lockPath));

    // A write refused at quit (the file replaced by a FIFO) says so; a record that cannot be read
    // still says that settings were lost.
    {
        const QString refused = dir.filePath(QStringLiteral("Refused.ini"));
        kestrune::testing::writeFile(refused, "[General]\nlanguage=es\n");
        const auto store = SettingsStore::atPath(refused);
        store->setValue(QStringLiteral("settingsDestination"), QStringLiteral("general"));
        ASSERT_TRUE(QFile::remove(refused));
        kestrune::testing::plant(refused, PlantedItem::fifo);
        ASSERT_EQ(SettingsStore::writeAllBeforeQuit(wait).size(), 1);
    }
    told = SettingsNotKept::take(record, *SettingsStore::inMemory());
    ASSERT_TRUE(told);
    EXPECT_EQ(told->toStdString(),
              "Some settings you changed in the last session were not kept. Kestrune could "
              "not write the settings file when it quit. Check them and set them again "
              "where needed.");
    kestrune::testing::writeFile(record, "{\"keys\": 7}");
    told = SettingsNotKept::take(record, *SettingsStore::inMemory());
    ASSERT_TRUE(told);
    EXPECT_EQ(told->toStdString(),
              "Some settings you changed in the last session were not kept. Check them and set them again "
              "where needed.");
    EXPECT_FALSE(QFile::exists(record));
    SettingsStore::setLockRetryDelay(SettingsStore::defaultLockRetryDelay);

    // Never beside the settings: in the launch's storage root, else in the user's data folder.
    EXPECT_EQ(SettingsNotKept::recordPath(launch(AppConfiguration::Mode::production, std::nullopt)),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/Kestrune/settings-not-kept.json"));
    AppConfiguration simulator = launch(AppConfiguration::Mode::switchSimulator, QStringLiteral("suite"));
    simulator.storageRoot = dir.path();
    EXPECT_EQ(SettingsNotKept::recordPath(simulator), dir.filePath(QStringLiteral("settings-not-kept.json")));
}

TEST(SettingsQuit, TheKindsOfSettingsNotKeptAreNamedAsTheUserKnowsThem) {
    const struct {
        QStringList keys;
        QStringList kinds;
    } cases[] = {
        {{"textSize", "language"}, {"language", "text size"}},
        {{"Kestrune.Agent.enabled", "favoriteLocations.unreadable", "browser.sortField", "browser.viewMode",
          "mainWindow.geometry", "sidebarVisible"},
         {"window size and position", "sidebar", "how files are shown", "favorites", "agent access"}},
        {{"uploadSourceFolder", "packageSourceFolder", "connectAutomatically", "appearance"},
         {"appearance", "automatic connection", "folders chosen last"}},
        {{"lastOfferedUpdate", "settingsDestination", "languageX", "browser"}, {"other settings"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.join(QStringLiteral(", ")).toStdString());
        EXPECT_EQ(SettingsNotKept::kindsOf(c.keys), c.kinds);
    }
}

namespace {

// What may stand at the name of a file the settings keep beside themselves or in the state folder:
// a planted item, or a link to a device node (made here: the planted kinds have none).
struct StandIn {
    const char* name;
    std::optional<PlantedItem> item;
    const char* device;
};

const StandIn standIns[] = {
    {"FIFO", PlantedItem::fifo, nullptr},
    {"1 GiB sparse file", PlantedItem::largeFile, nullptr},
    {"link to a FIFO", PlantedItem::linkToFifo, nullptr},
    {"link to /dev/zero", std::nullopt, "/dev/zero"},
    {"link to /dev/null", std::nullopt, "/dev/null"},
    {"link to /dev/urandom", std::nullopt, "/dev/urandom"},
};

void plantStandIn(const QString& path, const StandIn& standIn) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (standIn.item)
        kestrune::testing::plant(path, *standIn.item, qint64(1) << 30);
    else
        ASSERT_EQ(::symlink(standIn.device, QFile::encodeName(path).constData()), 0);
}

// The item a planted link points to (its own snapshot), so that a test can tell it was left alone.
QString targetOf(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : QString();
}

} // namespace

// Whatever stands at the record's name is never waited on, never read whole and never written
// through: the next start says only that settings were not kept and removes the name itself (a
// link, never what it points to); a quit that records replaces the name with a new private file.
TEST(SettingsQuit, ARecordThatIsNotARegularFileIsRefusedUnreadRemovedAndReplacedNeverWrittenThrough) {
    for (const StandIn& standIn : standIns) {
        SCOPED_TRACE(standIn.name);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("state/settings-not-kept.json"));
        plantStandIn(record, standIn);
        const QString target = targetOf(record);
        const ItemSnapshot pointedAt = kestrune::testing::snapshotOf(target);
        const qsizetype refusals = logLines(QStringLiteral("settings-not-kept.load.failed"));

        const std::optional<QString> told = SettingsNotKept::take(record, *SettingsStore::inMemory());
        ASSERT_TRUE(told);
        EXPECT_EQ(told->toStdString(),
                  "Some settings you changed in the last session were not kept. Check them and set them "
                  "again where needed.");
        EXPECT_EQ(logLines(QStringLiteral("settings-not-kept.load.failed")), refusals + 1);
        EXPECT_FALSE(fs::itemExists(record)) << "the name itself is removed";
        if (!target.isEmpty()) {
            EXPECT_EQ(kestrune::testing::snapshotOf(target), pointedAt) << "what it named is left alone";
            EXPECT_TRUE(kestrune::testing::snapshotOf(target).exists);
        }
        EXPECT_FALSE(SettingsNotKept::take(record, *SettingsStore::inMemory())) << "told once";

        // A quit records over the item standing there, again without opening it.
        const QString again = dir.filePath(QStringLiteral("again/settings-not-kept.json"));
        plantStandIn(again, standIn);
        const QString againTarget = targetOf(again);
        const ItemSnapshot againPointedAt = kestrune::testing::snapshotOf(againTarget);
        SettingsNotKept::record(again, {{QStringLiteral("language")}, true});
        struct stat written {};
        ASSERT_EQ(::lstat(QFile::encodeName(again).constData(), &written), 0);
        EXPECT_TRUE(S_ISREG(written.st_mode));
        EXPECT_EQ(written.st_mode & 07777, mode_t(0600));
        EXPECT_LT(written.st_size, 4096);
        if (!againTarget.isEmpty()) {
            EXPECT_EQ(kestrune::testing::snapshotOf(againTarget), againPointedAt) << "never written through";
        }
        const std::optional<QString> next = SettingsNotKept::take(again, *SettingsStore::inMemory());
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->contains(QStringLiteral("not kept: language."))) << next->toStdString();
    }
}

// What a quit killed at any moment of the record's write leaves is settled by the next start: a
// temporary of the write is never taken for the record and goes, whether or not a record is there;
// a record cut short is told as one that cannot be read, and removed.
TEST(SettingsQuit, WhatAKilledWriteOfTheRecordLeavesIsSettledAtTheNextStart) {
    const QByteArray whole = "{\"allHeldByALock\":true,\"keys\":[\"language\"]}";
    const struct {
        const char* name;
        std::optional<QByteArray> record;
        std::optional<QByteArray> temporary;
        std::optional<const char*> told;
    } cases[] = {
        {"killed before the temporary was made", std::nullopt, std::nullopt, std::nullopt},
        {"killed while the temporary was written", std::nullopt, whole.left(17), std::nullopt},
        {"killed before the rename", std::nullopt, whole, std::nullopt},
        {"killed before the rename over an older record", whole, whole.left(9),
         "Some settings you changed in the last session were not kept: language. Another program was "
         "still using the settings file when Kestrune quit. Check them and set them again where needed."},
        {"a record cut short", whole.left(23), std::nullopt,
         "Some settings you changed in the last session were not kept. Check them and set them again "
         "where needed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("settings-not-kept.json"));
        const QString temporary = dir.filePath(QStringLiteral(".settings-not-kept.json.0123456789ab.tmp"));
        if (c.record)
            kestrune::testing::writeFile(record, *c.record);
        if (c.temporary)
            kestrune::testing::writeFile(temporary, *c.temporary);
        const std::optional<QString> told = SettingsNotKept::take(record, *SettingsStore::inMemory());
        EXPECT_EQ(told.has_value(), c.told.has_value());
        if (told && c.told) {
            EXPECT_EQ(told->toStdString(), *c.told);
        }
        EXPECT_FALSE(fs::itemExists(record));
        EXPECT_FALSE(fs::itemExists(temporary)) << "a leftover temporary goes at the next start";
        EXPECT_EQ(QDir(dir.path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .join(QLatin1Char(' '))
                      .toStdString(),
                  "");
    }
}

// The lock QSettings keeps beside the file is only looked at before a write: whatever stands at its
// name is never waited on, read whole or written through; the write is refused at once (the settings
// file left as it was), and a quit tells the loss without waiting for a lock.
TEST(SettingsQuit, ALockFileThatIsNotARegularFileRefusesTheWriteAtOnceAndIsLeftAlone) {
    SettingsStore::setLockRetryDelay(std::chrono::hours(1));
    for (const StandIn& standIn : standIns) {
        SCOPED_TRACE(standIn.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
        const QString lockPath = path + QStringLiteral(".lock");
        const QByteArray before = "[General]\nlanguage=es\n";
        kestrune::testing::writeFile(path, before);
        plantStandIn(lockPath, standIn);
        const ItemSnapshot lock = kestrune::testing::snapshotOf(lockPath);
        const QString target = targetOf(lockPath);
        const ItemSnapshot pointedAt = kestrune::testing::snapshotOf(target);
        {
            const auto store = SettingsStore::atPath(path);
            EXPECT_TRUE(store->isPersistent()) << "the lock is not looked at to read";
            store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
            store->sync();
            EXPECT_FALSE(store->isPersistent());
            ASSERT_TRUE(store->keepingProblem());
            const QString description = store->keepingProblem()->description();
            EXPECT_TRUE(description.contains(lockPath)) << description.toStdString();
            EXPECT_EQ(store->value(QStringLiteral("language")), QVariant(QStringLiteral("ru")));
            store->setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
        }
        QuitClock clock;
        SettingsStore::QuitWait wait = clock.wait(SettingsStore::defaultQuitWaitBound);
        wait.record = QString();
        SettingsStore::writeAllBeforeQuit(wait);
        EXPECT_EQ(clock.waited, std::chrono::milliseconds(0));
        EXPECT_EQ(kestrune::testing::fileContents(path), before);
        EXPECT_EQ(kestrune::testing::snapshotOf(lockPath), lock);
        if (!target.isEmpty()) {
            EXPECT_EQ(kestrune::testing::snapshotOf(target), pointedAt);
        }
    }
    SettingsStore::setLockRetryDelay(SettingsStore::defaultLockRetryDelay);
}
