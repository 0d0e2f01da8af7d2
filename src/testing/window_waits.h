#pragma once

// Waits of the tests on a real window system, marked for test_main's watchdog (test_waits.h), which
// is their bound: each ends when the window system has done what it waits for, however long a busy
// machine takes, and a hung one names itself and its caller's line. Test-only; header-only.

#include "testing/test_waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <source_location>
#include <string>

namespace kestrune::testing {

// How long a shown window waits for the window manager to activate it before it is asked again.
inline constexpr int activationRetryMilliseconds = 3000;

namespace windowWaits {

inline std::string describe(const QWidget& window) {
    std::string name = window.metaObject()->className();
    if (!window.objectName().isEmpty())
        name += " \"" + window.objectName().toStdString() + '"';
    return name;
}

// Runs the event loop until `condition` holds. `whenSlow`, when given, runs every
// activationRetryMilliseconds while it does not.
template <typename Condition, typename WhenSlow>
void pumpMarked(const std::string& what, std::source_location where, Condition condition, WhenSlow whenSlow) {
    const WaitingFor waiting(what, where);
    QDeadlineTimer next(activationRetryMilliseconds);
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        // As QtTest's waits, which these replace: what was deleted later (a sheet closed) goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (next.hasExpired()) {
            whenSlow();
            next.setRemainingTime(activationRetryMilliseconds);
        }
    }
}

} // namespace windowWaits

// The window shown on the screen (mapped and exposed by the window system); true then.
inline bool waitUntilExposed(QWidget& window, std::source_location where = std::source_location::current()) {
    windowWaits::pumpMarked(
        "the window system to expose " + windowWaits::describe(window), where,
        [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, [] {});
    return true;
}

// The window given the keyboard by the window manager; true then. A window manager that has not
// activated it some seconds after it was shown (it was busy starting, or another window was being
// closed) is asked again, as the user's click into the window would: the window asks for the
// keyboard, as a click on its frame has the manager do. Each request is told on stderr, so that a
// log shows the manager's delay.
inline bool waitUntilActive(QWidget& window, std::source_location where = std::source_location::current()) {
    const std::string name = windowWaits::describe(window);
    windowWaits::pumpMarked(
        "the window manager to activate " + name, where, [&] { return window.isActiveWindow(); },
        [&] {
            std::fprintf(stderr, "[  NOTE    ] %s not active after %d ms: asking the window manager again\n",
                         name.c_str(), activationRetryMilliseconds);
            window.raise();
            window.activateWindow();
        });
    return true;
}

// Runs the event loop until `condition` holds, marked as waiting for `what`; true then.
template <typename Condition>
bool waitUntil(const std::string& what, Condition condition,
               std::source_location where = std::source_location::current()) {
    windowWaits::pumpMarked(what, where, condition, [] {});
    return true;
}

} // namespace kestrune::testing
