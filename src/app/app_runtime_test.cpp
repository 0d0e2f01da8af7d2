#include "app/app_runtime.h"
#include "app/app_test_support.h"
#include "app/quit_coordinator.h"
#include "base/settings_store.h"
#include "testing/local_test_files.h"
#include "testing/planted_files.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrune::testing {
namespace {

// A run-time whose actions count their runs; the stop and sleep actions wait at gates the test
// opens, so "a stop in progress" is a state the test holds.
class AppRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto fake = std::make_unique<FakeSleep>();
        sleep = fake.get();
        AppRuntime::Actions actions;
        actions.start = [this] { ++starts; };
        actions.stop = [this] { return stopAction(this); };
        actions.sleep = [this] { return sleepAction(this); };
        actions.wake = [this] { ++wakes; };
        runtime = std::make_unique<AppRuntime>(std::move(actions), std::move(fake), clock.pause());
    }
    void TearDown() override {
        stopGate.open();
        sleepGate.open();
        clock.advance(std::chrono::hours{1});
        QCoreApplication::processEvents();
    }

    static QCoro::Task<void> stopAction(AppRuntimeTest* self) {
        ++self->stops;
        co_await self->stopGate;
        ++self->stopsFinished;
    }
    static QCoro::Task<void> sleepAction(AppRuntimeTest* self) {
        ++self->sleeps;
        co_await self->sleepGate;
    }
    // Delivers a notification and lets its queued task run.
    void notify(bool sleeping) {
        sleep->notify(sleeping);
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    Gate stopGate;
    Gate sleepGate;
    FakeSleep* sleep = nullptr;
    std::unique_ptr<AppRuntime> runtime;
    int starts = 0;
    int stops = 0;
    int stopsFinished = 0;
    int sleeps = 0;
    int wakes = 0;
};

TEST_F(AppRuntimeTest, StartRunsOnceUntilAStopHasFinished) {
    runtime->start();
    runtime->start();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(sleep->subscriptions, 1);
    EXPECT_TRUE(sleep->holdsInhibitor());

    auto stopping = runtime->stop();
    EXPECT_TRUE(runtime->isStopping());
    EXPECT_FALSE(sleep->holdsInhibitor()) << "a stopping run-time holds no sleep back";
    runtime->start();
    EXPECT_EQ(starts, 1) << "no start while a stop is in progress";

    stopGate.open();
    ASSERT_TRUE(finish(std::move(stopping)));
    EXPECT_FALSE(runtime->isRunning());
    EXPECT_FALSE(runtime->isStopping());
    runtime->start();
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(sleep->subscriptions, 2);
}

TEST_F(AppRuntimeTest, StopBeforeAnyStartReturnsAtOnce) {
    ASSERT_TRUE(finish(runtime->stop()));
    EXPECT_EQ(stops, 0);
}

TEST_F(AppRuntimeTest, ConcurrentStopsRunTheStopActionOnceAndAllEndAfterIt) {
    runtime->start();
    bool firstDone = false;
    bool secondDone = false;
    auto first = [](AppRuntime* runtime, bool* done) -> QCoro::Task<void> {
        co_await runtime->stop();
        *done = true;
    }(runtime.get(), &firstDone);
    auto second = [](AppRuntime* runtime, bool* done) -> QCoro::Task<void> {
        co_await runtime->stop();
        *done = true;
    }(runtime.get(), &secondDone);
    QCoreApplication::processEvents();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(firstDone);
    EXPECT_FALSE(secondDone);

    stopGate.open();
    ASSERT_TRUE(finish(std::move(first)));
    ASSERT_TRUE(finish(std::move(second)));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(stopsFinished, 1);
}

TEST_F(AppRuntimeTest, SleepHoldsTheSystemUntilTheSleepActionHasFinished) {
    runtime->start();
    notify(true);
    EXPECT_EQ(sleeps, 1);
    EXPECT_TRUE(sleep->holdsInhibitor()) << "the sleep action is still closing the session";

    sleepGate.open();
    QCoreApplication::processEvents();
    EXPECT_FALSE(sleep->holdsInhibitor());

    notify(false);
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(sleep->holdsInhibitor()) << "taken again for the next sleep";
}

