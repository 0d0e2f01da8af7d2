/*
 * Drives the whole application container against a simulated console and checks that its stores,
 * callbacks and run-time work together. A typical test builds a ContainerOnSimulator, connects it,
 * acts on one service and reads the effect on another, so it covers the wiring between them as
 * well as the services. Sleep notices, the clock, the link's speed and the answers of the file
 * dialogs come from the test. Results that arrive later are awaited by pumping the event loop;
 * where a check follows an action without a pump, the effect has to happen inside the call.
 * Storages and session leases exist only once connected, so the tests that need them call
 * startAndConnect() first.
 */
#include "agent/agent_access_store.h"
#include "agent/agent_commands.h"
#include "agent/agent_operation_store.h"
#include "agent/kestrune_agent_service.h"
#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/main_window_assembly.h"
#include "app/settings_wiring.h"
#include "base/kestrune_log.h"
#include "base/settings_store.h"
#include "base/transfer_estimate_text.h"
#include "browser/browser_commands.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_connectors.h"
#include "connection/operation_admission_controller.h"
#include "connection/storage_roles.h"
#include "library/game_library.h"
#include "library/game_library_view.h"
#include "mtp/dbi_storage_role.h"
#include "testing/local_test_files.h"
#include "testing/planted_files.h"
#include "testing/stalling_link.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"
#include "ui/launcher_progress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using Mode = AppConfiguration::Mode;
using Kind = ConnectionPhase::Kind;

// One upload prepared and not started: an active item of the queue.
void waitingUpload(ContainerOnSimulator& fixture) {
    TransferQueueRequest::Upload upload;
    upload.localPath = fixture.data.filePath(QStringLiteral("game.nsp"));
    // The session has to be connected before this helper is called: without storages, first()
    // would read from an empty list.
    upload.storageID = fixture.container->sessionController().snapshot().storages.first().id;
    upload.parentID = 0xFFFFFFFF;
    // Preparing puts the item in the queue without running it. The callers depend on that: one
    // checks that the item is still waiting, others that a disconnect, a sleep or a quit
    // interrupts it.
    fixture.container->transferEngine().prepareTransferQueue({TransferQueueRequest(upload)},
                                                             TransferQueueItem::Purpose::fileTransfer);
}

// Calls the static handler twice with the same request, first without a container and then with a
// living one whose agent access is on, so both branches of the handler are compared on equal
// input.
TEST(AppContainerAgent, TheCommandHandlerAnswersThroughTheCommandsWhileTheContainerLives) {
    AgentBridgeRequest request;
    request.id = QStringLiteral("status-1");
    request.method = AgentBridgeMethod::deviceStatus;

    // A QPointer turns null when its object is destroyed, so passing nullptr stands for a request
    // that arrives after the container has gone. The answer has to come without touching any
    // service, and it still carries the request's id so that the asker can match it.
    const AgentIPCResponse gone = QCoro::waitFor(AppContainer::handleAgentRequest(nullptr, request));
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.id, QStringLiteral("status-1"));
    ASSERT_TRUE(gone.error);
    EXPECT_EQ(gone.error->code, QStringLiteral("INTERNAL"));
    EXPECT_EQ(gone.error->message, QStringLiteral("Kestrune is unavailable."));
    EXPECT_EQ(gone.error->nextAction, AgentIPCError::nextAction(AgentIPCError::Code::internalError));

    // Declared before the fixture, so it is destroyed after it: the container's files keep their
    // folder for as long as the container lives.
    QTemporaryDir root;
    ContainerOnSimulator::Setup setup;
    setup.mode = Mode::test;
    setup.storageRoot = root.path();
    ContainerOnSimulator fixture(setup);
    // The answer's access field, checked below, reports this switch, so it has to be set before
    // the request is handled.
    fixture.container->agentAccessStore().set(true);
    const AgentIPCResponse answered =
        QCoro::waitFor(AppContainer::handleAgentRequest(fixture.container.get(), request));
    EXPECT_TRUE(answered.ok);
    ASSERT_TRUE(answered.result);
    EXPECT_TRUE(answered.result->access);
}

TEST(AppContainerStores, EveryLaunchModeKeepsItsStoresInItsOwnFolder) {
    // A new folder and a new container are made for each mode, so no file left by one mode can
    // satisfy the checks of the next.
    for (const Mode mode : {Mode::staging, Mode::demo, Mode::switchSimulator, Mode::test}) {
        SCOPED_TRACE(modeName(mode).toStdString());
        QTemporaryDir root;
        ContainerOnSimulator::Setup setup;
        setup.mode = mode;
        setup.storageRoot = root.path();
        ContainerOnSimulator fixture(setup);
        const AppContainer& container = *fixture.container;
        EXPECT_EQ(container.transferJournalStore().filePath(),
                  QDir(root.path()).filePath("transfer-journal.json"));
        EXPECT_EQ(container.transferHistoryStore().filePath(), QDir(root.path()).filePath("history.json"));
    }
}

TEST(AppContainerStores, WithoutAStorageRootTheStoresUseTheirOwnFiles) {
    // A default configuration names no storage root, which sends each store to the location it
    // works out for itself. The container is built here without the fixture and its run-time is
    // not started, so the test compares paths and nothing else.
    AppConfiguration production;
    AppContainer::Options options;
    options.defaults = SettingsStore::inMemory();
    // An engaged optional that holds an empty presenter is not the same as no presenter: leaving
    // the option unset would make the container use the real message boxes, and likewise the real
    // file dialogs below.
    options.dialogs = UserDialogs::Presenter{};
    options.fileDialogs = FileDialogs::Presenter{};
    // Left empty, this option would connect the container to systemd-logind on the system bus.
    options.systemSleep = std::make_unique<FakeSleep>();
    const AppContainer container(production, std::move(options));
    EXPECT_EQ(container.transferJournalStore().filePath(),
              TransferJournalStore::location(production).filePath);
    // Tells the two layouts apart: transfer-journal.json is the name used under a storage root, so
    // finding it here would mean that the root's naming was applied without a root.
    EXPECT_NE(QFileInfo(container.transferJournalStore().filePath()).fileName(), "transfer-journal.json");
    EXPECT_EQ(container.transferHistoryStore().filePath(),
              TransferHistoryStore::location(production).filePath);
}

