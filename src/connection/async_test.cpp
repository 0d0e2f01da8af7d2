#include "base/errors.h"
#include "connection/async.h"
#include "testing/test_waits.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <sched.h>
#include <stdexcept>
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

// Counts the events the application's thread handles that carry a flow's resumption: queued calls,
// a future's reports to its watcher, and a watcher's deferred deletion.
class ResumptionEvents : public QObject {
public:
    ResumptionEvents() { QCoreApplication::instance()->installEventFilter(this); }
    ~ResumptionEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::MetaCall || type == QEvent::FutureCallOut || type == QEvent::DeferredDelete)
            ++count_;
        return false;
    }

private:
    int count_ = 0;
};

// Records where, and how often, the function handed to a worker is destroyed.
struct Destructions {
    std::atomic<int> count = 0;
    std::atomic<QThread*> thread = nullptr;
};
struct Recorded {
    std::shared_ptr<Destructions> destructions;
    bool armed = true;
    explicit Recorded(std::shared_ptr<Destructions> into)
        : destructions(std::move(into)) {}
    Recorded(Recorded&& other) noexcept
        : destructions(other.destructions) {
        other.armed = false;
    }
    Recorded(const Recorded& other)
        : destructions(other.destructions) {}
    ~Recorded() {
        if (!armed)
            return;
        ++destructions->count;
        destructions->thread = QThread::currentThread();
    }
};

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

// A busy machine makes every wake-up of the window's thread wait for a processor: a call wakes it
// once, to resume the flow, and not for each of a future's reports on the way.
TEST(RunOnWorker, AWorkerCallWakesTheAwaitingThreadOnce) {
    ResumptionEvents events;
    auto flow = []() -> QCoro::Task<int> {
        auto work = runOnWorker([] { return 7; });
        co_return co_await std::move(work);
    };
    auto task = flow();
    const kestrune::testing::WaitingFor waiting("the worker call's flow");
    EXPECT_EQ(QCoro::waitFor(std::move(task)), 7);
    EXPECT_EQ(events.count(), 1);
}

// What the function holds goes on the worker, exactly once, before the flow goes on: whether it
// returned or threw (an awaiter destroyed twice by the compiler would free it twice).
TEST(RunOnWorker, TheFunctionIsDestroyedOnceOnTheWorkerWhetherItReturnsOrThrows) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "returns");
        auto destructions = std::make_shared<Destructions>();
        auto flow = [](std::shared_ptr<Destructions> seen, bool fails) -> QCoro::Task<int> {
            int countAtResume = -1;
            try {
                auto work = runOnWorker([held = Recorded(seen), fails]() -> int {
                    if (fails)
                        throw std::runtime_error("refused");
                    return 1;
                });
                co_await std::move(work);
                countAtResume = seen->count;
            } catch (const std::runtime_error&) {
                countAtResume = seen->count;
            }
            co_return countAtResume;
        };
        auto task = flow(destructions, throws);
        const kestrune::testing::WaitingFor waiting("the worker call's flow");
        EXPECT_EQ(QCoro::waitFor(std::move(task)), 1) << "destroyed before the flow went on";
        EXPECT_EQ(destructions->count, 1);
        EXPECT_NE(destructions->thread.load(), QCoreApplication::instance()->thread());
    }
}

// A flow waits for its worker call: the pool's workers run as ordinary threads, which a busy
// machine's other programs do not keep waiting for the end of their slice at each call.
TEST(RunOnWorker, WorkersRunAsOrdinaryThreads) {
    auto flow = []() -> QCoro::Task<int> {
        auto work = runOnWorker([] { return ::sched_getscheduler(0); });
        co_return co_await std::move(work);
    };
    auto task = flow();
    const kestrune::testing::WaitingFor waiting("the worker call's flow");
    EXPECT_EQ(QCoro::waitFor(std::move(task)), SCHED_OTHER);
}