TEST_F(AppRuntimeTest, ASleepActionThatDoesNotEndLetsTheSystemSleepAfterTheLimit) {
    runtime->start();
    notify(true);
    clock.advance(AppRuntime::sleepDelayLimit - std::chrono::milliseconds{1});
    EXPECT_TRUE(sleep->holdsInhibitor());
    clock.advance(std::chrono::milliseconds{1});
    EXPECT_FALSE(sleep->holdsInhibitor());
    // Ending late changes nothing more.
    sleepGate.open();
    QCoreApplication::processEvents();
    EXPECT_FALSE(sleep->holdsInhibitor());
}

TEST_F(AppRuntimeTest, NotificationsReachTheActionsOnlyWhileRunning) {
    notify(true);
    notify(false);
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(wakes, 0);

    runtime->start();
    // Delivered before the stop began but handled after: the run-time is no longer running.
    sleep->notify(true);
    auto stopping = runtime->stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(sleeps, 0);
    stopGate.open();
    ASSERT_TRUE(finish(std::move(stopping)));
}

// Quitting: every request starts the same stop, and the process ends only after it.
class QuitCoordinatorTest : public AppRuntimeTest {
protected:
    void SetUp() override {
        AppRuntimeTest::SetUp();
        quit = std::make_unique<QuitCoordinator>(*runtime, [this](int status) { exits.append(status); });
    }

    std::unique_ptr<QuitCoordinator> quit;
    QList<int> exits;
};

TEST_F(QuitCoordinatorTest, QuittingBeforeTheRunTimeStartedEndsAtOnce) {
    quit->requestQuit();
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(stops, 0);
}

TEST_F(QuitCoordinatorTest, TheProcessEndsAfterTheStopAndFurtherRequestsAreIgnored) {
    runtime->start();
    quit->requestQuit();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(exits.isEmpty()) << "the session is still closing";

    quit->requestQuit();
    EXPECT_TRUE(exits.isEmpty()) << "a second request must not cut the stop short";

    stopGate.open();
    ASSERT_TRUE(pumpUntil([&] { return !exits.isEmpty(); }));
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(stopsFinished, 1);
}

TEST_F(QuitCoordinatorTest, ClosingTheWindowIsAQuitRequestAndKeepsTheWindowUntilTheStop) {
    QWidget window;
    quit->watchWindow(&window);
    runtime->start();
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(quit->isQuitting());
    EXPECT_EQ(stops, 1);
    stopGate.open();
    ASSERT_TRUE(pumpUntil([&] { return !exits.isEmpty(); }));
}

TEST_F(QuitCoordinatorTest, ATerminationSignalIsAQuitRequest) {
    ASSERT_TRUE(quit->handleTerminationSignals());
    runtime->start();
    ::raise(SIGTERM);
    ASSERT_TRUE(pumpUntil([&] { return quit->isQuitting(); }));
    EXPECT_EQ(stops, 1);
    stopGate.open();
    ASSERT_TRUE(pumpUntil([&] { return !exits.isEmpty(); }));
}

