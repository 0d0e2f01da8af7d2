/*
 * Drives StartupRecovery::run to its end against a container connected to a simulated console,
 * then checks what the browser, the controller and the journal counter hold. The fixture connects
 * first, keeps that session's lease and clears the browser, so what a test finds there comes from
 * its own run. Each test builds a recovery from the container's live parts, changes a field, the
 * lease or the storages where its case needs it, and reads the outcome as an exception pointer,
 * null when the run ended without an error.
 */
#include "app/app_test_support.h"
#include "app/startup_recovery.h"
#include "base/errors.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_file_service.h"
#include "connection/device_identity.h"
#include "connection/storage_roles.h"
#include "mtp/mtp_protocol_error.h"

#include <QDir>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using Kind = ConnectionPhase::Kind;

// The recovery run by hand on the container's connected console, with a journal restoration
// that counts its calls.
class StartupRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.startAndConnect());
        // The assertion above leaves SetUp when the connection fails, so the lease is taken only
        // from a connected session.
        lease = *fixture.container->sessionController().capturedLease();
        // Forget what the connection's own recovery did.
        fixture.container->browser().invalidate();
    }

    // Leaves operation, loadGameLibrary and returnPlace empty, so run skips those steps unless a
    // test sets them.
    StartupRecovery recovery() {
        AppContainer& container = *fixture.container;
        StartupRecovery made;
        made.model = &container.model();
        made.controller = &container.sessionController();
        made.browser = &container.browser();
        // The container keeps ownership: with the empty deleter, the last copy going away does not
        // delete the service.
        made.fileService =
            std::shared_ptr<DeviceFileService>(&container.fileService(), [](DeviceFileService*) {});
        made.restoreJournalRequests = [this](SessionLease) -> QCoro::Task<void> {
            ++restorations;
            co_return;
        };
        return made;
    }
    // Runs it to its end; the error it ended with, if any.
    std::exception_ptr run(StartupRecovery made, SessionLease on) {
        std::exception_ptr error;
        // The lambda captures nothing and takes all it needs as parameters, because a coroutine's
        // frame keeps its parameters but not the closure, a temporary gone after this statement.
        // The error goes out through a pointer to the local above.
        auto flow = [](StartupRecovery made, SessionLease on,
                       std::exception_ptr* error) -> QCoro::Task<void> {
            try {
                // The default stop token can never request a stop, so a cancellation seen here
                // comes from the recovery's own checks.
                auto running = StartupRecovery::run(std::move(made), on, {});
                co_await std::move(running);
            } catch (...) {
                *error = std::current_exception();
            }
        }(std::move(made), on, &error);
        EXPECT_TRUE(finish(std::move(flow)));
        return error;
    }

    ContainerOnSimulator fixture;
    SessionLease lease;
    // Counts only the restoration that recovery() installs, the last step of a full run; zero
    // shows that the run ended before it.
    int restorations = 0;
};

TEST_F(StartupRecoveryTest, OpensThePreferredStorageAndRestoresTheJournalledRequests) {
    EXPECT_FALSE(run(recovery(), lease));
    BrowserViewModel& browser = fixture.container->browser();
    ASSERT_TRUE(browser.state().location.has_value());
    EXPECT_EQ(browser.state().location->storageID,
              preferredStorage(fixture.container->sessionController().snapshot())->id);
    EXPECT_FALSE(fixture.container->sessionController().snapshot().storages.isEmpty())
        << "a listing that read no storages leaves the controller's";
    EXPECT_EQ(restorations, 1);
}

TEST_F(StartupRecoveryTest, TheGameLibraryLoadsBeforeTheJournalIsRestored) {
    StartupRecovery made = recovery();
    QStringList steps;
    made.loadGameLibrary = [&steps](SessionLease, std::stop_token) -> QCoro::Task<void> {
        steps.append(QStringLiteral("library"));
        co_return;
    };
    made.restoreJournalRequests = [&steps](SessionLease) -> QCoro::Task<void> {
        steps.append(QStringLiteral("journal"));
        co_return;
    };
    EXPECT_FALSE(run(std::move(made), lease));
    EXPECT_EQ(steps, QStringList({"library", "journal"}));
}

