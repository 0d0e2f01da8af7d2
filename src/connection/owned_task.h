#pragma once

#include <qcoro/qcorotask.h>
#include <stop_token>
#include <utility>

namespace kestrune {

// A flow an object started and keeps: asked to stop through its source, awaited to its end
// through its task. The owner holds it by shared_ptr and drops it when the flow is replaced or
// ends, while whoever awaits the end keeps it alive. The flow's frame gets only the token, so the
// flow never keeps itself alive. Main thread.
//
//     auto flow = std::make_shared<OwnedTask>();
//     flow_ = flow;                          // before the flow's first step can look for it
//     flow->run(work(this, flow->token()));
class OwnedTask {
public:
    OwnedTask() = default;
    OwnedTask(const OwnedTask&) = delete;
    OwnedTask& operator=(const OwnedTask&) = delete;

    std::stop_token token() const { return stop_.get_token(); }
    void requestStop() { stop_.request_stop(); }
    bool stopRequested() const { return stop_.stop_requested(); }

    // Keeps the started flow.
    void run(QCoro::Task<void> task) { task_ = std::move(task); }
    // Awaits the flow to its end (at once when it has ended). Only after run().
    auto operator co_await() const noexcept { return task_.operator co_await(); }

private:
    std::stop_source stop_;
    QCoro::Task<void> task_;
};

} // namespace kestrune
