#pragma once

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrune::testing {

// Ends a test that runs past its limit: prints the test's name and its innermost wait (see
// WaitingFor) to stderr and aborts, so that a hang ends inside ctest's own bound however the program
// is run, and says why. The limit is a bound for a hang only: no test needs to end early to pass.
class TestWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit TestWatchdog(std::chrono::milliseconds limit);
    ~TestWatchdog() override;
    TestWatchdog(const TestWatchdog&) = delete;
    TestWatchdog& operator=(const TestWatchdog&) = delete;

    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    void watch();

    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> test_;
    std::chrono::steady_clock::time_point deadline_;
    bool stopping_ = false;
    std::thread thread_;
};

// RUN_ALL_TESTS() with a watchdog over each test, at the build's limit or at the one injected in
// KESTRUNE_TEST_TIME_LIMIT_MS; what every test program's main returns.
int runAllTestsWatched();

// One test's limit: the milliseconds in `injected` when it holds a positive whole number (how a
// test of the watchdog gives a hung child a tiny one), else the build's.
std::chrono::milliseconds testTimeLimit(const char* injected, std::chrono::milliseconds build);

// What the watchdog prints when a test has run past its limit; `wait` empty when it was in no
// marked wait.
std::string hungTestReport(const std::string& test, std::chrono::milliseconds limit, const std::string& wait);

} // namespace kestrune::testing
