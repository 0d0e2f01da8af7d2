#pragma once

#include <limits>

namespace kestrune::testing {

// The time-out for QtTest's waits (qWaitFor, qWaitForWindowActive, qWaitForWindowExposed): one no
// machine reaches, however busy (about 24 days). Such a wait ends when its condition holds; test_main's
// watchdog (test_watchdog.h) is the bound of one that never does. Never in a QTRY_ macro, which
// doubles it.
inline constexpr int noTimeLimit = std::numeric_limits<int>::max();

} // namespace kestrune::testing
