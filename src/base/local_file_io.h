#pragma once

#include "base/errors.h"

#include <QFuture>
#include <QPromise>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace kestrune {

// The one serial executor for blocking local file work (backup receipts and inspection, package
// validation): a single worker thread runs the calls one after another, first in, first out, so
// the main thread never waits on the disk and two such jobs never overlap. Each call answers a
// QFuture, which a coroutine awaits (QCoro's future support) and resumes on its own thread.
//
// The work's stop token is checked before the work starts and again after it ends: work whose
// caller gave up meanwhile never runs, or its result is dropped, and the future holds
// CancellationError. Work that takes a std::stop_token is handed the token to check while it runs.
// Any other error the work throws reaches the future unchanged.
class LocalFileIO {
public:
    LocalFileIO();
    // Lets the running work finish; work still waiting never runs and ends with CancellationError.
    ~LocalFileIO();
    LocalFileIO(const LocalFileIO&) = delete;
    LocalFileIO& operator=(const LocalFileIO&) = delete;

    template <class Work> auto run(Work work, std::stop_token token = {});

private:
    // Called once: with true on the worker to run, with false when the executor closes first.
    using Job = std::function<void(bool run)>;

    void enqueue(Job job);
    void workLoop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    // Last member: the worker starts after the queue exists and is joined before it goes.
    std::jthread worker_;
};

template <class Work> auto LocalFileIO::run(Work work, std::stop_token token) {
    constexpr bool takesToken = std::is_invocable_v<Work&, std::stop_token>;
    using Result = typename std::conditional_t<takesToken, std::invoke_result<Work&, std::stop_token>,
                                               std::invoke_result<Work&>>::type;
    // Shared, because the queue holds copyable jobs and a promise only moves.
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    enqueue([promise, work = std::move(work), token](bool run) mutable {
        try {
            if (!run)
                throw CancellationError{};
            checkCancellation(token);
            if constexpr (std::is_void_v<Result>) {
                if constexpr (takesToken)
                    work(token);
                else
                    work();
                checkCancellation(token);
            } else {
                Result result = [&] {
                    if constexpr (takesToken)
                        return work(token);
                    else
                        return work();
                }();
                checkCancellation(token);
                promise->addResult(std::move(result));
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace kestrune
