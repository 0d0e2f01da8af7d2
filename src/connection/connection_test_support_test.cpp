#include "connection/connection_test_support.h"
#include "testing/test_waits.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace kestrune::testing;

namespace {

// What the innermost wait is when a call posted now runs inside the wait that follows.
std::shared_ptr<std::string> innermostOnceTheLoopRuns(Gate* gate = nullptr) {
    auto seen = std::make_shared<std::string>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [seen, gate] {
            *seen = WaitingFor::innermost();
            if (gate)
                gate->open();
        },
        Qt::QueuedConnection);
    return seen;
}

std::string at(int line) {
    return " at src/connection/connection_test_support_test.cpp:" + std::to_string(line);
}

} // namespace

// A hung test's report names the wait it hangs in by the line that called it.
TEST(TestSupportWaits, MarkTheirCallersLineWhileTheyLast) {
    auto seen = innermostOnceTheLoopRuns();
    int line = __LINE__ + 1;
    ASSERT_TRUE(pumpUntil([&] { return !seen->empty(); }));
    EXPECT_EQ(*seen, "pumpUntil" + at(line));

    Gate gate;
    seen = innermostOnceTheLoopRuns(&gate);
    const auto waiting = [](Gate& door) -> QCoro::Task<void> { co_await door; };
    line = __LINE__ + 1;
    ASSERT_TRUE(finish(waiting(gate)));
    EXPECT_EQ(*seen, "finish" + at(line));

    seen = innermostOnceTheLoopRuns();
    line = __LINE__ + 1;
    settle();
    EXPECT_EQ(*seen, "settle" + at(line));

    EXPECT_EQ(WaitingFor::innermost(), "");
}
