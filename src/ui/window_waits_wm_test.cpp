// The waits of the window tests on a real X server with a window manager (openbox,
// scripts/with-window-manager), where the manager decides which window has the keyboard.
// Without an X display the tests skip.

#include "testing/window_waits.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <gtest/gtest.h>

namespace {

class WindowWaitUnderManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display with a window manager: run under "
                            "xvfb-run scripts/with-window-manager";
    }
};

// A window the window manager leaves without the keyboard when it shows (as it leaves one shown
// while it was starting) gets it from the wait for it, as from the user's click into it, and the
// keyboard then reaches the window's field.
TEST_F(WindowWaitUnderManager, AWindowTheManagerDidNotActivateIsActivatedByTheWait) {
    QMainWindow window;
    auto* field = new QLineEdit(&window);
    window.setCentralWidget(field);
    window.resize(400, 200);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.show();
    ASSERT_TRUE(kestrune::testing::waitUntilExposed(window));
    ASSERT_TRUE(kestrune::testing::waitUntilActive(window));
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(QApplication::focusWidget(), field);
}

} // namespace