// A logout, or a user who presses Ctrl+C again, sends SIGHUP, SIGTERM or SIGINT while the process
// still waits (its window gone) for a settings lock another live process holds. The signal neither
// cuts that wait short nor stretches it: the changes are written once the lock goes, or told as
// not kept at the bound, and the process ends as it would have. SIGHUP while running is a quit
// request like the others. (SIGKILL cannot be caught: nothing is written then, nor told.)
TEST_F(QuitCoordinatorTest, ASignalDuringTheWaitForASettingsLockNeitherCutsItShortNorLosesTheChanges) {
    // Each case runs in a child process: the signal's default action would end the test's own.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int never = -1;
    constexpr int written = 0;
    constexpr int told = 1;
    const struct {
        const char* name;
        // The signal that asks to quit; 0: the Quit command.
        int quitBy;
        int duringTheWait;
        // Looks at the lock (one every 50 ms) after which the other process lets it go.
        int lockGoesAfterLooks;
        int ending;
    } cases[] = {
        {"Quit, then SIGTERM; the lock goes after 1 s", 0, SIGTERM, 20, written},
        {"Quit, then SIGINT; the lock kept past the bound", 0, SIGINT, never, told},
        {"SIGTERM twice; the lock goes after 1 s", SIGTERM, SIGTERM, 20, written},
        {"SIGINT, then SIGHUP; the lock goes after 1 s", SIGINT, SIGHUP, 20, written},
        {"SIGHUP twice; the lock kept past the bound", SIGHUP, SIGHUP, never, told},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What main() does: quit, let the coordinator go with main's scope, then write what the
        // settings still hold as the application object goes. Exits 0 when written after exactly
        // 1 s, 1 when told as not kept after exactly 5 s, 2-4 for anything else.
        const auto quitAndWait = [&] {
            if (!quit->handleTerminationSignals())
                ::_exit(2);
            runtime->start();
            if (c.quitBy == 0)
                quit->requestQuit();
            else
                ::raise(c.quitBy);
            if (!pumpUntil([&] { return quit->isQuitting(); }))
                ::_exit(2);
            stopGate.open();
            if (!pumpUntil([&] { return !exits.isEmpty(); }))
                ::_exit(2);
            quit.reset();

            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
            const QString lockPath = path + QStringLiteral(".lock");
            writeFile(path, "[General]\nlanguage=es\n");
            if (plantLiveLock(lockPath).isEmpty())
                ::_exit(2);
            {
                const auto store = SettingsStore::atPath(path);
                store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
                store->sync();
            }
            std::chrono::milliseconds waited{0};
            int looks = 0;
            SettingsStore::QuitWait wait;
            wait.now = [&] { return std::chrono::steady_clock::time_point(waited); };
            wait.sleep = [&](std::chrono::milliseconds pause) {
                waited += pause;
                ++looks;
                if (looks == 3)
                    ::raise(c.duringTheWait);
                if (looks == c.lockGoesAfterLooks)
                    QFile::remove(lockPath);
            };
            const QList<SettingsStore::NotKept> lost = SettingsStore::writeAllBeforeQuit(wait);
            const bool kept = fileContents(path).contains("language=ru");
            dir.remove();
            if (kept && lost.isEmpty())
                ::_exit(waited == std::chrono::seconds(1) ? written : 3);
            if (!kept && lost.size() == 1)
                ::_exit(waited == SettingsStore::defaultQuitWaitBound ? told : 3);
            ::_exit(4);
        };
        EXPECT_EXIT(quitAndWait(), ::testing::ExitedWithCode(c.ending),
                    c.ending == told ? "settings changes were not kept" : "");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// Settings changes the last quit could not keep (another program held the settings lock past the
// wait) are told in the window at the next start, in the interface language and in words a user
// knows (never the keys), once: the record lies in the launch's state folder, not beside the
// settings that could not be written. The stderr line is told as before.
TEST(QuitSettingsNotKept, AreToldInTheWindowAtTheNextStartInItsLanguageOnce) {
    const struct {
        const char* language;
        const char* kinds;
        const char* reason;
    } cases[] = {
        {"en", "not kept: window size and position, how files are shown.",
         "Another program was still using the settings file when Kestrune quit."},
        {"ru", "не сохранились: размер и положение окна, вид файлов.",
         "Другая программа ещё использовала файл настроек, когда Kestrune завершал работу."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        QTemporaryDir state;
        QTemporaryDir config;
        const QString path = config.filePath(QStringLiteral("Kestrune.ini"));
        const QString lockPath = path + QStringLiteral(".lock");
        writeFile(path, "[General]\nconnectAutomatically=true\n");
        ASSERT_FALSE(plantLiveLock(lockPath).isEmpty());
        ContainerOnSimulator::Setup setup;
        setup.storageRoot = state.path();
        {
            setup.defaults = SettingsStore::atPath(path);
            ContainerOnSimulator last(setup);
            setup.defaults->setValue(QStringLiteral("mainWindow.geometry"), QRect(10, 20, 800, 600));
            setup.defaults->setValue(QStringLiteral("browser.viewMode"), QStringLiteral("grid"));
            setup.defaults->sync();
            EXPECT_FALSE(last.container->model().errorMessage());
            setup.defaults.reset();
        }
        // The window gone, the process waits as it quits; the lock stays past the bound.
        std::chrono::milliseconds waited{0};
        SettingsStore::QuitWait wait;
        wait.now = [&] { return std::chrono::steady_clock::time_point(waited); };
        wait.sleep = [&](std::chrono::milliseconds pause) { waited += pause; };
        QStringList toldOnStandardError;
        wait.tell = [&](const QString& line) { toldOnStandardError << line; };
        ASSERT_EQ(SettingsStore::writeAllBeforeQuit(wait).size(), 1);
        ASSERT_EQ(toldOnStandardError.size(), 1);
        EXPECT_TRUE(toldOnStandardError[0].contains(QStringLiteral("browser.viewMode, mainWindow.geometry")));
        // Written now: nothing is left for the process's own quit to write into a folder gone.
        ASSERT_TRUE(QFile::remove(lockPath));
        EXPECT_TRUE(SettingsStore::writeAllBeforeQuit(wait).isEmpty());

        // The next start, in the interface language of now.
        interfaceSettingsStore()->setValue(QStringLiteral("language"), QString::fromLatin1(c.language));
        AppConfiguration configuration;
        configuration.mode = AppConfiguration::Mode::switchSimulator;
        configuration.storageRoot = state.path();
        configuration.simulatorRoot = state.path();
        const auto start = [&configuration] {
            AppContainer::Options options;
            options.defaults = SettingsStore::inMemory();
            options.dialogs = UserDialogs::Presenter{};
            options.fileDialogs = FileDialogs::Presenter{};
            options.systemSleep = std::make_unique<FakeSleep>();
            return std::make_unique<AppContainer>(configuration, std::move(options));
        };
        {
            const std::unique_ptr<AppContainer> next = start();
            const std::optional<QString> told = next->model().errorMessage();
            ASSERT_TRUE(told);
            EXPECT_EQ(next->model().errorMessageSeverity(), AppModel::MessageSeverity::warning)
                << "nothing failed that the user can act on now";
            EXPECT_TRUE(told->contains(QString::fromUtf8(c.kinds))) << told->toStdString();
            EXPECT_TRUE(told->contains(QString::fromUtf8(c.reason))) << told->toStdString();
            for (const char* internal : {"mainWindow", "browser.", "Kestrune.ini", ".lock"})
                EXPECT_FALSE(told->contains(QLatin1String(internal))) << told->toStdString();
        }
        EXPECT_FALSE(start()->model().errorMessage()) << "told once";
        useEnglishInterface();
    }
}

// A record that cannot be removed (a folder stands at its name) is told at one start only: the
// launch's settings remember it was told, and the folder stays as it is.
TEST(QuitSettingsNotKept, ARecordThatCannotBeRemovedIsToldAtOneStartOnly) {
    QTemporaryDir state;
    const QString record = state.filePath(QStringLiteral("settings-not-kept.json"));
    plant(record, PlantedItem::folder);
    const ItemSnapshot planted = snapshotOf(record);
    AppConfiguration configuration;
    configuration.mode = AppConfiguration::Mode::switchSimulator;
    configuration.storageRoot = state.path();
    configuration.simulatorRoot = state.path();
    const std::shared_ptr<SettingsStore> launchSettings = SettingsStore::inMemory();
    const auto start = [&] {
        AppContainer::Options options;
        options.defaults = launchSettings;
        options.dialogs = UserDialogs::Presenter{};
        options.fileDialogs = FileDialogs::Presenter{};
        options.systemSleep = std::make_unique<FakeSleep>();
        return std::make_unique<AppContainer>(configuration, std::move(options));
    };
    {
        const std::unique_ptr<AppContainer> first = start();
        ASSERT_TRUE(first->model().errorMessage());
        EXPECT_TRUE(first->model().errorMessage()->startsWith(
            QStringLiteral("Some settings you changed in the last session were not kept.")));
    }
    for (int again = 0; again < 2; ++again)
        EXPECT_FALSE(start()->model().errorMessage()) << "told once";
    EXPECT_EQ(snapshotOf(record), planted);
}

} // namespace
} // namespace kestrune::testing
