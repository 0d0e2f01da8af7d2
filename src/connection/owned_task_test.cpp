/*
 * Checks that a flow kept in an `OwnedTask` can be awaited through a shared pointer, both while it
 * is still suspended and after it has ended. A gate holds the first flow at a known point, so the
 * owner can ask for the stop and let go before the flow finishes.
 */
#include "connection/connection_test_support.h"
#include "connection/owned_task.h"

#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {
namespace {

// A flow that waits at the gate, then reports whether its token asked it to stop.
QCoro::Task<void> waitAtGate(Gate* gate, std::stop_token token, std::optional<bool>* sawStop) {
    co_await *gate;
    *sawStop = token.stop_requested();
}

QCoro::Task<void> awaitEnd(std::shared_ptr<OwnedTask> flow, bool* ended) {
    co_await *flow;
    *ended = true;
}

TEST(OwnedTask, AwaitersEndWithTheFlowAndKeepItAliveAfterTheOwnerLetGo) {
    Gate gate;
    std::optional<bool> sawStop;
    auto owned = std::make_shared<OwnedTask>();
    owned->run(waitAtGate(&gate, owned->token(), &sawStop));

    bool ended = false;
    auto awaiting = awaitEnd(owned, &ended);
    owned->requestStop();
    EXPECT_TRUE(owned->stopRequested());
    // From here only the pointer copied into the frame of `awaitEnd` keeps the task, and with it
    // the suspended flow, alive.
    owned.reset();
    EXPECT_FALSE(ended) << "the flow still waits at the gate";

    gate.open();
    ASSERT_TRUE(finish(std::move(awaiting)));
    EXPECT_TRUE(ended);
    EXPECT_EQ(sawStop, true) << "the flow's token is the one the owner stopped";
}

TEST(OwnedTask, AwaitingAFlowThatHasEndedReturnsAtOnce) {
    auto owned = std::make_shared<OwnedTask>();
    // A QCoro task starts at once, so this flow has already ended when `run()` stores it.
    owned->run([]() -> QCoro::Task<void> { co_return; }());
    bool ended = false;
    auto awaiting = awaitEnd(owned, &ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(finish(std::move(awaiting)));
}

} // namespace
} // namespace kestrune::testing
