#include "base/async.h"
#include "base/errors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>

using namespace kestrune;

namespace {

// The flow is resumed on the thread that awaited; the work itself ran elsewhere.
QCoro::Task<std::pair<QThread*, QThread*>> threadsSeenByFlow() {
    QThread* worker = co_await runOnWorker([] { return QThread::currentThread(); });
    co_return std::pair{worker, QThread::currentThread()};
}

// Waits until stopped, as a blocking device call does while its stop token is untouched.
QCoro::Task<bool> waitUntilStopped(std::stop_token token) {
    try {
        co_await runOnWorker([token] {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait(lock, token, [] { return false; });
            checkCancellation(token);
        });
    } catch (const CancellationError&) {
        co_return true;
    }
    co_return false;
}

} // namespace

TEST(RunOnWorker, ResumesOnTheAwaitingThreadAfterWorkingElsewhere) {
    auto [worker, resumed] = QCoro::waitFor(threadsSeenByFlow());
    EXPECT_NE(worker, QCoreApplication::instance()->thread());
    EXPECT_EQ(resumed, QCoreApplication::instance()->thread());
}

TEST(RunOnWorker, StopTokenCancelsAWaitingCall) {
    std::stop_source source;
    auto task = waitUntilStopped(source.get_token());
    QThread::msleep(20);
    source.request_stop();
    EXPECT_TRUE(QCoro::waitFor(std::move(task)));
}

TEST(RunOnWorker, ErrorsReachTheAwaitingFlow) {
    // The flow catches: QCoro::waitFor itself does not carry exceptions out reliably.
    auto failing = []() -> QCoro::Task<QString> {
        try {
            co_await runOnWorker([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& error) {
            co_return QString::fromUtf8(error.what());
        }
        co_return QString();
    };
    EXPECT_EQ(QCoro::waitFor(failing()), QStringLiteral("boom"));
}