// A settings file that cannot keep changes is told in the main window, naming the file: at once
// when it was refused as the stores were made, and when a later write is refused.
TEST(AppContainerStores, TheMainWindowIsToldWhenSettingsCannotBeKept) {
    // The message is compared by its English wording below, so the interface language has to be
    // fixed before any container is built.
    useEnglishInterface();
    QTemporaryDir dir;
    const QString refused = dir.filePath(QStringLiteral("refused.ini"));
    // A FIFO occupies the path without being a regular file, so the settings store has no file in
    // which it could keep changes.
    plant(refused, PlantedItem::fifo);
    {
        // The inner scope ends this container before the second one is built. No setting is
        // changed here: the message has to be present as soon as the constructor returns.
        ContainerOnSimulator::Setup setup;
        setup.defaults = SettingsStore::atPath(refused);
        ContainerOnSimulator fixture(setup);
        const std::optional<QString> told = fixture.container->model().errorMessage();
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->startsWith(QStringLiteral("Settings changes are not kept"))) << told->toStdString();
        EXPECT_TRUE(told->contains(refused));
        EXPECT_EQ(fixture.container->model().errorMessageSeverity(), AppModel::MessageSeverity::error)
            << "settings that cannot be kept from now on are an error";
    }
    const QString later = dir.filePath(QStringLiteral("later.ini"));
    // This store begins with an ordinary, readable file, so the container starts without a message
    // and the refusal can come only from the write further down.
    writeFile(later, "[General]\nsidebarVisible=true\n");
    ContainerOnSimulator::Setup setup;
    setup.defaults = SettingsStore::atPath(later);
    ContainerOnSimulator fixture(setup);
    AppModel& model = fixture.container->model();
    EXPECT_FALSE(model.errorMessage());
    // The regular file is removed first so that the FIFO can take over its path while the store is
    // already in use.
    ASSERT_TRUE(QFile::remove(later));
    plant(later, PlantedItem::fifo);
    model.setSidebarVisible(false);
    // The changed value may still be held in memory; sync() makes the store write it now. The
    // message is read on the next line without pumping events, so the refusal has to be reported
    // from within this call.
    fixture.container->defaults()->sync();
    const std::optional<QString> told = model.errorMessage();
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->contains(later));

    // A production launch's store is the interface settings' own too: one refusal, one alert.
    const QString shared = dir.filePath(QStringLiteral("shared.ini"));
    writeFile(shared, "[General]\nlanguage=en\n");
    const std::shared_ptr<SettingsStore> standard = SettingsStore::atPath(shared);
    // The same store is passed twice, as happens when the launch's store and the interface
    // settings' store are one object. Connecting once per list entry would report one refused
    // write twice.
    tellWhenSettingsAreNotKept(model, {standard, standard});
    int alerts = 0;
    QObject::connect(&model, &AppModel::errorMessageChanged, [&alerts] { ++alerts; });
    ASSERT_TRUE(QFile::remove(shared));
    plant(shared, PlantedItem::fifo);
    standard->setValue(QStringLiteral("textSize"), QStringLiteral("large"));
    standard->sync();
    EXPECT_EQ(alerts, 1);
    ASSERT_TRUE(model.errorMessage());
    // The model was still showing the message about later.ini, so the file name is what proves
    // that this message belongs to the new refusal.
    EXPECT_TRUE(model.errorMessage()->contains(shared));
}

TEST(AppContainerStores, TheSimulatedConsoleIsDescribedAsTheOneKestruneDevice) {
    const USBMTPDeviceDescriptor device = simulatorDeviceDescriptor();
    // The id is fixed, so tests can use the descriptor to find the console again: the sleep test
    // looks it up among the controller's attempted devices.
    EXPECT_EQ(device.id, 0x4B45535453494Du);
    EXPECT_EQ(device.vendorID, 0x057E);
    EXPECT_EQ(device.productID, 0x3000);
    EXPECT_EQ(device.productName, "Nintendo Switch");
    EXPECT_EQ(device.manufacturer, "Nintendo");
}

// What the launch's store holds under "connectAutomatically" decides whether discovery connects.
TEST(AppContainerPolicies, AutomaticConnectionFollowsTheLaunchStore) {
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        bool connects;
    };
    // Connecting is the default. A stored false holds it back, either as a Boolean or as the text
    // an ini file returns, while an absent key and the text "no" both still connect.
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"true", QVariant(true), true},
        {"false", QVariant(false), false},
        {"false as the ini file gives it back", QVariant(QStringLiteral("false")), false},
        {"not a Boolean", QVariant(QStringLiteral("no")), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ContainerOnSimulator fixture;
        AppContainer& container = *fixture.container;
        // The value is stored after the container has been built, so the policy has to read the
        // store when discovery asks. A copy taken at construction would miss the false cases.
        if (test.stored)
            container.defaults()->setValue(QStringLiteral("connectAutomatically"), *test.stored);
        container.sessionController().startDiscovery();
        // Waits until a discovery round has really seen the console. Without this, the cases that
        // expect no connection would pass simply because nothing had been found yet.
        ASSERT_TRUE(pumpUntil([&] { return !container.sessionController().availableDevices().isEmpty(); }));
        if (test.connects)
            EXPECT_TRUE(pumpUntil(
                [&] { return container.sessionController().snapshot().phase.kind() == Kind::ready; }));
        else
            EXPECT_FALSE(container.sessionController().isConnecting());
    }
}

TEST(AppContainerPolicies, TheSettingsKeyAndThePolicyShareOneStore) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    // Writes through the typed setting and reads back through the controller's behaviour. If the
    // setting and the policy used different key names or different stores, the console would be
    // connected despite the false.
    Setting<bool>(SettingKeys::connectAutomatically, container.defaults()).set(false);
    container.sessionController().startDiscovery();
    ASSERT_TRUE(pumpUntil([&] { return !container.sessionController().availableDevices().isEmpty(); }));
    EXPECT_FALSE(container.sessionController().isConnecting());
    // The console is listed as available, yet the phase stays at discovering: finding a device and
    // connecting to it are separate steps.
    EXPECT_EQ(container.sessionController().snapshot().phase.kind(), Kind::discovering);
}

