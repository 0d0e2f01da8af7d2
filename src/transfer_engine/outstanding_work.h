#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace kestrune {

// Counts pieces of work that report later (a confirmation, a save's outcome) and resumes the flows
// that wait until none is left. Used on one thread only, the main thread.
//
//     work.add();              // before the work is handed out
//     ...                      // its report does its own bookkeeping first, then:
//     work.done();             // resumes the waiting flows once the count is zero
//     co_await work.allDone(); // ready at once when nothing is outstanding
class OutstandingWork {
public:
    struct AllDone {
        OutstandingWork* work = nullptr;

        bool await_ready() const { return work->count_ == 0; }
        void await_suspend(std::coroutine_handle<> flow) { work->waiters_.push_back(flow); }
        void await_resume() const {}
    };

    void add() { ++count_; }
    // Every waiter is resumed; one resumed first may add work again, so a waiter that must see none
    // left awaits again while count() is not zero.
    void done() {
        if (--count_ != 0)
            return;
        for (const std::coroutine_handle<> flow : std::exchange(waiters_, {}))
            flow.resume();
    }
    int count() const { return count_; }
    // Holds no ownership: the caller keeps the counter alive until the flow resumes.
    AllDone allDone() { return AllDone{this}; }

private:
    int count_ = 0;
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace kestrune
