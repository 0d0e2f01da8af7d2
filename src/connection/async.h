#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <qcoro/qcorofuture.h>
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
} // namespace detail

// Runs a blocking function on a worker thread and resumes the awaiting coroutine on the thread
// that awaited it (the main thread for every flow). Whatever the function throws, a
// CancellationError among them, is thrown again at the co_await. The function is taken by value:
// it outlives the caller's frame.
//
// When the work can throw, hold the task in a local before awaiting it:
//     auto work = runOnWorker([...] { ... });
//     co_await std::move(work);
// GCC 12 destroys the temporaries of a co_await full-expression a second time when an exception
// leaves it, so `co_await runOnWorker([captures] {...})` frees the captures twice.
template <typename Fn> QCoro::Task<std::invoke_result_t<Fn>> runOnWorker(Fn fn, QThreadPool* pool = nullptr) {
    using Result = std::invoke_result_t<Fn>;
    using Outcome = detail::WorkerOutcome<Result>;
    QThreadPool* target = pool ? pool : QThreadPool::globalInstance();
    QFuture<Outcome> future = QtConcurrent::run(target, [fn = std::move(fn)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>)
                fn();
            else
                outcome.value.emplace(fn());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

} // namespace kestrune