TEST(AppContainerPolicies, OperationsAreAdmittedOnlyWhileTheSessionIsReady) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    // acquire() returns a variant that holds either a Reject with its reason or a Token. Before
    // any connection even a read is refused.
    const auto refused = container.operationAdmission().acquire(OperationAdmissionController::Kind::read);
    ASSERT_TRUE(std::holds_alternative<OperationAdmissionController::Reject>(refused));
    EXPECT_EQ(std::get<OperationAdmissionController::Reject>(refused),
              OperationAdmissionController::Reject::notReady);

    ASSERT_TRUE(fixture.startAndConnect());
    const auto admitted = container.operationAdmission().acquire(OperationAdmissionController::Kind::mutate);
    ASSERT_TRUE(std::holds_alternative<OperationAdmissionController::Token>(admitted));
    // A token stands for an admitted operation until it is handed back, so the test releases it
    // before the container is torn down.
    container.operationAdmission().release(std::get<OperationAdmissionController::Token>(admitted));
}

// A connection brings the browser to the preferred storage's root through the startup recovery,
// and the model follows the controller to `connected`.
TEST(AppContainerCallbacks, AConnectionOpensThePreferredStorageInTheBrowser) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    ASSERT_TRUE(fixture.startAndConnect());
    const DeviceSessionSnapshot& snapshot = container.sessionController().snapshot();
    ASSERT_FALSE(snapshot.storages.isEmpty());
    ASSERT_TRUE(container.browser().state().location.has_value());
    // The expected storage comes from preferredStorage(), not from the first list entry, so the
    // check holds whatever order the simulator lists its storages in.
    EXPECT_EQ(container.browser().state().location->storageID, preferredStorage(snapshot)->id);
    EXPECT_TRUE(container.browser().state().location->isStorageRoot());
    EXPECT_EQ(container.model().connectionState().kind(), ConnectionState::Kind::connected);
    EXPECT_EQ(container.model().connectionStage(), ConnectionDiagnosticStage::ready);
}

