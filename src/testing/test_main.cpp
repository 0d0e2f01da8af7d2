#include "base/kestrune_runtime.h"
#include "base/qt_own_settings.h"
#include "testing/test_watchdog.h"

#include <QStandardPaths>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef KESTRUNE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests never touch the user's real settings or data folders.
    QStandardPaths::setTestModeEnabled(true);
    kestrune::KestruneRuntime::setTesting(true);
    TestApplication app(argc, argv);
    // A test launch keeps nothing between runs, Qt's file dialogs' settings included.
    kestrune::QtOwnSettings::keepIn(std::nullopt);
    ::testing::InitGoogleMock(&argc, argv);
    // Each test ends inside ctest's time-out however the program is run, and a hung one says where.
    return kestrune::testing::runAllTestsWatched();
}
