// The folder watch that tells a writer its folder went: at once where the kernel tells, by its own
// looks otherwise, within a bound however many folders it watches.
#include "base/local_file.h"
#include "testing/test_waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrune;

// A writer blocked in a long device read learns at once that its folder went, however it went:
// the looks are an hour apart here, so only inotify can tell (removed, moved away, a folder above
// moved). Without inotify the looks find it; a folder gone before the watch began is told at once.
// Each is told once.
TEST(FolderLossWatch, TellsOnceAndAtOnceHoweverTheFolderWent) {
    using namespace std::chrono_literals;
    const auto removed = [](const QString& root) { return QDir(root + "/a/b/out").removeRecursively(); };
    const auto movedAway = [](const QString& root) {
        return QDir().rename(root + "/a/b/out", root + "/a/out");
    };
    const auto aboveMoved = [](const QString& root) { return QDir().rename(root + "/a", root + "/z"); };
    const struct {
        const char* what;
        std::function<bool(const QString& root)> takeAway;
        bool notifications;
        bool before;
    } rows[] = {
        // First: the first watch of the process starts what serves them all.
        {"removed, looks alone", removed, false, false},
        {"removed with what it holds", removed, true, false},
        {"moved away", movedAway, true, false},
        {"a folder above moved", aboveMoved, true, false},
        {"removed before the watch began", removed, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("a/b/out"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile inside(folder + QStringLiteral("/file"));
        ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
        inside.close();
        const fs::WatchedFolder watched(folder);
        std::atomic<int> calls = 0;
        std::promise<void> told;
        const auto gone = [&] {
            if (++calls == 1)
                told.set_value();
        };
        const fs::FolderLossWatch::Options options{row.notifications ? std::chrono::milliseconds(1h) : 1ms,
                                                   row.notifications};
        if (row.before) {
            ASSERT_TRUE(row.takeAway(root.path()));
        }
        {
            const fs::FolderLossWatch watch(watched, gone, options);
            if (!row.before) {
                ASSERT_TRUE(row.takeAway(root.path()));
            }
            EXPECT_EQ(told.get_future().wait_for(10s), std::future_status::ready);
        }
        EXPECT_EQ(calls, 1);
    }
}

// Writers one after another into one folder, and side by side, share its notifications: only the
// first watch of a folder sets them up, yet each writer is told, once, when the folder goes.
TEST(FolderLossWatch, WatchesOfOneFolderShareItsNotificationsAndEachIsTold) {
    using namespace std::chrono_literals;
    // Only inotify can tell within the test.
    const fs::FolderLossWatch::Options notified{std::chrono::milliseconds(1h), true};
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a/b/Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const quint64 before = fs::FolderLossWatch::watchesAdded();
    for (int file = 0; file < 20; ++file) {
        const fs::WatchedFolder watched(folder);
        const fs::FolderLossWatch watch(
            watched, [] { ADD_FAILURE() << "told of a folder still there"; }, notified);
    }
    const quint64 first = fs::FolderLossWatch::watchesAdded() - before;
    EXPECT_GE(first, 2u) << "the folder and its parent at least";

    const quint64 beforeSideBySide = fs::FolderLossWatch::watchesAdded();
    constexpr int writers = 3;
    std::vector<std::unique_ptr<fs::WatchedFolder>> held;
    std::vector<std::unique_ptr<fs::FolderLossWatch>> watches;
    std::atomic<int> calls[writers] = {};
    std::promise<void> told[writers];
    for (int writer = 0; writer < writers; ++writer) {
        held.push_back(std::make_unique<fs::WatchedFolder>(folder));
        watches.push_back(std::make_unique<fs::FolderLossWatch>(
            *held.back(),
            [&calls, &told, writer] {
                if (++calls[writer] == 1)
                    told[writer].set_value();
            },
            notified));
    }
    EXPECT_EQ(fs::FolderLossWatch::watchesAdded(), beforeSideBySide) << "the first watch's are shared";
    ASSERT_TRUE(QDir(folder).removeRecursively());
    for (int writer = 0; writer < writers; ++writer) {
        EXPECT_EQ(told[writer].get_future().wait_for(10s), std::future_status::ready) << writer;
    }
    watches.clear();
    for (int writer = 0; writer < writers; ++writer) {
        EXPECT_EQ(calls[writer], 1) << writer;
    }
}

// What a folder's notifications watched is kept for the next watch of its path only while it still
// is that folder on that path: one removed or moved away and made anew at the path, or a folder
// above it replaced, while a watch of it was running or after the last one ended, is watched
// afresh, and its own loss is told at once.
TEST(FolderLossWatch, AFolderMadeAnewAtAWatchedPathIsWatchedItself) {
    using namespace std::chrono_literals;
    const fs::FolderLossWatch::Options notified{std::chrono::milliseconds(1h), true};
    const auto removed = [](const QString& root) { return QDir(root + "/a/b/out").removeRecursively(); };
    const auto movedAway = [](const QString& root) {
        return QDir().rename(root + "/a/b/out", root + "/a/b/away");
    };
    const auto aboveMoved = [](const QString& root) { return QDir().rename(root + "/a", root + "/z"); };
    const struct {
        const char* what;
        std::function<bool(const QString& root)> takeAway;
        bool duringAWatch;
    } rows[] = {
        {"removed after the last watch ended", removed, false},
        {"moved away after the last watch ended", movedAway, false},
        {"a folder above moved after the last watch ended", aboveMoved, false},
        {"removed during a watch", removed, true},
        {"moved away during a watch", movedAway, true},
        {"a folder above moved during a watch", aboveMoved, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("a/b/out"));
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            const fs::WatchedFolder first(folder);
            std::promise<void> firstTold;
            std::atomic<int> firstCalls = 0;
            const fs::FolderLossWatch watch(
                first,
                [&] {
                    if (++firstCalls == 1)
                        firstTold.set_value();
                },
                notified);
            if (row.duringAWatch) {
                ASSERT_TRUE(row.takeAway(root.path()));
                EXPECT_EQ(firstTold.get_future().wait_for(10s), std::future_status::ready);
            }
        }
        if (!row.duringAWatch) {
            ASSERT_TRUE(row.takeAway(root.path()));
        }
        ASSERT_TRUE(QDir().mkpath(folder));

        const fs::WatchedFolder again(folder);
        std::promise<void> told;
        std::atomic<int> calls = 0;
        {
            const fs::FolderLossWatch watch(
                again,
                [&] {
                    if (++calls == 1)
                        told.set_value();
                },
                notified);
            ASSERT_TRUE(QDir(folder).removeRecursively());
            EXPECT_EQ(told.get_future().wait_for(10s), std::future_status::ready);
        }
        EXPECT_EQ(calls, 1);
    }
}

namespace {

// Looks at a folder whose path holds "/slow-look/" wait at the gate while it is shut, as a look on a
// FUSE disk waits for the process that serves it.
struct SlowLooks {
    std::mutex mutex;
    std::condition_variable changed;
    bool shut = false;
    int waiting = 0;
};

SlowLooks& slowLooks() {
    static SlowLooks gate;
    return gate;
}

// Looks at a folder whose path holds "/counted-look/".
std::atomic<quint64> countedLooks = 0;

} // namespace

// Stands in for the C library's wherever the code linked into this program stats a path.
extern "C" int stat(const char* path, struct stat* info) {
    static const auto real = reinterpret_cast<int (*)(const char*, struct stat*)>(::dlsym(RTLD_NEXT, "stat"));
    if (std::strstr(path, "/counted-look/") != nullptr)
        ++countedLooks;
    if (std::strstr(path, "/slow-look/") != nullptr) {
        SlowLooks& gate = slowLooks();
        std::unique_lock lock(gate.mutex);
        ++gate.waiting;
        gate.changed.notify_all();
        gate.changed.wait(lock, [&gate] { return !gate.shut; });
        --gate.waiting;
    }
    return real(path, info);
}

// A look that waits for a slow disk holds up no other watch's start or end, nor its own folder's
// end: they share no lock with it.
TEST(FolderLossWatch, ALookWaitingForItsDiskHoldsUpNoWatchStartingOrEnding) {
    using namespace std::chrono_literals;
    QTemporaryDir root;
    const QString slow = root.filePath(QStringLiteral("slow-look/out"));
    const QString other = root.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(slow));
    ASSERT_TRUE(QDir().mkpath(other));
    SlowLooks& gate = slowLooks();
    auto slowFolder = std::make_unique<fs::WatchedFolder>(slow);
    auto slowWatch = std::make_unique<fs::FolderLossWatch>(
        *slowFolder, [] { ADD_FAILURE() << "told of a folder still there"; },
        fs::FolderLossWatch::Options{1ms, false});
    {
        std::unique_lock lock(gate.mutex);
        gate.shut = true;
        const kestrune::testing::WaitingFor waiting("the watch's thread to look at the slow folder");
        ASSERT_TRUE(gate.changed.wait_for(lock, 60s, [&gate] { return gate.waiting > 0; }));
    }
    std::future<void> others = std::async(std::launch::async, [&] {
        for (const bool notifications : {true, false}) {
            const fs::WatchedFolder watched(other);
            const fs::FolderLossWatch watch(
                watched, [] { ADD_FAILURE() << "told of a folder still there"; },
                fs::FolderLossWatch::Options{1ms, notifications});
        }
        slowWatch.reset();
        slowFolder.reset();
    });
    bool done = false;
    {
        const kestrune::testing::WaitingFor waiting(
            "watches to start and end beside a look that waits for its disk");
        done = others.wait_for(60s) == std::future_status::ready;
    }
    {
        const std::lock_guard lock(gate.mutex);
        gate.shut = false;
    }
    gate.changed.notify_all();
    EXPECT_TRUE(done) << "a watch's start or end waited for another folder's look";
    others.wait();
}