// Puts a file into the folder the simulator serves, making the parent folders as needed. An ASSERT
// in a helper returns from the helper alone, so after a failure here the calling test still runs
// on with its failure recorded.
void writeConsoleFile(ContainerOnSimulator& fixture, const QString& relative, const QByteArray& bytes) {
    const QString path = fixture.consolePath(relative);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A companion library file with a single entry. Its name is what the tests look for, so a match
// shows that the data came from this file.
const QByteArray oneGame =
    R"({"schema":1,"generatedAt":1,"games":[{"titleId":"0100000000010000","name":"Companion Game"}]})";

TEST(AppContainerCallbacks, TheStartupRecoveryLoadsTheGameLibrary) {
    ContainerOnSimulator fixture;
    // The file has to be there before the connection is made, because the library is read by the
    // recovery that runs on connecting.
    writeConsoleFile(fixture, QStringLiteral("switch/Kestrune/library.json"), oneGame);
    ASSERT_TRUE(fixture.startAndConnect());
    const std::optional<GameLibrarySnapshot>& snapshot =
        fixture.container->gameLibrary().gameLibrarySnapshot();
    ASSERT_TRUE(snapshot);
    // value(0) gives a default entry when the list is empty, so a missing game fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(snapshot->games.value(0).name, "Companion Game");
}

TEST(AppContainerCallbacks, AListingWhileTheLibraryIsShownLoadsItAgain) {
    ContainerOnSimulator fixture;
    ASSERT_TRUE(fixture.startAndConnect());
    AppContainer& container = *fixture.container;
    // No library file exists at the time of connecting, so the recovery finds nothing to load. The
    // file written next can therefore reach the library only through a later listing.
    ASSERT_FALSE(container.gameLibrary().gameLibrarySnapshot());
    writeConsoleFile(fixture, QStringLiteral("switch/Kestrune/library.json"), oneGame);

    // A listing elsewhere does not load; the root of the installed games shows the library.
    container.browser().start(BrowserLocation{1, {}}, BrowserState::Origin::refresh, false);
    // Gives a wrongly triggered load time to finish, so that the check below would notice it.
    settle();
    EXPECT_FALSE(container.gameLibrary().gameLibrarySnapshot());
    // The storage is found by its role under the DBI profile and not by a fixed id. If no storage
    // has that role, the ASSERT below stops the test before the optional is read.
    std::optional<quint32> installedGames;
    for (const MTPStorage& storage : container.sessionController().snapshot().storages)
        if (DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::installedGames)
            installedGames = storage.id;
    ASSERT_TRUE(installedGames);
    container.browser().start(BrowserLocation{*installedGames, {}}, BrowserState::Origin::storage, false);
    ASSERT_TRUE(pumpUntil([&] { return container.gameLibrary().gameLibrarySnapshot().has_value(); }));
    EXPECT_TRUE(container.gameLibrary().isShowingGameLibrary());
}

TEST(AppContainerCallbacks, TheWindowsLibraryPageShowsTheLoadedLibrary) {
    ContainerOnSimulator fixture;
    writeConsoleFile(fixture, QStringLiteral("switch/Kestrune/library.json"), oneGame);
    ASSERT_TRUE(fixture.startAndConnect());
    AppContainer& container = *fixture.container;
    for (const MTPStorage& storage : container.sessionController().snapshot().storages)
        if (DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::installedGames)
            container.browser().start(BrowserLocation{storage.id, {}}, BrowserState::Origin::storage, false);
    // Waits for both conditions: the library being shown and the browser having finished its
    // listing. The page is then built from a state that no longer changes under it.
    ASSERT_TRUE(pumpUntil([&] {
        return container.gameLibrary().isShowingGameLibrary() &&
               container.browser().state().phase.kind() == BrowserLoadPhase::Kind::idle;
    }));
    // Takes the page factory from the same assembly that supplies the main window's context, so
    // the test covers the connection between page and container and not just the view alone.
    const MainWindowContext context = MainWindowAssembly::context(container);
    ASSERT_TRUE(context.makeGameLibraryPage);
    // Made without a parent, the page belongs to this pointer. It is declared after the fixture
    // and so destroyed before it, while the container's services the page may refer to still
    // exist.
    std::unique_ptr<QWidget> page(context.makeGameLibraryPage(nullptr));
    auto* view = qobject_cast<GameLibraryView*>(page.get());
    ASSERT_TRUE(view);
    view->show();
    // No game folder is listed here: the card stands for the companion's entry.
    ASSERT_TRUE(pumpUntil([&] { return view->allGames().size() == 1; }));
    EXPECT_EQ(view->allGames().first().name, "Companion Game");
}

TEST(AppContainerCallbacks, NavigatingOrAnAgentsBrowserCommandLeavesTheHubAndTheChosenLibrary) {
    ContainerOnSimulator fixture;
    ASSERT_TRUE(fixture.startAndConnect());
    AppContainer& container = *fixture.container;
    // Sets both choices again before each action, because a successful action clears them and
    // would leave the next one nothing to prove.
    const auto choose = [&] {
        container.model().setSelectedSwitchHubSection(SwitchHubSection::translations);
        container.gameLibrary().setGameLibrarySelected(true);
    };
    // True only when both choices are gone. Its negation after goBack() therefore holds as soon as
    // either of them is still set.
    const auto leftBoth = [&] {
        return !container.model().selectedSwitchHubSection() &&
               !container.gameLibrary().isGameLibrarySelected();
    };
    choose();
    // The storage already shown: the folder stays, the hub still goes.
    container.browserCommands().selectStorage(container.sessionController().snapshot().storages.first());
    EXPECT_TRUE(leftBoth());
    choose();
    // The signal is emitted by hand in place of an agent's browser command, so the test covers the
    // container's reaction to it without a running agent service.
    emit container.agentCommands().browserRevealRequested();
    EXPECT_TRUE(leftBoth());
    // Going back is not a navigation away from the hub.
    choose();
    container.browserCommands().goBack();
    EXPECT_FALSE(leftBoth());
}

TEST(AppContainerRuntime, TheDemoShowsItsBuiltInLibrary) {
    ContainerOnSimulator::Setup setup;
    setup.mode = Mode::demo;
    ContainerOnSimulator fixture(setup);
    AppContainer& container = *fixture.container;
    // Started without connecting to a console. The library is read directly afterwards with no
    // pump, so the run-time has to fill it during start().
    container.runtime().start();
    const std::optional<GameLibrarySnapshot>& snapshot = container.gameLibrary().gameLibrarySnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(container.lifecycle().demoLibrary());
    // The shown library is compared with the entries the lifecycle holds for the demo, so the test
    // stays valid when games are added to or removed from that list.
    EXPECT_EQ(snapshot->games.size(), container.lifecycle().demoLibrary()->entries.size());
    EXPECT_EQ(container.gameLibrary().gameLibraryEntriesByName().size(), snapshot->games.size());
    // The demo has no device to read icons from, whatever ids its games have.
    std::optional<std::optional<QImage>> icon;
    // The lambda captures nothing and takes what it needs as parameters, which are kept in the
    // coroutine's frame. Captures would belong to the temporary lambda and be gone if the
    // coroutine resumed later.
    auto asking = [](GameLibrary* library, GameLibraryEntry entry,
                     std::optional<std::optional<QImage>>* icon) -> QCoro::Task<void> {
        *icon = co_await library->gameLibraryIconImage(std::move(entry));
    }(&container.gameLibrary(), snapshot->games.first(), &icon);
    // The outer optional tells that the coroutine has finished, the inner one whether it brought
    // an image. Waiting on the outer and then checking the inner separates "no icon" from "no
    // answer yet".
    ASSERT_TRUE(pumpUntil([&] { return icon.has_value(); }));
    EXPECT_FALSE(*icon);
    ASSERT_TRUE(fixture.stop());
}

TEST(AppContainerCallbacks, ALostConnectionEmptiesTheBrowserAndInterruptsTheQueue) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    ASSERT_TRUE(fixture.startAndConnect());
    waitingUpload(fixture);
    ASSERT_EQ(container.transferEngine().transferQueue().size(), 1);

    // Nothing is pumped after this call, so emptying the browser and interrupting the queued item
    // both have to happen while disconnect() runs.
    container.sessionController().disconnect(true);

    EXPECT_FALSE(container.browser().state().location.has_value());
    EXPECT_TRUE(container.browser().storages().isEmpty());
    const TransferQueueItem& item = container.transferEngine().transferQueue().first();
    EXPECT_EQ(item.state, TransferQueueItem::State::interrupted);
    EXPECT_EQ(item.error,
              "Connection lost. Retry starts from the beginning; byte-range resume is not available.");
}

// The user quits with a transfer still to run: the item ends interrupted by the quit, not by a
// lost connection (the quit closes the session), and the next start restores it saying so.
TEST(AppContainerRuntime, ATransferPendingAtAQuitIsToldAsQuitAtTheNextStart) {
    // Differs from the text for a lost connection in its first sentence, which is how the test can
    // tell which of the two reasons reached the item first.
    const QString quit =
        QStringLiteral("You quit Kestrune before this transfer finished. Retry starts from the "
                       "beginning; byte-range resume is not available.");
    // Shared by both containers and declared outside the inner scope: it carries the journal from
    // the first launch to the second.
    QTemporaryDir storage;
    ContainerOnSimulator::Setup setup;
    setup.storageRoot = storage.path();
    {
        ContainerOnSimulator first(setup);
        ASSERT_TRUE(first.startAndConnect());
        waitingUpload(first);
        // Stopping closes the session as well, which by itself would mark the item as a lost
        // connection. The quit therefore has to reach the queue before the session is closed.
        ASSERT_TRUE(first.stop());
        const TransferQueueItem& item = first.container->transferEngine().transferQueue().first();
        EXPECT_EQ(item.state, TransferQueueItem::State::interrupted);
        EXPECT_EQ(item.error.value_or(QString()).toStdString(), quit.toStdString());
    }
    ContainerOnSimulator next(setup);
    // Starts the run-time without waiting for a connection: the item has to come back from the
    // stored files, not from the console.
    next.container->runtime().start();
    ASSERT_TRUE(pumpUntil([&] { return !next.container->transferEngine().transferQueue().isEmpty(); }));
    const TransferQueueItem& restored = next.container->transferEngine().transferQueue().first();
    EXPECT_EQ(restored.state, TransferQueueItem::State::interrupted);
    EXPECT_EQ(restored.error.value_or(QString()).toStdString(), quit.toStdString());
    ASSERT_TRUE(next.stop());
}

