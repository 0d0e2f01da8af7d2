#include "app/app_container.h"
#include "app/app_test_support.h"
#include "updates/update_model.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::ContainerOnSimulator;
using Mode = AppConfiguration::Mode;
using StateKind = UpdateCheckState::Kind;

void spinUntil(const std::function<bool()>& done) {
    // However long a busy machine takes; ctest's time-out ends a check that hangs.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(UpdateWiring, TheStartupCheckRunsInTheExternalModesWithExternalEffectsAndStopCancelsIt) {
    // Takes the connection and never answers the TLS greeting, so the check runs until stopped.
    QTcpServer silentHost;
    ASSERT_TRUE(silentHost.listen(QHostAddress::LocalHost));
    struct Case {
        const char* name;
        Mode mode;
        bool allowExternalEffects;
        bool checks;
    };
    const Case cases[] = {
        {"staging", Mode::staging, true, true},
        {"staging without external effects", Mode::staging, false, false},
        {"switch simulator", Mode::switchSimulator, true, false},
        {"test", Mode::test, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ContainerOnSimulator::Setup setup;
        setup.mode = test.mode;
        setup.allowExternalEffects = test.allowExternalEffects;
        setup.updateManifestLocation =
            QStringLiteral("https://127.0.0.1:%1/latest.json").arg(silentHost.serverPort());
        ContainerOnSimulator fixture(setup);
        UpdateModel& updates = fixture.container->updates();
        fixture.container->runtime().start();
        // Queued: the start does not wait for it.
        EXPECT_EQ(updates.updateCheckState().kind, StateKind::idle);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(updates.isCheckRunning(), test.checks);
        // What the About page says before any check: "when it opens" only where that is true.
        EXPECT_EQ(updates.checksAtStart(), test.checks);
        EXPECT_EQ(updates.updateCheckState().kind, test.checks ? StateKind::checking : StateKind::idle);

        ASSERT_TRUE(fixture.stop());
        spinUntil([&updates] { return !updates.isCheckRunning(); });
        EXPECT_FALSE(updates.isCheckRunning());
        if (test.checks) {
            EXPECT_EQ(updates.updateCheckState(),
                      UpdateCheckState::failed(QStringLiteral("The operation was cancelled.")));
        }
    }
}

} // namespace
} // namespace kestrune