// A connection the application made again comes back to the folder the browser showed, found by
// names on the new session, or to the nearest of its folders that is left; on another device or
// storage the root stays. The first recovery takes the place, whatever it makes of it.
TEST_F(StartupRecoveryTest, AConnectionMadeAgainReturnsToTheFolderTheBrowserShowed) {
    ASSERT_TRUE(QDir(fixture.consolePath({})).mkpath(QStringLiteral("Saves/Zelda")));
    const DeviceSessionSnapshot& snapshot = fixture.container->sessionController().snapshot();
    // Copies taken before the loop keep the expected values fixed while each run updates the
    // controller's storages.
    const MTPStorage storage = *preferredStorage(snapshot);
    const QString identity = deviceIdentity(snapshot);
    const QString name = storage.displayName();
    // The second case looks for saves/Gone/Deeper: the first name is expected to match Saves
    // despite its case, Gone does not exist, so the browser ends at Saves under the device's
    // spelling. In the last two the identity or storage name differs, no place results, and the
    // root's empty path stays.
    const struct {
        const char* what;
        BrowserReturnPlace place;
        QStringList shown;
    } cases[] = {
        {"the folder", {identity, name, {"Saves", "Zelda"}}, {"Saves", "Zelda"}},
        {"its folder that is left", {identity, name, {"saves", "Gone", "Deeper"}}, {"Saves"}},
        {"another device", {identity + ":another", name, {"Saves"}}, {}},
        {"another storage", {identity, name + " 2", {"Saves"}}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Without this a case could pass on the location the previous one left.
        fixture.container->browser().invalidate();
        StartupRecovery made = recovery();
        made.returnPlace = std::make_shared<std::optional<BrowserReturnPlace>>(test.place);
        // Passing a copy still shares the optional behind returnPlace, so the check below sees the
        // run empty it.
        EXPECT_FALSE(run(made, lease));
        const BrowserState& state = fixture.container->browser().state();
        ASSERT_TRUE(state.location);
        EXPECT_EQ(state.location->storageID, storage.id);
        EXPECT_EQ(state.location->pathNames(), test.shown);
        EXPECT_EQ(state.phase.kind(), BrowserLoadPhase::Kind::idle);
        EXPECT_FALSE(made.returnPlace->has_value()) << "taken";
    }
}

TEST_F(StartupRecoveryTest, AnOperationReplacesTheWholeBody) {
    StartupRecovery made = recovery();
    int operations = 0;
    made.operation = [&](AppModel&, DeviceSessionController&, SessionLease) -> QCoro::Task<void> {
        ++operations;
        co_return;
    };
    EXPECT_FALSE(run(made, lease));
    EXPECT_EQ(operations, 1);
    EXPECT_FALSE(fixture.container->browser().state().location.has_value()) << "no storage opened";
    EXPECT_EQ(restorations, 0);
}

TEST_F(StartupRecoveryTest, ASupersededSessionOrAMissingParticipantIsACancellation) {
    SessionLease stale = lease;
    // One more than the live token's value no longer names the current session, so run throws at
    // its first lease check.
    stale.token.rawValue += 1;
    EXPECT_TRUE(isCancellation(run(recovery(), stale)));

    StartupRecovery withoutBrowser = recovery();
    withoutBrowser.browser = nullptr;
    EXPECT_TRUE(isCancellation(run(withoutBrowser, lease)));

    // An operation after which the session is gone.
    StartupRecovery disconnecting = recovery();
    // The lease is still good when the operation starts; the check after the wait is what turns
    // the disconnection into a cancellation.
    disconnecting.operation = [](AppModel&, DeviceSessionController& controller,
                                 SessionLease) -> QCoro::Task<void> {
        controller.disconnect(true);
        co_return;
    };
    EXPECT_TRUE(isCancellation(run(disconnecting, lease)));
    EXPECT_EQ(restorations, 0);
}

TEST_F(StartupRecoveryTest, WithoutAStorageItEndsQuietlyBeforeTheRootListing) {
    AppContainer& container = *fixture.container;
    container.sessionController().updateStorages({}, lease);
    // A marker: run sets rootListing only once it has found a storage, so this stage surviving
    // shows that it returned earlier.
    container.model().setConnectionStage(ConnectionDiagnosticStage::mtpBootstrap);
    EXPECT_FALSE(run(recovery(), lease));
    EXPECT_EQ(container.model().connectionStage(), ConnectionDiagnosticStage::mtpBootstrap);
    EXPECT_FALSE(container.browser().state().location.has_value());
    EXPECT_EQ(restorations, 0);
}

} // namespace
} // namespace kestrune::testing