TEST(AppContainerCallbacks, AnAbandonedRecoveryDropsTheRequestAndNamesTheReasonOnTheItem) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    ASSERT_TRUE(fixture.startAndConnect());
    waitingUpload(fixture);
    const QUuid id = container.transferEngine().transferQueue().first().id;
    // Confirms that the request exists beforehand, so that its absence after the warning is the
    // warning's doing.
    ASSERT_TRUE(container.transferEngine().transferRequests().contains(id));

    ReliabilityWarning warning;
    // The item's id ties the warning to one transfer. The container's callbacks use it to drop the
    // matching request and to put the warning's message on the matching item.
    warning.recovery =
        ReliabilityWarning::Recovery{id, ReliabilityWarning::RecoveryReason::unconfirmedDevice};
    warning.id = QUuid::createUuid();
    warning.kind = ReliabilityWarning::Kind::ambiguousConflict;
    warning.title = QStringLiteral("Transfer needs review");
    warning.message = QStringLiteral("The device could not be confirmed.");
    container.model().presentRecoveryWarning(warning);

    EXPECT_FALSE(container.transferEngine().transferRequests().contains(id));
    const TransferQueueItem& item = container.transferEngine().transferQueue().first();
    EXPECT_EQ(item.error, "The device could not be confirmed.");
    EXPECT_EQ(item.state, TransferQueueItem::State::waiting) << "the item keeps its state";
    // The warning is still shown to the user; handling the item does not use it up.
    EXPECT_EQ(container.model().reliabilityWarnings().size(), 1);
}

// The launcher follows the engine's queue: its title tail while a rate is known, nothing after.
TEST(AppContainerCallbacks, TheLauncherShowsTheRateAndTimeOfTheEnginesQueue) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    TransferQueueItem item;
    item.id = QUuid::createUuid();
    item.state = TransferQueueItem::State::transferring;
    // Of 3,000,000 bytes 1,000,000 are done, which leaves 2,000,000. At 1,000,000 bytes a second
    // that takes 2 seconds, the estimate filled in further down.
    item.total = 3000000;
    item.completed = 1000000;
    item.bytesPerSecond = 1000000;
    container.transferEngine().setTransferQueue({item});
    EXPECT_TRUE(container.launcherProgress().titleTail().isEmpty())
        << "no time while the running item is still estimating";
    item.estimatedSecondsRemaining = 2;
    container.transferEngine().setTransferQueue({item});
    // The expected text is built with the application's own formatting helpers, so the test checks
    // that rate and time are joined in this order and does not fix their wording.
    EXPECT_EQ(container.launcherProgress().titleTail(),
              QStringLiteral("%1 │ %2").arg(TransferEstimateText::rate(1000000),
                                            TransferEstimateText::duration(2)));

    // With the queue empty the tail has to vanish at once, or the title would go on showing the
    // rate of a transfer that is over.
    container.transferEngine().setTransferQueue({});
    EXPECT_TRUE(container.launcherProgress().titleTail().isEmpty());
}

TEST(AppContainerCallbacks, BrowserReportsReachTheModel) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    ASSERT_TRUE(fixture.startAndConnect());
    BrowserViewModel& browser = container.browser();
    // Counts one kind of warning instead of all of them, because the stale path warning raised
    // first stays in the list for the rest of the test.
    const auto zeroItemsWarnings = [&] {
        return std::count_if(container.model().reliabilityWarnings().cbegin(),
                             container.model().reliabilityWarnings().cend(),
                             [](const ReliabilityWarning& warning) {
                                 return warning.kind == ReliabilityWarning::Kind::zeroItems;
                             });
    };

    browser.stalePathRecovered();
    ASSERT_EQ(container.model().reliabilityWarnings().size(), 1);
    EXPECT_EQ(container.model().reliabilityWarnings().first().kind, ReliabilityWarning::Kind::stalePath);
    EXPECT_EQ(container.model().reliabilityWarnings().first().title, "Folder location was refreshed");

    const NavigationRequestID current = browser.state().requestID;
    // One below the current id, so it names a navigation that has since been replaced. Its result
    // would describe a folder the browser is no longer loading.
    browser.zeroItemsRecoveryDidFinish(NavigationRequestID{current.rawValue - 1}, true);
    EXPECT_EQ(zeroItemsWarnings(), 0) << "a report of an older navigation is dropped";
    browser.zeroItemsRecoveryDidFinish(current, true);
    EXPECT_EQ(zeroItemsWarnings(), 1);
    // The same navigation now reports false, which withdraws the warning it raised before instead
    // of adding another.
    browser.zeroItemsRecoveryDidFinish(current, false);
    EXPECT_EQ(zeroItemsWarnings(), 0);

    QList<MTPStorage> storages = container.sessionController().snapshot().storages;
    // The list is a copy, so shortening it leaves the controller's snapshot alone. The comparison
    // below can succeed only if the browser's report carries the shorter list to the controller.
    storages.removeLast();
    browser.storagesDidRefresh(storages);
    EXPECT_EQ(container.sessionController().snapshot().storages, storages);
}

} // namespace
} // namespace kestrune::testing

