#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <utility>

namespace kestrune {

namespace detail {
template <typename T> struct WorkerOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};
template <> struct WorkerOutcome<void> { std::exception_ptr error; };

// The object through which a worker resumes a flow on the thread that awaited it: the
// application object on its own thread, otherwise one of the thread's own.
inline QObject* flowResumer() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application && application->thread() == QThread::currentThread())
        return application;
    thread_local QObject own;
    return &own;
}

// One call on a worker: the function, then its outcome.
template <typename Fn> struct WorkerCall {
    using Result = std::invoke_result_t<Fn>;
    std::optional<Fn> fn;
    WorkerOutcome<Result> outcome;
};

// Suspends the flow while the call runs on the pool, and resumes it on its own thread with one
// queued call once the outcome is in: the awaiting thread is woken once, and never waits on a lock
// the worker holds.
template <typename Fn> struct WorkerHop {
    std::shared_ptr<WorkerCall<Fn>> call;
    QThreadPool* pool;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> flow) {
        QPointer<QObject> resumer = flowResumer();
        pool->start([call = call, flow, resumer] {
            using Result = typename WorkerCall<Fn>::Result;
            try {
                if constexpr (std::is_void_v<Result>)
                    (*call->fn)();
                else
                    call->outcome.value.emplace((*call->fn)());
            } catch (...) {
                call->outcome.error = std::current_exception();
            }
            // What the function holds goes here, on the worker, as it went with the pool's task.
            call->fn.reset();
            QMetaObject::invokeMethod(
                resumer.data(), [flow] { flow.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};
} // namespace detail

// Runs a blocking function on a worker thread and resumes the awaiting coroutine on the thread
// that awaited it (the main thread for every flow). Whatever the function throws, a
// CancellationError among them, is thrown again at the co_await. The function is taken by value:
// it outlives the caller's frame, and is destroyed on the worker once it ran.
//
// When the work can throw, hold the task in a local before awaiting it:
//     auto work = runOnWorker([...] { ... });
//     co_await std::move(work);
// GCC 12 destroys the temporaries of a co_await full-expression a second time when an exception
// leaves it, so `co_await runOnWorker([captures] {...})` frees the captures twice.
template <typename Fn> QCoro::Task<std::invoke_result_t<Fn>> runOnWorker(Fn fn, QThreadPool* pool = nullptr) {
    using Result = std::invoke_result_t<Fn>;
    auto call = std::make_shared<detail::WorkerCall<Fn>>();
    call->fn.emplace(std::move(fn));
    // A named awaiter, not a temporary: GCC 12 may destroy a co_await's temporaries twice (below).
    detail::WorkerHop<Fn> hop{call, pool ? pool : QThreadPool::globalInstance()};
    co_await hop;
    if (call->outcome.error)
        std::rethrow_exception(call->outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*call->outcome.value);
}

} // namespace kestrune
