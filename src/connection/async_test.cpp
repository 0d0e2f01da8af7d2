#include "base/errors.h"
#include "connection/async.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <thread>

using namespace kestrune;

namespace {

// The flow is resumed on the thread that awaited; the work itself ran elsewhere.
QCoro::Task<std::pair<QThread*, QThread*>> threadsSeenByFlow() {
    QThread* worker = co_await runOnWorker([] { return QThread::currentThread(); });
    co_return std::pair{worker, QThread::currentThread()};
}

// Waits until stopped, as a blocking device call does while its stop token is untouched; `waiting`
// is set once the call waits. The wait state is shared so the stop callback never touches a frame
// that already returned.
QCoro::Task<bool> waitUntilStopped(std::stop_token token, std::shared_ptr<std::atomic<bool>> waiting) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopped = false;
    };
    auto waiter = std::make_shared<Waiter>();
    bool cancelled = false;
    try {
        // Held in a local: see the note on runOnWorker about GCC 12 and throwing awaits.
        auto work = runOnWorker([token, waiter, waiting] {
            std::stop_callback onStop(token, [waiter] {
                std::lock_guard lock(waiter->mutex);
                waiter->stopped = true;
                waiter->wake.notify_all();
            });
            std::unique_lock lock(waiter->mutex);
            *waiting = true;
            waiter->wake.wait(lock, [&] { return waiter->stopped; });
            checkCancellation(token);
        });
        co_await std::move(work);
    } catch (const CancellationError&) {
        cancelled = true;
    }
    co_return cancelled;
}

} // namespace

TEST(RunOnWorker, ResumesOnTheAwaitingThreadAfterWorkingElsewhere) {
    auto [worker, resumed] = QCoro::waitFor(threadsSeenByFlow());
    EXPECT_NE(worker, QCoreApplication::instance()->thread());
    EXPECT_EQ(resumed, QCoreApplication::instance()->thread());
}

TEST(RunOnWorker, StopTokenCancelsAWaitingCall) {
    std::stop_source source;
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    auto task = waitUntilStopped(source.get_token(), waiting);
    // The call waits before the stop comes, however long a busy machine takes to get it there.
    while (!*waiting)
        std::this_thread::yield();
    source.request_stop();
    EXPECT_TRUE(QCoro::waitFor(std::move(task)));
}

TEST(RunOnWorker, ErrorsReachTheAwaitingFlow) {
    // The flow catches: QCoro::waitFor itself does not carry exceptions out reliably.
    auto failing = []() -> QCoro::Task<QString> {
        try {
            auto work = runOnWorker([]() -> int { throw std::runtime_error("boom"); });
            co_await std::move(work);
        } catch (const std::runtime_error& error) {
            co_return QString::fromUtf8(error.what());
        }
        co_return QString();
    };
    EXPECT_EQ(QCoro::waitFor(failing()), QStringLiteral("boom"));
}