namespace kestrune::testing {
namespace {

TEST(AppContainerRuntime, StartActionsFollowTheLaunchMode) {
    struct Case {
        Mode mode;
        bool discovers;
        bool cleansStagedCopies;
    };
    // The test mode is the one of these three that starts without looking for devices; the cleanup
    // of staged copies runs in all three.
    const Case cases[] = {
        {Mode::staging, true, true},
        {Mode::switchSimulator, true, true},
        {Mode::test, false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(modeName(test.mode).toStdString());
        int externalRuns = 0;
        ContainerOnSimulator::Setup setup;
        setup.mode = test.mode;
        // The action is handed over in the setup, before the fixture exists, so it reaches the
        // fixture through this pointer. It stays null during construction and is set directly
        // afterwards, before the run-time starts.
        ContainerOnSimulator* fixtureSeen = nullptr;
        size_t cleanupsSeenByExternal = 0;
        setup.externalRuntimeAction = [&] {
            ++externalRuns;
            // The model's start has already run by then.
            if (fixtureSeen)
                cleanupsSeenByExternal = fixtureSeen->detached.size();
        };
        ContainerOnSimulator fixture(setup);
        fixtureSeen = &fixture;
        AppContainer& container = *fixture.container;
        container.runtime().start();
        EXPECT_EQ(container.sessionController().isDiscovering(), test.discovers);
        // The cleanup is handed over as a detached job, and the fixture collects such jobs in this
        // list, so its size tells how many were started.
        EXPECT_EQ(fixture.detached.size(), test.cleansStagedCopies ? 1u : 0u);
        EXPECT_EQ(externalRuns, 1);
        // Equal counts mean that the cleanup had already been handed over when the external action
        // ran, which keeps that action last in the start order.
        EXPECT_EQ(cleanupsSeenByExternal, fixture.detached.size());

        ASSERT_TRUE(fixture.stop());
        EXPECT_FALSE(container.sessionController().isDiscovering());
        // A stopped run-time can be started again. This second start is not followed by a stop, so
        // in the discovering modes the container is destroyed while discovery is still running.
        container.runtime().start();
        EXPECT_EQ(externalRuns, 2) << "the external action runs on every start";
    }
    // The discovery loops wait for the next turn of the event loop: let them see their controller
    // gone and end, instead of leaving their frames behind.
    settle();
}

TEST(AppContainerRuntime, TheAgentBridgeListensOnlyInTheExternalModesAndStopsInEvery) {
    struct Case {
        const char* name;
        Mode mode;
        bool allowExternalEffects;
        bool listens;
    };
    // Listening needs both an external mode and permission for external effects: staging with
    // permission listens, staging without it does not, and the simulator and test modes do not
    // listen even with it.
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
        ContainerOnSimulator fixture(setup);
        AppContainer& container = *fixture.container;
        const QString socket = fixture.data.filePath(QStringLiteral("agent.sock"));
        EXPECT_EQ(container.agentService().socketPath(), socket);
        container.runtime().start();
        EXPECT_EQ(container.agentService().isListening(), test.listens);
        // Checks the file system as well as the service's own answer, since other programs find
        // the service through this socket file. It has to be gone again after the stop.
        EXPECT_EQ(QFileInfo::exists(socket), test.listens);

        ASSERT_TRUE(fixture.stop());
        EXPECT_FALSE(container.agentService().isListening());
        EXPECT_FALSE(QFileInfo::exists(socket));
        // Closed for writing in every mode, listened or not.
        EXPECT_THROW(container.agentOperationStore().acquireOwnership(), AgentIPCError);
    }
    settle();
}

TEST(AppContainerRuntime, AFailedAgentBridgeIsLoggedAndTheStartGoesOn) {
    ContainerOnSimulator::Setup setup;
    setup.mode = Mode::staging;
    ContainerOnSimulator fixture(setup);
    // An ordinary file already sits at the socket's path, so the service cannot open its socket
    // there.
    QFile blocker(fixture.data.filePath(QStringLiteral("agent.sock")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppContainer& container = *fixture.container;
    container.runtime().start();
    EXPECT_FALSE(container.agentService().isListening());
    // Discovery is running although the bridge failed, so the failure did not break off the start.
    EXPECT_TRUE(container.sessionController().isDiscovering());
    EXPECT_TRUE(KestruneLog::diagnosticReport().contains(QStringLiteral("agent-v1.start.failed")));
    EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile()) << "the file is left alone";
    ASSERT_TRUE(fixture.stop());
    settle();
}

TEST(AppContainerRuntime, StopEndsDiscoveryClosesTheSessionAndForgetsTheBrowser) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    ASSERT_TRUE(fixture.startAndConnect());
    ASSERT_TRUE(container.browser().state().location.has_value());

    ASSERT_TRUE(fixture.stop());
    EXPECT_FALSE(container.sessionController().isDiscovering());
    // The session's closing is part of the stop: once stop() has finished, no close may still be
    // in progress.
    EXPECT_FALSE(container.sessionController().isClosing());
    EXPECT_EQ(container.sessionController().snapshot().phase.kind(), Kind::disconnected);
    EXPECT_FALSE(container.browser().state().location.has_value());
    // The controller reports disconnected while the model reports scanning, so the two states are
    // not interchangeable after a stop.
    EXPECT_EQ(container.model().connectionState().kind(), ConnectionState::Kind::scanning);
}

TEST(AppContainerRuntime, SleepInterruptsTransfersWithItsOwnReasonAndReleasesTheSystemOnceClosed) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    ASSERT_TRUE(fixture.startAndConnect());
    waitingUpload(fixture);
    // While the computer is awake the inhibitor is held, which makes the system wait before it
    // sleeps. That delay is the time in which the transfers are interrupted and the session is
    // closed.
    ASSERT_TRUE(fixture.sleep->holdsInhibitor());

    // True announces that the system is about to sleep, false further down that it has woken.
    fixture.sleep->notify(true);
    // Letting go of the inhibitor is the run-time's sign that it is ready for sleep, so all the
    // checks that follow describe the state at that moment.
    ASSERT_TRUE(pumpUntil([&] { return !fixture.sleep->holdsInhibitor(); }));
    const TransferQueueItem& item = container.transferEngine().transferQueue().first();
    EXPECT_EQ(item.state, TransferQueueItem::State::interrupted);
    EXPECT_EQ(item.error, "Computer went to sleep. Retry starts from the beginning; byte-range resume is not "
                          "available.");
    EXPECT_FALSE(container.sessionController().isClosing()) << "released only after the session closed";
    EXPECT_FALSE(container.sessionController().attemptedDeviceIDs().contains(simulatorDeviceDescriptor().id))
        << "disconnected for a fresh connection";

