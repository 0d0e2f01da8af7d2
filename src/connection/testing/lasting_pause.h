#pragma once

// A pause for the waits a test never wants to run out by themselves: a notice's lifetime, the
// transfer watchdog's delay. Under a clock a busy machine can stretch, such a wait ends early in
// the test's eyes: a notice gone before the test reads it, a watchdog that fires mid-run. Test-only.

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune::testing {

namespace detail {
// The pauses asked to stop that have not ended yet.
inline std::atomic<int>& stoppedPauses() {
    static std::atomic<int> count{0};
    return count;
}
} // namespace detail

// Ends only when its task is asked to stop (a newer notice, the owner going), on the main thread's
// next turn of the event loop, never inside the call that asked: the application's own timer pause
// with a timer that is never started for its time.
inline QCoro::Task<void> untilStopped(std::stop_token token) {
    QTimer wake;
    wake.setSingleShot(true);
    // The stop may come from any thread: the timer is started on its own.
    std::stop_callback wakeOnStop(token, [&wake] {
        ++detail::stoppedPauses();
        QMetaObject::invokeMethod(
            &wake, [&wake] { wake.start(0); }, Qt::QueuedConnection);
    });
    co_await qCoro(&wake, &QTimer::timeout);
    // Woken only by the stop.
    --detail::stoppedPauses();
}

// The pause of a model, an engine or a controller that lasts until stopped, whatever duration it
// is asked for.
inline std::function<QCoro::Task<void>(std::chrono::milliseconds, std::stop_token)> lastingPause() {
    return [](std::chrono::milliseconds, std::stop_token token) { return untilStopped(std::move(token)); };
}

// Runs the event loop until every pause asked to stop has ended: what goes at the end of a test (a
// model's notice, an engine's watchdog) leaves nothing of its wait behind. On the main thread.
inline void endStoppedPauses() {
    while (detail::stoppedPauses() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace kestrune::testing
