/*
 * Aborts the test program when a test outlives its limit, after reporting its name and the helper
 * wait it was in. The test-event callbacks set or clear the current test and deadline under the
 * mutex, then wake a thread that otherwise sleeps until that deadline.
 */
#include "testing/test_watchdog.h"

#include "testing/test_waits.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrune::testing {

TestWatchdog::TestWatchdog(std::chrono::milliseconds limit)
    : limit_(limit)
    , thread_([this] { watch(); }) {}

TestWatchdog::~TestWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TestWatchdog::OnTestStart(const ::testing::TestInfo& test) {
    {
        std::lock_guard lock(mutex_);
        test_ = std::string(test.test_suite_name()) + '.' + test.name();
        deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    changed_.notify_all();
}

void TestWatchdog::OnTestEnd(const ::testing::TestInfo&) {
    {
        std::lock_guard lock(mutex_);
        test_.reset();
    }
    changed_.notify_all();
}

void TestWatchdog::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!test_) {
            changed_.wait(lock);
            continue;
        }
        // Any wake-up sends the loop back to read the state afresh. After a time-out the clock and
        // the test are checked again, since the test may have ended while the lock was being
        // retaken.
        if (changed_.wait_until(lock, deadline_) == std::cv_status::no_timeout ||
            std::chrono::steady_clock::now() < deadline_ || !test_)
            continue;
        const std::string report = hungTestReport(*test_, limit_, WaitingFor::innermost());
        std::fputs(report.c_str(), stderr);
        // abort() need not flush stdio buffers, so the report and the test output so far are
        // pushed out first.
        std::fflush(stderr);
        std::fflush(stdout);
        std::abort();
    }
}

int runAllTestsWatched() {
    TestWatchdog watchdog(testTimeLimit(std::getenv("KESTRUNE_TEST_TIME_LIMIT_MS"),
                                        std::chrono::seconds(KESTRUNE_TEST_TIME_LIMIT_S)));
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(&watchdog);
    const int status = RUN_ALL_TESTS();
    // The listener list deletes what it still owns, and this watchdog lives on the stack, so it is
    // taken back first.
    listeners.Release(&watchdog);
    return status;
}

std::chrono::milliseconds testTimeLimit(const char* injected, std::chrono::milliseconds build) {
    if (!injected)
        return build;
    long long milliseconds = 0;
    const char* end = injected + std::strlen(injected);
    const auto [stop, error] = std::from_chars(injected, end, milliseconds);
    // The whole text must be a positive number: "1500" gives 1500 ms, while "15s", "0" or an
    // overflowing value falls back to the build's limit.
    if (error != std::errc() || stop != end || stop == injected || milliseconds <= 0)
        return build;
    return std::chrono::milliseconds(milliseconds);
}

std::string hungTestReport(const std::string& test, std::chrono::milliseconds limit,
                           const std::string& wait) {
    // 2000 ms is printed as "2 s", 1500 ms as "1500 ms".
    const std::string within = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                         : std::to_string(limit.count()) + " ms";
    std::string report =
        "\n[  HUNG    ] " + test + " did not end within " + within + "; it was waiting for: ";
    report +=
        wait.empty() ? std::string("nothing a test helper marks (a wait of its own, or a busy loop)") : wait;
    report += "\n";
    return report;
}

} // namespace kestrune::testing