    // Waking in switch-simulator mode leaves discovery as it is; the next round reconnects.
    fixture.sleep->notify(false);
    QCoreApplication::processEvents();
    // The inhibitor is taken again on waking; otherwise the next sleep would not wait for the
    // application.
    EXPECT_TRUE(fixture.sleep->holdsInhibitor());
    // Discovery waits on the fixture's clock, so moving it on by one interval starts the next
    // round without a real delay.
    fixture.clock.advance(DeviceSessionController::discoveryInterval);
    EXPECT_TRUE(
        pumpUntil([&] { return container.sessionController().snapshot().phase.kind() == Kind::ready; }));
}

TEST(AppContainerRuntime, WakingRestartsDiscoveryOnlyInTheExternalModes) {
    for (const Mode mode : {Mode::staging, Mode::switchSimulator}) {
        SCOPED_TRACE(modeName(mode).toStdString());
        ContainerOnSimulator::Setup setup;
        setup.mode = mode;
        ContainerOnSimulator fixture(setup);
        AppContainer& container = *fixture.container;
        container.runtime().start();
        // Stops discovery alone and leaves the run-time running, so it still hears the wake
        // notice. Any discovery seen afterwards was started by that notice.
        finish(container.sessionController().stop());
        ASSERT_FALSE(container.sessionController().isDiscovering());
        fixture.sleep->notify(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(container.sessionController().isDiscovering(), mode == Mode::staging);
    }
}

TEST(AppContainerRuntime, TheStartLineNamesWhatIsUnknown) {
    struct Case {
        BuildInfo build;
        const char* line;
    };
    // Each part is replaced on its own: a missing build number and commit become unknown while the
    // version beside them is kept.
    const Case cases[] = {
        {{"1.2.3", "45", "abc123"}, "app.start version=1.2.3 build=45 commit=abc123 os=x"},
        {{"1.2.3", "", ""}, "app.start version=1.2.3 build=unknown commit=unknown os=x"},
        {{"", "", ""}, "app.start version=unknown build=unknown commit=unknown os=x"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(AppLifecycle::startLine(test.build, QStringLiteral("os=x")), test.line);
}

// All three conditions are needed: a location has been chosen, its load phase is idle, and no
// browser task remains that could still change the listing.
bool browserSettled(const BrowserViewModel& browser) {
    return browser.state().location && browser.state().phase.kind() == BrowserLoadPhase::Kind::idle &&
           !browser.hasTask();
}

// Gives the first object with this name, or nullptr. The pointer leads into the browser's current
// listing, so use it at once or copy what you need: a new listing may leave it dangling. The tests
// wait for the name to appear before they dereference it.
const MTPObject* listedObject(const BrowserViewModel& browser, const QString& name) {
    for (const MTPObject& object : browser.state().objects)
        if (object.name == name)
            return &object;
    return nullptr;
}

// Where the user stands when a transfer starts: what its cancel must leave as it was.
struct UsersPlace {
    // Needs a connected session, because the captured lease is dereferenced without a check. Build
    // it after the selection is made and before the transfer starts, since whatever it records
    // becomes the expected state.
    explicit UsersPlace(AppContainer& container)
        : before(container.browser().state())
        , lease(*container.sessionController().capturedLease())
        , session(container.sessionController().mtpSession(lease)) {}

    // A 2 MiB/s link read in chunks of 8 MiB, on the test's clock.
    static ContainerOnSimulator::Setup slowLink(const std::shared_ptr<ClockedLink>& link) {
        ContainerOnSimulator::Setup setup;
        // The lambda holds a shared pointer to the link, so the test moves the clock of the very
        // link the simulator waits on.
        setup.link = [link]() -> std::shared_ptr<SimulatorPacer> { return link; };
        setup.linkMiBPerSecond = 2;
        // 8 << 20 is 8,388,608 bytes, or 8 MiB. At 2 MiB a second one chunk takes 4 seconds, long
        // enough for a cancel after 1 second to land well inside it.
        setup.chunkSize = 8 << 20;
        return setup;
    }

    // A second into the first chunk, the transfer card's cancel; then the run's end.
    static void cancelInsideTheFirstChunk(AppContainer& container, ClockedLink& link) {
        // Waits until the simulator is held up by the link. Cancelling earlier could catch the
        // transfer before its first chunk had begun.
        ASSERT_TRUE(pumpUntil([&] { return link.waiting(); }));
        // One of the chunk's four seconds passes, which leaves three that the test does not
        // supply.
        link.advance(std::chrono::seconds(1));
        container.transferEngine().cancelTransfer();
        // The link's clock is not moved again, so a cancel that needed the chunk to finish would
        // leave this wait to run out. Both the engine and the model's operation task have to be
        // done, as either could still change what is checked next.
        ASSERT_TRUE(pumpUntil([&] {
            return !container.transferEngine().isTransferring() && !container.model().hasOperationTask();
        })) << "the stop waits for the rest of the chunk";
        // Delivers events still queued at the end of the run, so that a late alert or navigation
        // shows up before the state is compared.
        QCoreApplication::processEvents();
    }

    // The item interrupted without an alert, the same connection, and the browser where it was.
    void expectKept(AppContainer& container) const {
        const BrowserViewModel& browser = container.browser();
        EXPECT_EQ(container.transferEngine().transferQueue().value(0).state,
                  TransferQueueItem::State::interrupted);
        EXPECT_FALSE(container.model().errorMessage()) << "no alert";
        EXPECT_TRUE(container.model().reliabilityWarnings().isEmpty());
        // A lease belongs to one connection, so a reconnection would show here even if the new
        // session looked the same as the old one.
        EXPECT_TRUE(container.sessionController().isCurrent(lease)) << "no reconnection";
        EXPECT_EQ(container.sessionController().mtpSession(lease), session);
        // A new navigation gets a new request id, so an equal id rules out even a reload that
        // ended in the same folder with the same content.
        EXPECT_EQ(browser.state().requestID, before.requestID) << "no navigation since";
        EXPECT_EQ(browser.state().location, before.location);
        EXPECT_EQ(browser.state().selection, before.selection);
        EXPECT_EQ(browser.state().objects.size(), before.objects.size());
    }

    // The next listing, the link's clock standing still.
    void expectNextListingAtOnce(AppContainer& container) const {
        BrowserViewModel& browser = container.browser();
        // Asks for the recorded folder again. If the cancelled transfer still occupied the link,
        // the listing would wait on a clock that nobody moves, and the pump below would run out.
        browser.start(*before.location, BrowserState::Origin::refresh, false);
        ASSERT_TRUE(pumpUntil([&] { return browserSettled(browser); }));
        EXPECT_TRUE(listedObject(browser, "notes.txt"));
        EXPECT_TRUE(container.sessionController().isCurrent(lease));
    }

    BrowserState before;
    // Declared before the session because members are initialised in this order, and the session
    // is looked up by this lease.
    SessionLease lease;
    // Holding the pointer keeps the old session alive, so a new session cannot be given the same
    // address and pass for the old one in the comparison.
    std::shared_ptr<MTPDeviceSession> session;
};

// The transfer card's cancel, a second into a download on a 2 MiB/s link read in chunks of 8 MiB
// (a chunk there waits four seconds): the console stops inside the chunk, and the user keeps their
// place. The browser starts no navigation at all, so it shows the same folder, the same listing
// (and with it the same scroll position) and the same selection; the connection is the same, no
// alert is raised, and the next listing is answered at once.
TEST(AppContainerTransfers, CancellingADownloadKeepsTheConnectionAndTheBrowsersPlace) {
    auto link = std::make_shared<ClockedLink>();
    ContainerOnSimulator fixture(UsersPlace::slowLink(link));
    // 12 MiB is more than one chunk of 8 MiB, so the file needs a second one and the transfer
    // cannot be complete when the cancel comes during the first.
    writeConsoleFile(fixture, QStringLiteral("UpTest/film.bin"), pattern(12 << 20));
    writeConsoleFile(fixture, QStringLiteral("UpTest/notes.txt"), "notes");
    AppContainer& container = *fixture.container;
    BrowserViewModel& browser = container.browser();
    ASSERT_TRUE(fixture.startAndConnect());
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(browser) && listedObject(browser, "UpTest"); }));
    browser.open(*listedObject(browser, "UpTest"));
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(browser) && listedObject(browser, "film.bin"); }));
    browser.select({listedObject(browser, "film.bin")->id});
    // Recorded after the folder is open and the file selected: from here on nothing may change the
    // browser's request id, location or selection.
    const UsersPlace place(container);
    ASSERT_EQ(place.before.selection.size(), 1);

    // The answer is given in advance, so the download gets its destination without a dialog being
    // shown.
    container.fileDialogs().setNextAnswer(fixture.data.filePath(QStringLiteral("film.bin")));
    container.transferCommands().downloadSelection();
    UsersPlace::cancelInsideTheFirstChunk(container, *link);
    place.expectKept(container);
    place.expectNextListingAtOnce(container);
}

