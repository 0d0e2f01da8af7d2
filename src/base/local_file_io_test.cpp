#include "base/file_system.h"
#include "base/local_file_io.h"

#include <QList>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kestrune;

namespace {

// Holds a piece of work inside the executor until the test lets it go, so the test can queue more
// work behind it or cancel it mid-run without any timing guesses.
struct HeldWork {
    std::latch started{1};
    std::latch released{1};

    void enterAndWait() {
        started.count_down();
        released.wait();
    }
};

} // namespace

TEST(LocalFileIO, RunsWorkOneAtATimeInArrivalOrderOffTheCallingThread) {
    LocalFileIO io;
    HeldWork first;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    auto record = [&](int index) {
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        {
            std::lock_guard lock(mutex);
            order.push_back(index);
            threads.push_back(std::this_thread::get_id());
        }
        --running;
        return index;
    };

    QList<QFuture<int>> futures;
    futures.append(io.run([&] {
        first.enterAndWait();
        return record(0);
    }));
    first.started.wait();
    // Queued while the first is still running: none may start before it ends.
    for (int index = 1; index < 6; ++index)
        futures.append(io.run([&record, index] { return record(index); }));
    first.released.count_down();

    for (int index = 0; index < futures.size(); ++index)
        EXPECT_EQ(futures[index].result(), index);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mostAtOnce.load(), 1);
    for (const auto& thread : threads) {
        EXPECT_EQ(thread, threads.front()) << "all work runs on the one worker";
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST(LocalFileIO, ResultsAndErrorsReachTheFutureUnchanged) {
    LocalFileIO io;
    EXPECT_EQ(io.run([] { return QStringLiteral("manifest"); }).result(), QStringLiteral("manifest"));

    std::atomic<bool> ran{false};
    QFuture<void> done = io.run([&] { ran = true; });
    done.waitForFinished();
    EXPECT_TRUE(ran.load());

    QFuture<int> typed =
        io.run([]() -> int { throw FileSystemError(QStringLiteral("write"), "/x/y", ENOSPC); });
    try {
        typed.waitForFinished();
        FAIL() << "the work's error was lost";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
        EXPECT_EQ(error.path(), "/x/y");
    }
    QFuture<void> plain = io.run([] { throw std::runtime_error("not ours"); });
    EXPECT_THROW(plain.waitForFinished(), std::runtime_error);

    // A failure is the caller's alone: the next work runs as usual.
    EXPECT_EQ(io.run([] { return 7; }).result(), 7);
}

TEST(LocalFileIO, CancelledWorkNeverStartsAndAResultFoundUnderCancellationIsDropped) {
    LocalFileIO io;

    // Stopped before its turn: the work is skipped, the queue goes on.
    std::stop_source early;
    early.request_stop();
    std::atomic<bool> earlyRan{false};
    QFuture<int> skipped = io.run([&] { return earlyRan = true, 1; }, early.get_token());
    EXPECT_THROW(skipped.waitForFinished(), CancellationError);
    EXPECT_FALSE(earlyRan.load());

    // Stopped while running: the work sees the stop through its token, finishes, and its result
    // is dropped.
    std::stop_source late;
    HeldWork held;
    std::atomic<bool> sawStop{false};
    QFuture<int> dropped = io.run(
        [&](std::stop_token token) {
            held.enterAndWait();
            sawStop = token.stop_requested();
            return 2;
        },
        late.get_token());
    held.started.wait();
    late.request_stop();
    held.released.count_down();
    EXPECT_THROW(dropped.waitForFinished(), CancellationError);
    EXPECT_TRUE(sawStop.load());

    // The same for work without a result.
    std::stop_source lateVoid;
    HeldWork heldVoid;
    QFuture<void> droppedVoid = io.run([&] { heldVoid.enterAndWait(); }, lateVoid.get_token());
    heldVoid.started.wait();
    lateVoid.request_stop();
    heldVoid.released.count_down();
    EXPECT_THROW(droppedVoid.waitForFinished(), CancellationError);

    EXPECT_EQ(io.run([] { return 3; }).result(), 3);
}

TEST(LocalFileIO, ClosingLetsTheRunningWorkFinishAndCancelsTheWaitingWork) {
    HeldWork held;
    std::atomic<bool> waitingRan{false};
    QFuture<int> running;
    QFuture<int> waiting;
    std::thread releaser;
    {
        LocalFileIO io;
        running = io.run([&] {
            held.enterAndWait();
            return 1;
        });
        waiting = io.run([&] { return waitingRan = true, 2; });
        held.started.wait();
        // Released only once closing has answered the waiting work, so it cannot have started.
        releaser = std::thread([&] {
            try {
                waiting.waitForFinished();
            } catch (const CancellationError&) {
            }
            held.released.count_down();
        });
    }
    releaser.join();
    EXPECT_EQ(running.result(), 1);
    EXPECT_THROW(waiting.waitForFinished(), CancellationError);
    EXPECT_FALSE(waitingRan.load());
}

// Flows wait for the file worker's results: it runs as an ordinary thread, which a busy machine's
// other programs do not keep waiting for the end of their slice each time it is handed work.
TEST(LocalFileIO, TheWorkerRunsAsAnOrdinaryThread) {
    LocalFileIO fileIO;
    QFuture<int> policy = fileIO.run([] { return ::sched_getscheduler(0); });
    EXPECT_EQ(policy.result(), SCHED_OTHER);
}
