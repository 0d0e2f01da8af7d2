// Tests that never end, for test_watchdog_test.cpp to run with a tiny limit: each waits for events
// that never come, as a test whose condition never holds does.
#include "testing/test_waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

namespace {

[[noreturn]] void waitForever() {
    for (;;)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

TEST(HungTests, InAMarkedWait) {
    kestrune::testing::WaitingFor outer("the console to connect");
    kestrune::testing::WaitingFor inner("the door that never opens");
    waitForever();
}

TEST(HungTests, InAnUnmarkedWait) {
    waitForever();
}