// However many folders are watched, the looks of them all stay within their bound, yet each folder
// is still looked at: every one removed is told, once. A folder alone in its own takes its turn
// beside a folder of a thousand and more, not after each of them.
TEST(FolderLossWatch, LooksStayWithinTheirBoundTakeTurnsByFolderAndReachEveryFolder) {
    using namespace std::chrono;
    using namespace std::chrono_literals;
    constexpr int folders = 1500;
    QTemporaryDir root;
    std::vector<std::unique_ptr<fs::WatchedFolder>> held;
    std::vector<std::unique_ptr<fs::FolderLossWatch>> watches;
    std::atomic<int> told = 0;
    std::vector<std::atomic<int>> calls(folders);
    // Looks alone, each due every millisecond: only the bound holds them back.
    const fs::FolderLossWatch::Options looksAlone{1ms, false};
    const QString alone = root.filePath(QStringLiteral("counted-look/alone"));
    ASSERT_TRUE(QDir().mkpath(alone));
    const fs::WatchedFolder aloneHeld(alone);
    const fs::FolderLossWatch aloneWatch(
        aloneHeld, [] { ADD_FAILURE() << "told of a folder still there"; }, looksAlone);
    for (int index = 0; index < folders; ++index) {
        const QString folder = root.filePath(QStringLiteral("many/%1").arg(index));
        ASSERT_TRUE(QDir().mkpath(folder));
        held.push_back(std::make_unique<fs::WatchedFolder>(folder));
        watches.push_back(std::make_unique<fs::FolderLossWatch>(
            *held.back(),
            [&calls, &told, index] {
                ++calls[index];
                ++told;
            },
            looksAlone));
    }
    const quint64 looksBefore = fs::FolderLossWatch::looksMade();
    const quint64 aloneBefore = countedLooks.load();
    const steady_clock::time_point start = steady_clock::now();
    std::this_thread::sleep_for(500ms);
    const quint64 looks = fs::FolderLossWatch::looksMade() - looksBefore;
    const quint64 aloneLooks = countedLooks.load() - aloneBefore;
    const double seconds = duration<double>(steady_clock::now() - start).count();
    // A round of looks may begin at each end of the span.
    EXPECT_LE(double(looks), fs::FolderLossWatch::looksPerSecond * (seconds + 0.05)) << seconds << " s";
    // One in every round, beside the others' many: far more than one in 1,501.
    EXPECT_GE(aloneLooks * 20, looks) << aloneLooks << " of " << looks;

    for (int index = 0; index < folders; ++index)
        ASSERT_TRUE(QDir(root.filePath(QStringLiteral("many/%1").arg(index))).removeRecursively());
    {
        const kestrune::testing::WaitingFor waiting("every removed folder to be told");
        const steady_clock::time_point limit = steady_clock::now() + 300s;
        while (told < folders && steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
    }
    watches.clear();
    EXPECT_EQ(told, folders);
    for (int index = 0; index < folders; ++index)
        ASSERT_EQ(calls[index], 1) << index;
}
