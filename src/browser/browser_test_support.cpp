/*
 * Records how a coroutine flow ends and plays a file service whose loads stay suspended until a
 * test answers them. Each load files a shared Call in calls and suspends in wait; resolve or fail
 * stores the answer by index and resumes the flow, which runs on before that method returns.
 * Leases carry the connection number, so raising it makes earlier ones stale.
 */
#include "browser/browser_test_support.h"

#include "base/errors.h"

#include <QCoreApplication>

namespace kestrune::testing {

QCoro::Task<void> collect(QCoro::Task<void> flow, FlowOutcome* outcome) {
    try {
        co_await std::move(flow);
    } catch (...) {
        // Kept rather than rethrown, so the test can inspect it; outcome must outlive the flow.
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

ScriptedFileService::~ScriptedFileService() {
    // The size is read again each round, because a resumed flow may start another load.
    for (int call = 0; call < calls.size(); ++call) {
        if (!calls.at(call)->answered)
            fail(call, std::make_exception_ptr(CancellationError{}));
    }
}

std::optional<BrowserLease> ScriptedFileService::currentLease() {
    if (!ready)
        return std::nullopt;
    return BrowserLease{QUuid::createUuid(), SessionLease{ConnectionToken{connection}, 1}};
}

QCoro::Task<BrowserListing> ScriptedFileService::load(BrowserLocation location, bool refreshStorages,
                                                      BrowserLease lease, std::stop_token) {
    // load is no coroutine itself, so the call is listed as soon as it is made.
    auto call = std::make_shared<Call>();
    call->location = std::move(location);
    call->refreshStorages = refreshStorages;
    call->lease = std::move(lease);
    calls.append(call);
    return wait(call);
}

QCoro::Task<BrowserListing> ScriptedFileService::loadStaleFallback(BrowserLocation location,
                                                                   BrowserLease lease, std::stop_token) {
    auto call = std::make_shared<Call>();
    call->kind = Call::Kind::staleFallback;
    call->location = std::move(location);
    call->lease = std::move(lease);
    calls.append(call);
    return wait(call);
}

bool ScriptedFileService::isCurrent(const BrowserLease& lease) const {
    return lease.sessionLease && lease.sessionLease->token.rawValue == connection;
}

QCoro::Task<void> ScriptedFileService::disconnectIfUnhealthy(BrowserLease lease) {
    ++unhealthyChecks;
    if (!sessionOpen && isCurrent(lease))
        dropConnection();
    co_return;
}

void ScriptedFileService::resolve(int call, BrowserListing listing) {
    // An own reference, since the resumed flow may append to calls.
    const std::shared_ptr<Call> answered = calls.at(call);
    answered->listing = std::move(listing);
    answered->answered = true;
    // The handle is cleared before resuming, so it cannot be resumed twice. Without a waiter,
    // await_ready later sees the answer.
    if (answered->waiter)
        std::exchange(answered->waiter, nullptr).resume();
}

void ScriptedFileService::fail(int call, std::exception_ptr error) {
    const std::shared_ptr<Call> answered = calls.at(call);
    answered->error = std::move(error);
    answered->answered = true;
    if (answered->waiter)
        std::exchange(answered->waiter, nullptr).resume();
}

QCoro::Task<BrowserListing> ScriptedFileService::wait(std::shared_ptr<Call> call) {
    struct Awaiter {
        std::shared_ptr<Call> call;
        bool await_ready() const noexcept { return call->answered; }
        void await_suspend(std::coroutine_handle<> flow) { call->waiter = flow; }
        void await_resume() const noexcept {}
    };
    // Held in a local: GCC 12 destroys a braced co_await operand twice.
    Awaiter awaiter{call};
    co_await awaiter;
    // Checked first, because a failed call has no listing to dereference.
    if (call->error)
        std::rethrow_exception(call->error);
    co_return *call->listing;
}

} // namespace kestrune::testing
