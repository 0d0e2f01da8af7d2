/*
 * Tests the demo launch mode's start against real model, controller, browser and command objects,
 * with only the file service scripted. The fixture builds a model and its commands for a launch
 * mode, and start() runs loadDemo, which fills the controller's snapshot, passes it to the model
 * and publishes the SD card root in the browser. Later navigation goes through the commands, which
 * take their listings from the built-in tree. An empty call list on the scripted service is the
 * proof that no device was asked.
 */
#include "app/demo_mode.h"
#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_test_support.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "connection/storage_roles.h"
#include "transfers/transfer_journal_store.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {
namespace {

using Origin = BrowserState::Origin;
using OperationKind = OperationAdmissionController::Kind;

// One fixed UTC moment serves as the start time, the listing clock and the expected values, so
// whole objects with their dates can be compared for equality.
const QDateTime now = QDateTime(QDate(2026, 8, 10), QTime(19, 0), Qt::UTC);

QList<quint32> idsOf(const QList<MTPObject>& objects) {
    QList<quint32> ids;
    for (const MTPObject& object : objects)
        ids.append(object.id);
    return ids;
}

// The returned environment starts empty instead of copying the process's own, so a doctor variable
// exported in the shell that runs the tests cannot change a result. Without an argument the
// variable is left out altogether.
QProcessEnvironment environment(std::optional<QString> doctor = std::nullopt) {
    QProcessEnvironment made;
    if (doctor)
        made.insert(QStringLiteral("KESTRUNE_DEMO_DOCTOR"), *doctor);
    return made;
}

// The demo start over the real model core, session controller (no device, no discovery) and
// browser model; the browser's file service would list whatever it is asked, so any listing the
// demo asked of a device shows as a call.
class DemoModeTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are constructed, so build() can already use the controller,
    // browser and stores. It only builds: a test has to call start() itself before anything of the
    // demo is published.
    void SetUp() override {
        setInterfaceSettingsStore(SettingsStore::inMemory());
        build(AppConfiguration::Mode::demo);
    }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }

    // May be called again within a test to change the mode or get a fresh model. The controller,
    // browser, service and stores are kept, so what an earlier start published in them, and the
    // browser's request count, carry over into the new build.
    void build(AppConfiguration::Mode mode) {
        // The commands were built on a reference to the model, so they go before it does.
        commands.reset();
        model.reset();
        AppConfiguration configuration;
        configuration.mode = mode;
        model = std::make_unique<AppModel>(
            AppModel::Services{configuration, defaults, journal, controller, admission});
        model->followSessionController();
        model->setBrowser(&browser, &browser);
        // The fixed clock replaces the default one, which reads the current time at each call, so
        // a folder opened later is dated like the root that start() published.
        commands = std::make_unique<BrowserCommands>(
            BrowserCommands::Services{*model, browser, *preferences, favoriteStore, thumbnails,
                                      demoBrowserListing([] { return now; })});
    }

    std::optional<DemoGameLibrary> start(std::optional<QString> doctor = std::nullopt) {
        return loadDemo(*model, controller, browser, environment(doctor), now);
    }

    // Declaration order matters from here on: the journal needs the directory, the admission
    // policy points at the controller, and the browser is built on the service. The model and the
    // commands come last, so they are destroyed first, while what they were built on still exists.
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    DeviceSessionController controller;
    OperationAdmissionController admission{readySessionPolicy(&controller)};
    TransferJournalStore journal{StoreLocation(dir.filePath(QStringLiteral("journal.json")))};
    ScriptedFileService service;
    BrowserViewModel browser{service};
    ThumbnailLoader thumbnails{controller, true};
    std::unique_ptr<BrowserPreferences> preferences = std::make_unique<BrowserPreferences>(defaults);
    FavoriteStore favoriteStore{defaults};
    std::unique_ptr<AppModel> model;
    std::unique_ptr<BrowserCommands> commands;
};

