/*
 * Checks the watchdog from outside and its helpers from inside. A hang ends in an abort, so the
 * hung tests run in a child process, and this program judges them by exit status and stderr. The
 * choice of limit and the tracking of marked waits end nothing, so they are called directly here.
 */
#include "testing/test_waits.h"
#include "testing/test_watchdog.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <sys/resource.h>

using namespace kestrune::testing;
using namespace std::chrono_literals;

// A hung test ends however long it would have waited, and says which test hung and what it was
// waiting for. The hung program's limit is tiny: its tests never end, so no timing decides this.
TEST(TestWatchdog, EndsAHungTestAndNamesItsInnermostWait) {
    const struct {
        const char* test;
        // The marked wait's text stops at the colon before the line number, so code can move
        // within hung_tests.cpp without breaking the match.
        const char* report;
    } cases[] = {
        {"InAMarkedWait", "it was waiting for: the door that never opens at src/testing/hung_tests.cpp:"},
        {"InAnUnmarkedWait", "it was waiting for: nothing a test helper marks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test);
        QProcess hung;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTRUNE_TEST_TIME_LIMIT_MS"), QStringLiteral("20"));
        hung.setProcessEnvironment(environment);
        // The abort leaves no core file behind.
        hung.setChildProcessModifier([] {
            // Runs in the child between fork and exec: this process keeps its own limit, and the
            // hung program inherits the zero one.
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        });
        hung.start(QStringLiteral(KESTRUNE_HUNG_TESTS),
                   {QStringLiteral("--gtest_filter=HungTests.") + QLatin1String(c.test)});
        // With -1 there is no timeout here, so only the child's own watchdog ends the wait; a
        // child that could not start fails the assertion.
        ASSERT_TRUE(hung.waitForFinished(-1));
        EXPECT_EQ(hung.exitStatus(), QProcess::CrashExit);
        const std::string err = hung.readAllStandardError().toStdString();
        EXPECT_NE(err.find(std::string("[  HUNG    ] HungTests.") + c.test + " did not end within 20 ms"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(c.report), std::string::npos) << err;
    }
}

TEST(TestWatchdog, TimeLimitIsTheInjectedOneOnlyWhenItIsAPositiveWholeNumber) {
    const struct {
        // A null pointer stands for an unset variable. The last row shows that an injected limit
        // may also exceed the build's: 1500000 ms is 1500 s, against 500 s.
        const char* injected;
        std::chrono::milliseconds limit;
    } cases[] = {
        {nullptr, 500s}, {"", 500s},    {"20", 20ms}, {"0", 500s},
        {"-5", 500s},    {"12x", 500s}, {" 7", 500s}, {"1500000", 1500s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testTimeLimit(c.injected, 500s), c.limit) << (c.injected ? c.injected : "(unset)");
}

TEST(TestWatchdog, InnermostWaitIsTheLastBegunThatIsNotOver) {
    EXPECT_EQ(WaitingFor::innermost(), "");
    {
        WaitingFor outer("outer");
        {
            WaitingFor inner("inner");
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test that leaves the line number open.
            EXPECT_EQ(WaitingFor::innermost().rfind("inner at src/testing/test_watchdog_test.cpp:", 0), 0u)
                << WaitingFor::innermost();
        }
        EXPECT_EQ(WaitingFor::innermost().rfind("outer at ", 0), 0u) << WaitingFor::innermost();
    }
    EXPECT_EQ(WaitingFor::innermost(), "");
}