// The same for an upload into the folder the browser shows: the transfer card's cancel a second
// into the film's first chunk of 8 MiB stops the console inside it, the object the console made
// for the film is deleted, and the browser neither reloads nor moves: the same folder, listing
// and selection, on the same connection, without an alert.
TEST(AppContainerTransfers, CancellingAnUploadKeepsTheConnectionAndTheBrowsersPlace) {
    auto link = std::make_shared<ClockedLink>();
    ContainerOnSimulator fixture(UsersPlace::slowLink(link));
    // Gives the folder something to list and select before the upload, and a known file that has
    // to be the only one left afterwards.
    writeConsoleFile(fixture, QStringLiteral("UpTest/notes.txt"), "notes");
    const QString film = fixture.data.filePath(QStringLiteral("film.bin"));
    // The film lies on the computer's side here, outside the folder the simulator serves, so a
    // film found in UpTest later could only come from the upload.
    writeFile(film, pattern(12 << 20));
    AppContainer& container = *fixture.container;
    BrowserViewModel& browser = container.browser();
    ASSERT_TRUE(fixture.startAndConnect());
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(browser) && listedObject(browser, "UpTest"); }));
    browser.open(*listedObject(browser, "UpTest"));
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(browser) && listedObject(browser, "notes.txt"); }));
    browser.select({listedObject(browser, "notes.txt")->id});
    const UsersPlace place(container);
    ASSERT_EQ(place.before.selection.size(), 1);

    container.fileDialogs().setNextSources(QStringList{film});
    container.uploadCommands().chooseFilesToUpload();
    UsersPlace::cancelInsideTheFirstChunk(container, *link);
    place.expectKept(container);
    // Looks at the served folder on disk, hidden files included, and not at the browser's listing.
    // The browser does not reload after a cancel, so it could not show a partly written file.
    EXPECT_EQ(QDir(fixture.consolePath(QStringLiteral("UpTest")))
                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("notes.txt")})
        << "nothing of the film is left on the console";
    place.expectNextListingAtOnce(container);
}

// A connection the application drops to make it again (here as after a cancel the console could
// take only with a reset) comes back to the folder the browser showed, not to the storage's root.
TEST(AppContainerCallbacks, AConnectionMadeAgainBringsTheBrowserBackToItsFolder) {
    ContainerOnSimulator fixture;
    writeConsoleFile(fixture, QStringLiteral("UpTest/notes.txt"), "notes");
    AppContainer& container = *fixture.container;
    BrowserViewModel& browser = container.browser();
    ASSERT_TRUE(fixture.startAndConnect());
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(browser) && listedObject(browser, "UpTest"); }));
    browser.open(*listedObject(browser, "UpTest"));
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(browser) && listedObject(browser, "notes.txt"); }));
    // Kept to tell the new connection from the dropped one, as the ready phase looks the same for
    // both.
    const SessionLease lease = *container.sessionController().capturedLease();

    // The location is cleared at once, so the folder has to be remembered somewhere other than in
    // the browser's visible state.
    container.sessionController().disconnect(true);
    EXPECT_FALSE(browser.state().location);
    // The next discovery round, once the dropped session has closed, finds the console again.
    ASSERT_TRUE(pumpUntil([&] { return !container.sessionController().isClosing(); }));
    fixture.clock.advance(DeviceSessionController::discoveryInterval);
    // Waits for a ready phase, for a lease that is no longer the old one and for a finished
    // listing; reading the location sooner could catch the browser before it has returned to the
    // folder.
    ASSERT_TRUE(pumpUntil([&] {
        return container.sessionController().snapshot().phase.kind() == Kind::ready &&
               !container.sessionController().isCurrent(lease) && browserSettled(browser);
    }));
    // The location is compared by folder names. The storage's root would give an empty list here.
    EXPECT_EQ(browser.state().location->pathNames(), QStringList{"UpTest"});
    EXPECT_TRUE(listedObject(browser, "notes.txt"));
}

} // namespace
} // namespace kestrune::testing