TEST_F(DemoModeTest, StartShowsAConnectedConsoleAtTheSdCardRoot) {
    const std::optional<DemoGameLibrary> library = start();

    const DeviceSessionSnapshot& snapshot = model->snapshot();
    EXPECT_EQ(snapshot, controller.snapshot()) << "the model follows the controller's picture";
    EXPECT_EQ(snapshot.phase, ConnectionPhase::ready());
    EXPECT_FALSE(snapshot.token) << "a picture without a connection attempt";
    EXPECT_EQ(snapshot.profile, MTPDeviceProfile::dbi);
    EXPECT_EQ(snapshot.storages, demoStorages());
    EXPECT_EQ(snapshot.device, demoDevice());
    EXPECT_EQ(snapshot.deviceInfo, demoDeviceInfo());
    EXPECT_EQ(model->connectionState().kind(), ConnectionState::Kind::connected);
    EXPECT_EQ(model->connectionStage(), ConnectionDiagnosticStage::ready);
    EXPECT_FALSE(model->connectionIssue());
    EXPECT_EQ(deviceName(model->snapshot(), model->configuration().mode), "Nintendo Switch");
    EXPECT_EQ(saveStorage(model->snapshot())->id, 4u) << "the storages carry the names DBI gives its roles";
    EXPECT_EQ(captureStorage(model->snapshot())->id, 5u);

    const BrowserState& state = browser.state();
    EXPECT_EQ(state.location, (BrowserLocation{1, {}}));
    EXPECT_EQ(state.origin, Origin::storage);
    EXPECT_EQ(idsOf(state.objects), (QList<quint32>{101, 102, 103, 104, 105}));
    EXPECT_EQ(state.objects, demoRootObjects(1, now)) << "dated from the start";
    EXPECT_TRUE(state.selection.isEmpty());
    EXPECT_EQ(state.phase, BrowserLoadPhase::idle());
    // Each test has a new browser, so the demo's listing is its first request. A second request,
    // such as a real listing after the published one, would show here as 2.
    EXPECT_EQ(state.requestID.rawValue, 1u);
    EXPECT_FALSE(browser.hasTask());
    EXPECT_TRUE(service.calls.isEmpty()) << "no device is listed";

    ASSERT_TRUE(library);
    EXPECT_EQ(*library, demoGameLibrary(now));
    EXPECT_EQ(library->entries.size(), 3);
    EXPECT_FALSE(model->isDeviceDoctorPresented());
}

// The value is compared as whole text, neither trimmed nor read as a number, so " 1", "1 " and
// "01" fail although each would parse to 1.
TEST_F(DemoModeTest, OnlyTheExactDoctorSwitchOpensTheDoctor) {
    const struct {
        std::optional<QString> value;
        bool opens;
    } cases[] = {
        {std::nullopt, false}, {"", false},   {"0", false},  {"2", false},  {"yes", false},
        {"true", false},       {" 1", false}, {"1 ", false}, {"01", false}, {"1", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.value.value_or("(unset)").toStdString());
        // loadDemo only ever switches the doctor on and never off, so each row gets a new model
        // whose flag no earlier row has touched.
        build(AppConfiguration::Mode::demo);
        start(row.value);
        EXPECT_EQ(model->isDeviceDoctorPresented(), row.opens);
        EXPECT_EQ(browser.state().location, (BrowserLocation{1, {}})) << "the demo loads either way";
    }
}

TEST_F(DemoModeTest, StartReplacesARunningNavigation) {
    // A listing that was under way when the demo started must not land over the demo.
    browser.start(BrowserLocation{7, {}}, Origin::storage, false);
    ASSERT_EQ(service.calls.size(), 1);
    start();
    EXPECT_FALSE(browser.hasTask()) << "the running listing was cancelled";
    // Answers the cancelled listing late, with one object in storage 7. If the browser still
    // accepted it, the location checked below would be 7 instead of 1; the events are processed
    // first so that a queued result has its chance to land.
    service.resolve(0, BrowserListing{BrowserLocation{7, {}}, std::nullopt, {MTPObject{}}});
    QCoreApplication::processEvents();
    EXPECT_EQ(browser.state().location, (BrowserLocation{1, {}}));
    EXPECT_EQ(idsOf(browser.state().objects), (QList<quint32>{101, 102, 103, 104, 105}));
    EXPECT_EQ(browser.state().requestID.rawValue, 2u) << "a new request id beyond the cancelled one";
}

TEST_F(DemoModeTest, OutsideDemoModeNothingChanges) {
    // Replaces the demo model from SetUp, which has published nothing yet, so the controller and
    // browser are still untouched when start() runs.
    build(AppConfiguration::Mode::production);
    // The doctor switch is on here, so it is loadDemo's early return for the mode that keeps the
    // doctor closed, not a missing variable.
    EXPECT_FALSE(start("1"));
    EXPECT_EQ(controller.snapshot(), DeviceSessionSnapshot::disconnected());
    EXPECT_FALSE(browser.state().location);
    EXPECT_FALSE(model->isDeviceDoctorPresented());
}

