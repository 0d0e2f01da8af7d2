/*
 * Builds the window without showing it and reads its content label once the text has settled,
 * first in switch-simulator mode over a temporary folder, then with a default configuration.
 */
#include "app/startup_window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Runs the event loop until the label stops saying "Starting" or 20 seconds pass, then returns
// whatever it shows, so a check that never ends fails in the caller's comparison.
QString settledText(const StartupWindow& window) {
    const auto* content = window.findChild<QLabel*>(QStringLiteral("mainWindowContent"));
    if (!content)
        return {};
    QDeadlineTimer deadline(20000);
    while (content->text().startsWith(QStringLiteral("Starting")) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return content->text();
}

} // namespace

TEST(StartupWindow, SimulatorModeReportsWhetherTheVolumeIsServed) {
    QTemporaryDir root;
    AppConfiguration configuration;
    configuration.mode = AppConfiguration::Mode::switchSimulator;
    configuration.simulatorRoot = root.path();
    StartupWindow window(configuration);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestrune"));

    const QString text = settledText(window);
    // A temporary folder normally sits on a large disk, which the simulator refuses with a
    // reason; on a small dedicated volume it is served instead.
    if (text.startsWith(QStringLiteral("Switch simulator not ready")))
        EXPECT_GT(text.split(QLatin1Char('\n')).value(1).size(), 10) << text.toStdString();
    else
        EXPECT_TRUE(text.startsWith(QStringLiteral("Switch simulator ready"))) << text.toStdString();
}

TEST(StartupWindow, OtherModesShowNoSimulatorState) {
    StartupWindow window(AppConfiguration{});
    // Passes with no label as well as with an empty one, since a null QString equals an empty one.
    EXPECT_EQ(settledText(window), QString());
}