TEST_F(DemoModeTest, NavigationShowsTheBuiltInTree) {
    start();
    // Looks a storage up by id in the built-in list; an unknown id gives a default-constructed
    // storage, not a failure.
    const auto storage = [](quint32 id) {
        for (const MTPStorage& candidate : demoStorages())
            if (candidate.id == id)
                return candidate;
        return MTPStorage{};
    };

    commands->selectStorage(storage(3));
    EXPECT_EQ(browser.state().location, (BrowserLocation{3, {}}));
    EXPECT_TRUE(browser.state().objects.isEmpty()) << "the install target is empty";

    commands->selectStorage(storage(4));
    ASSERT_EQ(browser.state().objects.size(), 1);
    EXPECT_EQ(browser.state().objects.first().name, "Backups");

    commands->selectStorage(storage(1));
    // Kept as a copy, because the browser's list is replaced by the next navigation and this
    // folder is opened again further down.
    const MTPObject atmosphere = browser.state().objects.first();
    ASSERT_EQ(atmosphere.id, 101u);
    commands->open(atmosphere);
    EXPECT_EQ(browser.state().location, (BrowserLocation{1, {{101, "atmosphere"}}}));
    EXPECT_EQ(idsOf(browser.state().objects), (QList<quint32>{1101, 1102}));
    EXPECT_EQ(browser.state().objects.first().name, "contents");
    EXPECT_EQ(browser.state().objects.last().name, "config.json");

    const MTPObject contents = browser.state().objects.first();
    commands->open(contents);
    EXPECT_EQ(browser.state().location, (BrowserLocation{1, {{101, "atmosphere"}, {1101, "contents"}}}));
    EXPECT_EQ(idsOf(browser.state().objects), (QList<quint32>{2101, 2102}));

    commands->open(browser.state().objects.last());
    EXPECT_EQ(browser.state().location->path.size(), 2) << "a file opens nothing";

    const quint64 before = browser.state().requestID.rawValue;
    // From atmosphere/contents, back skips atmosphere and lands on the root, and it does so as a
    // new publication with a higher request id.
    commands->goBack();
    EXPECT_EQ(browser.state().location, (BrowserLocation{1, {}})) << "back returns to the storage root";
    EXPECT_EQ(idsOf(browser.state().objects), (QList<quint32>{101, 102, 103, 104, 105}));
    EXPECT_GT(browser.state().requestID.rawValue, before);

    // A crumb shows the root of its storage.
    commands->open(atmosphere);
    commands->loadDemoObjects(1);
    EXPECT_EQ(browser.state().location, (BrowserLocation{1, {}}));

    // A favourite two folders deep: its parent opens by name, the favourite itself at the root.
    commands->openFavorite(
        FavoriteLocation{QUuid::createUuid(), "DBI", "SD Card", {"atmosphere", "contents"}}, true);
    // The folder is known by name only, so its crumb carries id 0 instead of 101. The listing
    // therefore differs from the one seen when atmosphere was opened by its id: 1000 and 1001, not
    // 1101 and 1102.
    EXPECT_EQ(browser.state().location, (BrowserLocation{1, {{0, "atmosphere"}}}));
    EXPECT_EQ(idsOf(browser.state().objects), (QList<quint32>{1000, 1001}));
    commands->openFavorite(FavoriteLocation{QUuid::createUuid(), "DBI", "Album", {"Screenshots"}}, false);
    EXPECT_EQ(browser.state().location, (BrowserLocation{5, {}}));
    EXPECT_EQ(idsOf(browser.state().objects), (QList<quint32>{501, 502}));

    EXPECT_TRUE(service.calls.isEmpty()) << "nothing was listed on a device";
}

TEST_F(DemoModeTest, EveryCrumbOfTheScreenShowsTheStorageRoot) {
    start();
    BrowserViewServices services = BrowserViewServices::forModel(*model, browser, *preferences, *commands);
    BrowserView view(services);
    view.resize(900, 620);
    view.show();
    QCoreApplication::processEvents();

    // Two folders deep there are three crumbs: 0 is the storage, 1 is atmosphere and 2 the open
    // folder, which is not clicked. Crumb 1 leads to the root as well, not to atmosphere, and each
    // round can therefore start again from the root.
    for (int crumb : {1, 0}) {
        SCOPED_TRACE(crumb);
        services.open(demoRootObjects(1, now).first());
        services.open(browser.state().objects.first());
        ASSERT_EQ(browser.state().location->path.size(), 2);
        ASSERT_EQ(view.crumbs().size(), 3);
        view.crumbs()[crumb]->click();
        EXPECT_EQ(browser.state().location, (BrowserLocation{1, {}}));
        EXPECT_EQ(idsOf(browser.state().objects), (QList<quint32>{101, 102, 103, 104, 105}));
    }
    EXPECT_TRUE(service.calls.isEmpty());
}

// The picture looks connected and ready, which the first checks establish, so the refusals that
// follow cannot be put down to a missing connection or an unloaded browser.
TEST_F(DemoModeTest, NoDeviceOperationIsAdmitted) {
    start();
    ASSERT_EQ(model->connectionState().kind(), ConnectionState::Kind::connected);
    ASSERT_EQ(model->connectionStage(), ConnectionDiagnosticStage::ready);
    ASSERT_EQ(browser.state().location, (BrowserLocation{1, {}})) << "a read-write storage, idle";

    const struct {
        const char* action;
        OperationKind kind;
    } cases[] = {
        {"download", OperationKind::exportFiles},  {"upload", OperationKind::mutate},
        {"rename", OperationKind::mutate},         {"delete", OperationKind::mutate},
        {"preview download", OperationKind::read},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.action);
        // Refusal must leave nothing behind: neither a token in the model nor a current operation
        // in the admission controller, so one row cannot block or excuse the next.
        EXPECT_FALSE(model->beginOperation(row.kind));
        EXPECT_FALSE(model->operationToken());
        EXPECT_FALSE(admission.current()) << "the admission was never asked";
    }
    EXPECT_FALSE(model->canAttemptWrite());
}

} // namespace
} // namespace kestrune::testing
