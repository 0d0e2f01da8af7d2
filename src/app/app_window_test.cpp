// The assembled application over the switch simulator: the real container, the window shell with
// its menu bar, the root view built from the container's services, the run-time started by the
// window's appearance. Renders land in KESTRUNE_RENDER_DIR when it is set.
#include "agent/agent_access_store.h"
#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/main_window_assembly.h"
#include "app/main_window_shell.h"
#include "app/settings_window_frame.h"
#include "app/settings_wiring.h"
#include "app/shortcut_help_sheet.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "browser/file_list_view.h"
#include "browser/file_row.h"
#include "connection/app_model.h"
#include "connection/device_connectors.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/user_dialogs.h"
#include "library/game_detail_sheet.h"
#include "library/game_library_grid.h"
#include "library/game_library_view.h"
#include "settings/feedback_form.h"
#include "settings/settings_general_page.h"
#include "settings/settings_kit.h"
#include "testing/local_test_files.h"
#include "testing/stalling_link.h"
#include "testing/window_waits.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"
#include "ui/environment_content.h"
#include "ui/testing/render_capture.h"
#include "ui/view_environment.h"
#include "wifi/wifi_portal_model.h"
#include "window/connection_view.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/sidebar_storage_tile.h"
#include "window/sidebar_view.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_model.h"
#include "window/window_motion.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

namespace kestrune::testing {
namespace {

using MainWindowRules::DetailRoute;
using Direction = TransferHistoryEntry::Direction;
using State = TransferQueueItem::State;

constexpr char connectionLost[] =
    "Connection lost. Retry starts from the beginning; byte-range resume is not available.";

// The first connection runs over a stalling link; the ones after it are unpaced. Remembers the
// first connection's transport so a test can pull it away.
struct FirstLinkStalls {
    explicit FirstLinkStalls(int chunks)
        : link(std::make_shared<StallingLink>(chunks)) {}

    void install(ContainerOnSimulator::Setup& setup) {
        setup.link = [this]() -> std::shared_ptr<SimulatorPacer> {
            std::lock_guard lock(mutex);
            return connections++ == 0 ? link : nullptr;
        };
        setup.wrapTransport = [this](std::shared_ptr<MTPTransport> transport) {
            std::lock_guard lock(mutex);
            if (!first)
                first = transport;
            return transport;
        };
    }
    // The console goes away as an unplugged cable does: the stalled call ends with an error.
    void pullCable() {
        std::shared_ptr<MTPTransport> transport;
        {
            std::lock_guard lock(mutex);
            transport = first;
        }
        transport->close();
    }

    std::shared_ptr<StallingLink> link;
    std::mutex mutex;
    int connections = 0;
    std::shared_ptr<MTPTransport> first;
};

// Animations that end by themselves jump to their end, so a render shows the settled view; endless
// ones (the activity indicator) keep turning.
void finishAnimations(QObject& root) {
    for (QAbstractAnimation* animation : root.findChildren<QAbstractAnimation*>())
        if (!animation->group() && animation->state() == QAbstractAnimation::Running &&
            animation->totalDuration() >= 0)
            animation->setCurrentTime(animation->totalDuration());
}

// The main window as main() builds it, over a container: the shell, the root content from the
// container's services, the menu bar's commands. Showing it starts the run-time. With an
// environment, the window takes its palette, font and locale from it, as main()'s does.
class AssembledWindow {
public:
    explicit AssembledWindow(AppContainer& container, ViewEnvironment* environment = nullptr)
        : shell(environment,
                [&container] { return new MainRootView(MainWindowAssembly::context(container)); })
        , assembly(container, shell) {
        QObject::connect(&shell, &MainWindowShell::contentAppeared, &container.runtime(), &AppRuntime::start);
        shell.resize(1280, 800);
    }

    MainRootView& root() const { return *qobject_cast<MainRootView*>(shell.rootContent()); }
    QAction* command(const char* identifier) const {
        return shell.findChild<QAction*>(QStringLiteral("command.") + QLatin1String(identifier));
    }
    QTreeView* list() const { return root().browserView()->fileArea()->list()->tree(); }
    QStringList rowNames() const {
        const FileListModel* rows = root().browserView()->fileArea()->list()->model();
        QStringList names;
        for (int row = 0; row < rows->rowCount(); ++row)
            if (const MTPObject* object = rows->object(row))
                names.append(object->name);
        return names;
    }
    QPoint rowCentre(const QString& name) const {
        const FileListModel* rows = root().browserView()->fileArea()->list()->model();
        return list()->visualRect(rows->index(int(rowNames().indexOf(name)))).center();
    }
    // Both appearances of the whole window at its size.
    void render(const QString& name) {
        for (const bool dark : {false, true}) {
            QCoreApplication::processEvents();
            finishAnimations(shell);
            EXPECT_FALSE(render::renderInAppearance(shell, name, dark).isNull());
        }
    }

    MainWindowShell shell;
    MainWindowAssembly assembly;
};

bool browserSettled(const AppContainer& container) {
    const BrowserState& state = container.browser().state();
    return state.location && state.phase.kind() == BrowserLoadPhase::Kind::idle &&
           !container.browser().hasTask();
}

bool showsBrowserWithStorages(AppContainer& container, const AssembledWindow& window) {
    const MainRootView& root = window.root();
    const qsizetype storages = container.sessionController().snapshot().storages.size();
    return root.route() == DetailRoute::browser && root.sidebar() && storages > 0 &&
           root.sidebar()->storageTiles().size() == storages && browserSettled(container);
}

const TransferQueueItem* queueItem(const AppContainer& container, const QString& name) {
    for (const TransferQueueItem& item : container.transferEngine().transferQueue())
        if (item.name == name)
            return &item;
    return nullptr;
}

const TransferHistoryEntry* historyEntry(const AppContainer& container, const QString& name) {
    for (const TransferHistoryEntry& entry : container.transferHistoryStore().entries())
        if (entry.name == name)
            return &entry;
    return nullptr;
}

bool transfersAtRest(const AppContainer& container) {
    return !container.transferEngine().isTransferring() && !container.model().hasOperationTask();
}

// A small console: one save folder with a file in it, and a file at the root.
void fillConsole(ContainerOnSimulator& fixture, const QByteArray& save) {
    ASSERT_TRUE(QDir(fixture.consolePath({})).mkpath(QStringLiteral("Saves/Zelda")));
    writeFile(fixture.consolePath(QStringLiteral("Saves/slot1.sav")), save);
    writeFile(fixture.consolePath(QStringLiteral("readme.txt")), "a few words");
}

TEST(AppWindow, ConnectsBrowsesDownloadsUploadsAndStops) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    const QByteArray save = pattern(150000);
    fillConsole(fixture, save);
    AssembledWindow window(container);
    EXPECT_EQ(window.root().route(), DetailRoute::connection);

    window.shell.show();
    ASSERT_TRUE(pumpUntil([&] { return showsBrowserWithStorages(container, window); }));
    EXPECT_TRUE(window.root().sidebar()->storageTiles().first()->isSelected());
    ASSERT_TRUE(window.rowNames().contains("Saves")) << window.rowNames().join(", ").toStdString();

    // Into the save folder with a double click on its row.
    const QPoint saves = window.rowCentre(QStringLiteral("Saves"));
    QTest::mouseClick(window.list()->viewport(), Qt::LeftButton, {}, saves);
    QTest::mouseDClick(window.list()->viewport(), Qt::LeftButton, {}, saves);
    ASSERT_TRUE(pumpUntil(
        [&] { return browserSettled(container) && container.browser().state().location->path.size() == 1; }));
    EXPECT_EQ(window.rowNames(), (QStringList{"Zelda", "slot1.sav"}));
    EXPECT_TRUE(window.root().toolbarAction(MainWindowRules::ToolbarCommand::back)->isEnabled());

    // Download the selected file through the menu bar; the save dialog answers a path.
    QTest::mouseClick(window.list()->viewport(), Qt::LeftButton, {}, window.rowCentre("slot1.sav"));
    QAction* download = window.command("downloadSelected");
    ASSERT_TRUE(download);
    ASSERT_TRUE(pumpUntil([&] { return download->isEnabled(); })) << "the menu follows the selection";
    const QString downloaded = fixture.data.filePath(QStringLiteral("slot1.sav"));
    container.fileDialogs().setNextAnswer(downloaded);
    download->trigger();
    ASSERT_TRUE(pumpUntil([&] {
        const TransferQueueItem* item = queueItem(container, "slot1.sav");
        return item && item->isFinal() && transfersAtRest(container);
    }));
    ASSERT_EQ(container.fileDialogs().askedSaveFiles().size(), 1);
    EXPECT_EQ(container.fileDialogs().askedSaveFiles().first().suggestedName, "slot1.sav");
    EXPECT_EQ(queueItem(container, "slot1.sav")->state, State::completed);
    EXPECT_EQ(fileContents(downloaded), save);

    // Upload a file into the open folder; the chooser answers a source.
    const QByteArray upload = pattern(200001);
    const QString source = fixture.data.filePath(QStringLiteral("from-computer/notes.bin"));
    writeFile(source, upload);
    QAction* uploadCommand = window.command("uploadFiles");
    ASSERT_TRUE(uploadCommand);
    ASSERT_TRUE(pumpUntil([&] { return uploadCommand->isEnabled(); }));
    container.fileDialogs().setNextSources(QStringList{source});
    uploadCommand->trigger();
    ASSERT_TRUE(pumpUntil([&] {
        const TransferQueueItem* item = queueItem(container, "notes.bin");
        return item && item->isFinal() && transfersAtRest(container) && browserSettled(container);
    }));
    EXPECT_EQ(queueItem(container, "notes.bin")->state, State::completed);
    EXPECT_EQ(fileContents(fixture.consolePath(QStringLiteral("Saves/notes.bin"))), upload);
    ASSERT_TRUE(pumpUntil([&] { return window.rowNames().contains("notes.bin"); }))
        << "the folder is listed again with the new file";

    // Both in the history, each in its direction with all its bytes.
    const TransferHistoryEntry* down = historyEntry(container, "slot1.sav");
    const TransferHistoryEntry* up = historyEntry(container, "notes.bin");
    ASSERT_TRUE(down && up);
    EXPECT_EQ(down->direction, Direction::download);
    EXPECT_EQ(down->outcome, TransferHistoryEntry::Outcome::completed);
    EXPECT_EQ(down->completedBytes, quint64(save.size()));
    EXPECT_EQ(up->direction, Direction::upload);
    EXPECT_EQ(up->outcome, TransferHistoryEntry::Outcome::completed);
    EXPECT_EQ(up->completedBytes, quint64(upload.size()));

    ASSERT_TRUE(fixture.stop());
    EXPECT_FALSE(container.sessionController().isDiscovering());
    EXPECT_EQ(container.sessionController().snapshot().phase.kind(), ConnectionPhase::Kind::disconnected);
    ASSERT_TRUE(pumpUntil([&] { return window.root().route() == DetailRoute::connection; }));
}

TEST(AppWindow, AConsoleLostMidTransferInterruptsTheItemAndComesBackInTheBrowser) {
    FirstLinkStalls cable(2);
    ContainerOnSimulator::Setup setup;
    cable.install(setup);
    ContainerOnSimulator fixture(setup);
    AppContainer& container = *fixture.container;
    fillConsole(fixture, pattern(10));
    AssembledWindow window(container);
    window.shell.show();
    ASSERT_TRUE(pumpUntil([&] { return showsBrowserWithStorages(container, window); }));

    // Two files in one batch: the first is cut off mid-way, the second still waits behind it.
    const QString game = fixture.data.filePath(QStringLiteral("from-computer/game.nsp"));
    const QString update = fixture.data.filePath(QStringLiteral("from-computer/update.nsp"));
    writeFile(game, pattern(600000));
    writeFile(update, pattern(1000));
    container.fileDialogs().setNextSources(QStringList{game, update});
    container.uploadCommands().chooseFilesToUpload();
    ASSERT_TRUE(pumpUntil([&] { return cable.link->stalled(); }));
    ASSERT_TRUE(pumpUntil([&] {
        const TransferQueueItem* item = queueItem(container, "game.nsp");
        return item && item->state == State::transferring && item->completed > 0;
    }));
    ASSERT_TRUE(window.root().transferCard());
    window.render(QStringLiteral("app-transfer-panel"));

    cable.pullCable();
    ASSERT_TRUE(pumpUntil([&] { return window.root().route() == DetailRoute::connection; }));
    ASSERT_TRUE(pumpUntil([&] { return transfersAtRest(container); }));
    const TransferQueueItem* running = queueItem(container, "game.nsp");
    const TransferQueueItem* waiting = queueItem(container, "update.nsp");
    ASSERT_TRUE(running && waiting);
    // The running item keeps the reason that reached it first: the session's own when its transfer
    // failed before the connection was dropped, the connection's otherwise. The one behind it ends
    // with the connection's.
    EXPECT_EQ(running->state, State::interrupted);
    EXPECT_THAT(running->error.value_or(QString()).toStdString(),
                ::testing::AnyOf("The device disconnected. Reconnect the cable and start MTP again.",
                                 connectionLost));
    EXPECT_EQ(waiting->state, State::interrupted);
    EXPECT_EQ(waiting->error.value_or(QString()).toStdString(), connectionLost);
    EXPECT_FALSE(container.browser().state().location);
    EXPECT_FALSE(QFile::exists(fixture.consolePath(QStringLiteral("update.nsp"))));
    window.render(QStringLiteral("app-connection-lost"));

    // The next discovery round finds the console again.
    fixture.clock.advance(DeviceSessionController::discoveryInterval);
    ASSERT_TRUE(pumpUntil([&] { return showsBrowserWithStorages(container, window); }));
    EXPECT_TRUE(container.browser().state().location->isStorageRoot());
    EXPECT_TRUE(window.rowNames().contains("Saves"));
    EXPECT_EQ(queueItem(container, "game.nsp")->state, State::interrupted) << "no retry by itself";
    EXPECT_EQ(queueItem(container, "update.nsp")->state, State::interrupted);
}

bool retryShown(const TransferCard& card) {
    for (const QAbstractButton* button : card.findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("Retry from Beginning") && button->isVisibleTo(&card))
            return true;
    return false;
}

QStringList listedNames(const AppContainer& container) {
    QStringList names;
    for (const MTPObject& object : container.browser().state().objects)
        names.append(object.name);
    return names;
}

// A crash mid-upload: the journal and the console's partial object as they were at that moment are
// all the next launch finds.
TEST(AppRestart, AnUploadJournalledMidWayIsRestoredByTheNextContainerAndARetryCompletesIt) {
    QTemporaryDir storage;
    QTemporaryDir console;
    const QByteArray bytes = pattern(300000);
    const QString source = QDir(storage.path()).filePath(QStringLiteral("up/game.nsp"));
    writeFile(source, bytes);
    QByteArray journalled;
    QString partialPath;
    QByteArray partial;
    {
        FirstLinkStalls link(2);
        ContainerOnSimulator::Setup setup;
        setup.storageRoot = storage.path();
        setup.consoleRoot = console.path();
        link.install(setup);
        ContainerOnSimulator first(setup);
        ASSERT_TRUE(first.startAndConnect());
        ASSERT_TRUE(pumpUntil([&] { return browserSettled(*first.container); }));
        first.container->fileDialogs().setNextSources(QStringList{source});
        first.container->uploadCommands().chooseFilesToUpload();
        ASSERT_TRUE(pumpUntil([&] { return link.link->stalled(); }));
        ASSERT_EQ(first.container->transferEngine().transferQueue().first().state, State::transferring);

        journalled = fileContents(first.container->transferJournalStore().filePath());
        QStringList hidden = folderEntries(console.path());
        hidden.removeIf([](const QString& name) { return !name.startsWith(QLatin1String(".kestrune-")); });
        ASSERT_EQ(hidden.size(), 1);
        partialPath = QDir(console.path()).filePath(hidden.first());
        partial = fileContents(partialPath);
        ASSERT_GT(partial.size(), 0);
        ASSERT_LT(partial.size(), bytes.size());
    }
    // Whatever the first container's end wrote goes: the crash left only this behind.
    writeFile(QDir(storage.path()).filePath(QStringLiteral("transfer-journal.json")), journalled);
    writeFile(partialPath, partial);
    QFile::remove(QDir(storage.path()).filePath(QStringLiteral("history.json")));

    ContainerOnSimulator::Setup setup;
    setup.storageRoot = storage.path();
    setup.consoleRoot = console.path();
    ContainerOnSimulator next(setup);
    AppContainer& container = *next.container;
    // The card follows the restored requests by itself: nothing else happens to refresh it.
    TransferCard card(container.transferQueueStore(), container.transferHistoryStore(),
                      container.transferPanel());
    ASSERT_TRUE(next.startAndConnect());
    ASSERT_EQ(container.transferEngine().transferQueue().size(), 1);
    const TransferQueueItem restored = container.transferEngine().transferQueue().first();
    EXPECT_EQ(restored.name, "game.nsp");
    EXPECT_EQ(restored.state, State::interrupted);
    ASSERT_EQ(container.model().reliabilityWarnings().size(), 1);
    EXPECT_EQ(container.model().reliabilityWarnings().first().title, "Interrupted transfer recovered");
    ASSERT_TRUE(pumpUntil([&] {
        return container.transferEngine().transferRequests().contains(restored.id);
    })) << "the request comes back once the console is confirmed";
    ASSERT_TRUE(pumpUntil([&] { return !QFile::exists(partialPath); })) << "the partial object is settled";
    EXPECT_TRUE(pumpUntil([&] { return retryShown(card); })) << "Retry is offered once the request is back";
    EXPECT_TRUE(pumpUntil([&] {
        return browserSettled(container) && !listedNames(container).isEmpty() &&
               !listedNames(container).contains(QFileInfo(partialPath).fileName());
    })) << "the listing loses the settled object: "
        << listedNames(container).join(", ").toStdString();

    container.transferCommands().retryFailedTransfers();
    ASSERT_TRUE(pumpUntil([&] {
        return container.transferEngine().transferQueue().first().isFinal() && transfersAtRest(container);
    }));
    EXPECT_EQ(container.transferEngine().transferQueue().first().state, State::completed);
    EXPECT_EQ(fileContents(QDir(console.path()).filePath(QStringLiteral("game.nsp"))), bytes);
    EXPECT_EQ(container.transferJournalStore().findRecord(restored.id)->state, "completed");
}

TEST(AppWindow, DemoModeShowsTheBuiltInConsole) {
    AppConfiguration::Environment environment;
    environment.insert(QStringLiteral("KESTRUNE_DEMO"), QStringLiteral("1"));
    ContainerOnSimulator::Setup setup;
    setup.mode = AppConfiguration::current(environment, false).mode;
    ASSERT_EQ(setup.mode, AppConfiguration::Mode::demo);
    ContainerOnSimulator fixture(setup);
    AppContainer& container = *fixture.container;
    AssembledWindow window(container);
    window.shell.show();
    ASSERT_TRUE(
        pumpUntil([&] { return window.root().route() == DetailRoute::browser && window.root().sidebar(); }));
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(container); }));
    EXPECT_EQ(window.root().sidebar()->storageTiles().size(), 5);
    // The tiles arrive before the window is laid out: the section still opens to all of them.
    const RevealPanel* storages = window.root().sidebar()->storagesPanel();
    ASSERT_TRUE(pumpUntil([&] { return !storages->animation(); }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(storages->height(), storages->content()->sizeHint().height());
    EXPECT_EQ(window.root().browserView()->titleLabel()->text(), "SD Card");
    EXPECT_EQ(window.rowNames().size(), 5);
    EXPECT_FALSE(container.sessionController().isDiscovering()) << "no device is looked for";
    EXPECT_FALSE(window.root().sidebar()->disconnectButton()->isVisibleTo(window.root().sidebar()))
        << "nothing to disconnect in demo mode";
    EXPECT_FALSE(window.root().sidebar()->wifiTransferButton()->isHidden())
        << "Wi-Fi Transfer needs no device";
    window.render(QStringLiteral("app-demo"));
}

// Where the user leaves the window is the launch mode's own: a demo launch keeps it in its own store
// and places the window by it, and the standard settings are never written.
TEST(AppWindow, TheWindowsPlaceIsKeptInTheLaunchModesOwnStore) {
    useEnglishInterface();
    const std::shared_ptr<SettingsStore> standard = interfaceSettingsStore();
    const QString key = QString::fromLatin1(MainWindowSettingKeys::geometry.name);
    const QRect elsewhere(40, 30, 1000, 700);
    standard->setValue(key, elsewhere);
    ContainerOnSimulator::Setup setup;
    setup.mode = AppConfiguration::Mode::demo;
    ContainerOnSimulator fixture(setup);
    AppContainer& container = *fixture.container;
    const QRect remembered(12, 8, 940, 610);
    container.defaults()->setValue(key, remembered);
    // As main() builds the window.
    MainWindowShell shell(nullptr,
                          [&container] { return new MainRootView(MainWindowAssembly::context(container)); });
    MainWindowAssembly assembly(container, shell);
    shell.show();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry().adjusted(
        0, 0, 0, -MainWindowShell::decorationAllowance);
    EXPECT_EQ(QRect(shell.pos(), shell.size()),
              MainWindowPlacement::restored(remembered, available, MainWindowShell::minimumWindowSize,
                                            MainWindowShell::defaultWindowSize));
    shell.resize(960, 620);
    shell.move(20, 10);
    EXPECT_EQ(Setting<QRect>(MainWindowSettingKeys::geometry, container.defaults()).get(),
              QRect(shell.pos(), shell.size()));
    EXPECT_EQ(standard->value(key).toRect(), elsewhere) << "the user's own launch keeps its place";
}

// Launches that serve no agents: the Device Doctor's bridge row says what the Agent Access page
// says, whatever the stored switch holds, and never that the bridge is enabled or can be.
TEST(AppWindow, TheDoctorsBridgeRowSaysWhatTheAgentAccessPageSays) {
    for (const AppConfiguration::Mode mode :
         {AppConfiguration::Mode::demo, AppConfiguration::Mode::switchSimulator}) {
        SCOPED_TRACE(modeName(mode).toStdString());
        ContainerOnSimulator::Setup setup;
        setup.mode = mode;
        ContainerOnSimulator fixture(setup);
        AppContainer& container = *fixture.container;
        container.agentAccessStore().set(true);
        AssembledWindow window(container);
        window.shell.show();
        ASSERT_TRUE(pumpUntil([&] { return showsBrowserWithStorages(container, window); }));

        FeedbackForm feedback;
        const std::unique_ptr<QWidget> page(settingsPages(container, feedback).agentAccess());
        const QWidget* note = page->findChild<QWidget*>(QStringLiteral("bridgeAbsence"));
        ASSERT_TRUE(note) << "the page says this launch serves no agents";
        const QLabel* pageText = note->findChild<QLabel*>();
        ASSERT_TRUE(pageText);

        container.model().setDeviceDoctorPresented(true);
        ASSERT_TRUE(pumpUntil([&] { return window.root().deviceDoctor() != nullptr; }));
        const auto* row =
            window.root().deviceDoctor()->findChild<QLabel*>(QStringLiteral("doctorBridgeDescription"));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text(), pageText->text());
        EXPECT_FALSE(row->text().startsWith(QStringLiteral("Enabled")));
        EXPECT_FALSE(row->text().contains(QStringLiteral("Enable it")));
        container.model().setDeviceDoctorPresented(false);
    }
}

// A change of language or text size builds the window's content again, and a sidebar hidden and
// shown again is a new one: what the assembly gave the first root view (the Wi-Fi Transfer row,
// the library cards' detail sheet) is there in every later one.
TEST(AppWindow, WhatTheAssemblyAddsOutlivesARebuiltContentAndAReshownSidebar) {
    ContainerOnSimulator::Setup setup;
    setup.mode = AppConfiguration::Mode::demo;
    ContainerOnSimulator fixture(setup);
    AppContainer& container = *fixture.container;
    AssembledWindow window(container);
    window.shell.show();
    ASSERT_TRUE(pumpUntil([&] { return showsBrowserWithStorages(container, window); }));

    window.shell.findChild<EnvironmentContent*>()->rebuild();
    ASSERT_TRUE(pumpUntil([&] { return window.root().sidebar(); }));
    container.model().setSidebarVisible(false);
    container.model().setSidebarVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.root().sidebar(); }));
    EXPECT_FALSE(window.root().sidebar()->wifiTransferButton()->isHidden());
    window.root().sidebar()->wifiTransferButton()->click();
    EXPECT_TRUE(container.wifiPortal().isWiFiPresented());
    container.wifiPortal().setWiFiPresented(false);

    for (const MTPStorage& storage : container.model().snapshot().storages)
        if (storage.id == 2)
            container.browserCommands().selectStorage(storage);
    ASSERT_TRUE(pumpUntil([&] { return window.root().gameLibraryPage() && browserSettled(container); }));
    auto* library = qobject_cast<GameLibraryView*>(window.root().gameLibraryPage());
    ASSERT_TRUE(library);
    library->grid()->setFocusedIndex(0);
    QTest::keyClick(library->grid(), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return window.shell.findChild<GameDetailSheet*>() != nullptr; }));
}

// A German user under "System Language" reads English texts (there is no German table) with their
// own dates: 4 March is "04.03.26", never "3/4/26", which a German reads as 3 April. English chosen
// by name writes English's own dates.
TEST(AppWindow, TheFileListDatesInTheUsersOwnFormsUnderTheSystemsLanguage) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    // After the fixture, which sets English.
    const std::shared_ptr<SettingsStore> interface = SettingsStore::inMemory();
    setInterfaceSettingsStore(interface);
    setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    const auto restore = qScopeGuard([] {
        setUserLocale(std::nullopt);
        useEnglishInterface();
    });
    const QString notes = fixture.consolePath(QStringLiteral("notes.txt"));
    writeFile(notes, "a few words");
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 3, 4), QTime(16, 1), Qt::LocalTime),
                                 QFileDevice::FileModificationTime));
    file.close();
    ViewEnvironment environment;
    AssembledWindow window(container, &environment);
    window.shell.show();
    ASSERT_TRUE(pumpUntil([&] {
        return showsBrowserWithStorages(container, window) && window.rowNames().contains("notes.txt");
    }));
    const auto rowText = [&] {
        const FileListModel* rows = window.root().browserView()->fileArea()->list()->model();
        return rows->index(int(window.rowNames().indexOf(QStringLiteral("notes.txt"))))
            .data(Qt::AccessibleTextRole)
            .toString();
    };
    EXPECT_EQ(rowText(), QStringLiteral("notes.txt, 11 bytes, 04.03.26 16:01"));
    // Its numbers too: "1,07 GB free of 1,07 GB".
    const MTPStorage sdCard = container.sessionController().snapshot().storages.first();
    const auto* subtitle = window.root().browserView()->findChild<QLabel*>(QStringLiteral("browserSubtitle"));
    ASSERT_TRUE(subtitle);
    EXPECT_TRUE(subtitle->text().startsWith(
        BrowserByteCount::text(sdCard.freeSpace, QLocale(QLocale::German, QLocale::Germany)) +
        QStringLiteral(" free of ")))
        << subtitle->text().toStdString();
    window.render(QStringLiteral("app-dates-german-user"));

    interface->setValue(QStringLiteral("language"), QStringLiteral("en"));
    EXPECT_TRUE(pumpUntil([&] { return rowText().endsWith(QStringLiteral(", 3/4/26 4:01 PM")); }))
        << rowText().toStdString();
}

// A folder of 80 folders whose last row in view shows only in part: a double click there opens
// that folder, however long the list's scroll would have taken.
TEST(AppWindow, ADoubleClickOnAPartlyShownLastRowOpensThatFolder) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    for (int index = 1; index <= 80; ++index)
        ASSERT_TRUE(QDir(fixture.consolePath({}))
                        .mkpath(QStringLiteral("Folder %1").arg(index, 2, 10, QLatin1Char('0'))));
    AssembledWindow window(container);
    window.shell.show();
    ASSERT_TRUE(pumpUntil([&] {
        return showsBrowserWithStorages(container, window) && window.rowNames().contains("Folder 80");
    }));
    window.shell.activateWindow();
    ASSERT_TRUE(waitUntilActive(window.shell));
    QTreeView* list = window.list();
    QScrollBar* bar = list->verticalScrollBar();
    const int height = list->viewport()->height();
    const QString target = QStringLiteral("Folder 30");
    const int shift = window.rowCentre(target).y() - height;
    bar->setValue(bar->value() + shift);
    QCoreApplication::processEvents();
    finishAnimations(window.shell);
    const FileListModel* rows = window.root().browserView()->fileArea()->list()->model();
    const QRect partly = list->visualRect(rows->index(int(window.rowNames().indexOf(target))));
    ASSERT_LT(partly.top(), height);
    ASSERT_GT(partly.bottom(), height);
    const QPoint point(partly.center().x(), (partly.top() + height) / 2);
    const int before = bar->value();

    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    finishAnimations(window.shell);
    EXPECT_EQ(bar->value(), before) << "the first click moved the list under the pointer";
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, point);
    // The folder under the first click is the one opening.
    ASSERT_EQ(container.browser().state().location->pathNames().join('/').toStdString(),
              target.toStdString());
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(container); }));
}

TEST(AppWindow, SettingsOpensOneWindowWhoseSwitchWritesTheConnectionPolicysKey) {
    const std::shared_ptr<SettingsStore> interface = SettingsStore::inMemory();
    setInterfaceSettingsStore(interface);
    {
        ContainerOnSimulator fixture;
        AppContainer& container = *fixture.container;
        AssembledWindow window(container);
        QAction* settings = window.command("settings");
        ASSERT_TRUE(settings);
        EXPECT_TRUE(settings->isVisible());
        EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        settings->trigger();
        settings->trigger();
        const QList<SettingsWindowFrame*> frames = window.shell.findChildren<SettingsWindowFrame*>();
        ASSERT_EQ(frames.size(), 1) << "one settings window at a time";
        SettingsWindowFrame* frame = frames.first();
        EXPECT_TRUE(frame->isVisible());
        EXPECT_EQ(frame->windowTitle(), QStringLiteral("General"));

        auto* general = frame->findChild<SettingsGeneralPage*>();
        ASSERT_TRUE(general);
        general->connectionSwitch()->click();
        EXPECT_EQ(container.defaults()->value(QStringLiteral("connectAutomatically")), QVariant(false));
        EXPECT_FALSE(connectAutomaticallyPolicy(container.defaults())());
        EXPECT_FALSE(interface->contains(QStringLiteral("connectAutomatically")));

        general->findChild<QPushButton*>(QStringLiteral("rebuildSearchIndexButton"))->click();
        EXPECT_EQ(container.model().noticeMessage(),
                  QStringLiteral("The search index will be rebuilt during the next search."));
        frame->close();
    }
    setInterfaceSettingsStore(nullptr);
}

TEST(AppWindow, SettingsOpensOverTheMainWindowAndEscapeOrCtrlWClosesIt) {
    ContainerOnSimulator fixture;
    AssembledWindow window(*fixture.container);
    // Inside the offscreen platform's 800 by 600 screen, which the window is kept on.
    window.shell.setGeometry(60, 20, 700, 570);
    window.shell.show();
    ASSERT_TRUE(waitUntilExposed(window.shell));
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        window.command("settings")->trigger();
        QPointer<SettingsWindowFrame> frame = window.shell.findChild<SettingsWindowFrame*>();
        ASSERT_TRUE(frame);
        // Over the main window (kept on the screen), not at the screen's corner.
        EXPECT_TRUE(window.shell.frameGeometry().contains(frame->frameGeometry().center()));
        EXPECT_NE(frame->pos(), QPoint(0, 0));
        frame->activateWindow();
        ASSERT_TRUE(waitUntilActive(*frame));
        // From wherever the focus is inside the window.
        QWidget* focused = frame->focusWidget() ? frame->focusWidget() : frame.data();
        QTest::keyClick(focused, Qt::Key(keys[0].key()), keys[0].keyboardModifiers());
        ASSERT_TRUE(pumpUntil([&] { return frame.isNull(); }))
            << "still open; keys went to " << focused->metaObject()->className() << " "
            << focused->objectName().toStdString();
    }
}

TEST(AppWindow, RendersTheScreensInBothAppearances) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    fillConsole(fixture, pattern(4000));
    AssembledWindow window(container);
    // Before the run-time starts: the connection screen waiting for a device.
    window.render(QStringLiteral("app-connection-screen"));
    EXPECT_EQ(window.root().route(), DetailRoute::connection);
    // What the renders showed: every instruction path whole at this width, and the action area at
    // the sidebar's foot under its rule, offering Wi-Fi Transfer without a device.
    const QList<InstructionCard*> cards = window.root().connectionView()->instructionCards();
    ASSERT_EQ(cards.size(), 3);
    for (InstructionCard* card : cards) {
        for (QLabel* path : card->findChildren<QLabel*>()) {
            if (path->wordWrap()) {
                EXPECT_GE(path->height(), path->heightForWidth(path->width())) << path->text().toStdString();
            }
        }
    }
    SidebarView& sidebar = *window.root().sidebar();
    EXPECT_TRUE(sidebar.actionsLine()->isVisibleTo(&sidebar));
    EXPECT_TRUE(sidebar.disconnectButton()->isHidden());

    window.shell.show();
    ASSERT_TRUE(pumpUntil([&] { return showsBrowserWithStorages(container, window); }));
    window.render(QStringLiteral("app-browser-list"));
    EXPECT_TRUE(window.root().sidebar()->actionsLine()->isVisibleTo(window.root().sidebar()));
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    window.root().browserView()->refresh();
    window.render(QStringLiteral("app-browser-grid"));
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));

    container.model().setDeviceDoctorPresented(true);
    ASSERT_TRUE(pumpUntil([&] { return window.root().deviceDoctor() != nullptr; }));
    DeviceDoctorSheet& doctor = *window.root().deviceDoctor();
    for (const bool dark : {false, true}) {
        QCoreApplication::processEvents();
        EXPECT_FALSE(render::renderInAppearance(doctor, QStringLiteral("app-device-doctor"), dark).isNull());
    }
    container.model().setDeviceDoctorPresented(false);
}

// The file area as a keyboard user walks it: the focus stays in the list across open, back, the
// parent, refresh and crumbs; Ctrl+A, Return, F2 and the Linux back keys each have one owner; a
// rename keeps its object selected; a folder named with an "&" takes no Alt shortcut.
TEST(AppWindow, TheKeyboardWalksTheFoldersAndTheFocusStaysInTheList) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    fillConsole(fixture, pattern(10));
    ASSERT_TRUE(QDir(fixture.consolePath({})).mkpath(QStringLiteral("R&D")));
    AssembledWindow window(container);
    window.shell.show();
    ASSERT_TRUE(pumpUntil([&] { return showsBrowserWithStorages(container, window); }));
    window.shell.activateWindow();
    ASSERT_TRUE(waitUntilActive(window.shell));
    QTreeView* list = window.list();
    list->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), list);
    const auto pathLength = [&] { return container.browser().state().location->path.size(); };
    const auto settledAt = [&](qsizetype depth) {
        return pumpUntil([&] { return browserSettled(container) && pathLength() == depth; });
    };
    // The menu's enabling follows the model on the next turn of the event loop.
    const auto enabled = [&](const char* command) {
        return pumpUntil([&] { return window.command(command)->isEnabled(); });
    };
    const auto current = [&](const QString& name) {
        const FileListModel* rows = window.root().browserView()->fileArea()->list()->model();
        list->setCurrentIndex(rows->index(int(window.rowNames().indexOf(name))));
    };

    // Ctrl+A: the menu's command, not refused as ambiguous with the bar's button.
    ASSERT_TRUE(enabled("selectAllFiles"));
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(container.browser().state().selection.size(), window.rowNames().size());

    // Return opens; Backspace, Alt+Left and Alt+Up go back up; the focus never leaves the list.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Step& up : {Step{Qt::Key_Backspace, {}}, Step{Qt::Key_Left, Qt::AltModifier},
                           Step{Qt::Key_Up, Qt::AltModifier}}) {
        SCOPED_TRACE(QKeySequence(up.key | up.modifiers).toString().toStdString());
        current(QStringLiteral("Saves"));
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(settledAt(1));
        EXPECT_EQ(window.rowNames(), (QStringList{"Zelda", "slot1.sav"}));
        EXPECT_EQ(QApplication::focusWidget(), list) << "opened";
        ASSERT_TRUE(enabled("back"));
        QTest::keyClick(list, up.key, up.modifiers);
        ASSERT_TRUE(settledAt(0));
        EXPECT_EQ(QApplication::focusWidget(), list) << "back";
        // On the folder just left, not on the first row: Down goes on from there.
        EXPECT_EQ(list->currentIndex().row(), window.rowNames().indexOf(QStringLiteral("Saves")));
    }

    // Refresh and a crumb keep it there too.
    ASSERT_TRUE(enabled("refresh"));
    QTest::keyClick(list, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return browserSettled(container); }));
    EXPECT_EQ(QApplication::focusWidget(), list) << "refresh";
    current(QStringLiteral("R&D"));
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(settledAt(1));
    const QList<QAbstractButton*> crumbs = window.root().browserView()->crumbs();
    ASSERT_EQ(crumbs.size(), 2);
    // A name is shown as written and read as written; its "&" is no Alt+D.
    EXPECT_EQ(crumbs[1]->text(), QStringLiteral("R&D"));
    EXPECT_TRUE(crumbs[1]->shortcut().isEmpty());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(crumbs[1])->text(QAccessible::Name),
              QStringLiteral("R&D"));
    for (QAbstractButton* button : window.shell.findChildren<QAbstractButton*>())
        EXPECT_NE(button->shortcut(), QKeySequence(Qt::ALT | Qt::Key_D)) << button->text().toStdString();
    QTest::mouseClick(crumbs[0], Qt::LeftButton);
    ASSERT_TRUE(settledAt(0));
    EXPECT_EQ(QApplication::focusWidget(), list)
        << "crumb: " << QApplication::focusWidget()->metaObject()->className() << " "
        << QApplication::focusWidget()->objectName().toStdString();

    // F2 renames the selected file, which stays selected under its new name.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, window.rowCentre(QStringLiteral("readme.txt")));
    const QSet<quint32> selected = container.browser().state().selection;
    ASSERT_EQ(selected.size(), 1);
    container.dialogs().setNextAnswer(UserDialogs::Answer::typing(QStringLiteral("notes.txt")));
    ASSERT_TRUE(enabled("rename"));
    QTest::keyClick(list, Qt::Key_F2);
    ASSERT_TRUE(pumpUntil([&] {
        return window.rowNames().contains(QStringLiteral("notes.txt")) && browserSettled(container) &&
               transfersAtRest(container);
    }));
    EXPECT_EQ(container.browser().state().selection, selected) << "the renamed file stays selected";
    EXPECT_EQ(QApplication::focusWidget(), list);

    // The menu of a file offers Quick Look; a folder's does not.
    for (const MTPObject& object : container.browser().state().objects) {
        std::unique_ptr<QMenu> menu(window.root().browserView()->fileArea()->contextMenu(object, nullptr));
        bool offersQuickLook = false;
        for (QAction* action : menu->actions())
            offersQuickLook = offersQuickLook || action->text() == QStringLiteral("Quick Look");
        EXPECT_EQ(offersQuickLook, !object.isFolder()) << object.name.toStdString();
    }
}

// The status cards at the window's default size: after "Details" and "Recent transfers" the
// grown card stays inside the window, anchored at the bottom-right corner, at every size; where the
// room over the files is lower than the card, the column scrolls and reaches all of it.
TEST(AppWindow, StatusCardsStayInsideTheWindowAsTheyGrow) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    fillConsole(fixture, pattern(10));
    AssembledWindow window(container);
    window.shell.resize(MainWindowShell::defaultWindowSize);
    window.shell.show();
    ASSERT_TRUE(pumpUntil([&] { return showsBrowserWithStorages(container, window); }));

    // Three uploads fill the history.
    QStringList sources;
    for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
        sources.append(fixture.data.filePath(QStringLiteral("from-computer/") + QLatin1String(name)));
        writeFile(sources.last(), pattern(3000));
    }
    container.fileDialogs().setNextSources(sources);
    container.uploadCommands().chooseFilesToUpload();
    ASSERT_TRUE(pumpUntil([&] {
        const TransferQueueItem* item = queueItem(container, "three.bin");
        return item && item->isFinal() && transfersAtRest(container) &&
               container.transferHistoryStore().entries().size() == 3;
    }));
    MainRootView& root = window.root();
    TransferCard* card = root.transferCard();
    const auto inside = [&] {
        QCoreApplication::processEvents();
        finishAnimations(window.shell);
        const QRect area = root.statusArea()->geometry();
        const QRect bounds = root.statusAreaBounds();
        const QScrollArea* scroll = root.statusScroll();
        const QWidget* column = scroll->widget();
        return area.isValid() && bounds.contains(area) && area.right() == bounds.right() &&
               area.bottom() == bounds.bottom() &&
               column->rect().contains(QRect(card->mapTo(column, QPoint()), card->size())) &&
               scroll->verticalScrollBar()->maximum() + scroll->viewport()->height() >= column->height();
    };
    ASSERT_TRUE(pumpUntil([&] { return card->isVisible() && inside(); }));

    QPushButton* details = nullptr;
    for (QPushButton* button : card->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Details"))
            details = button;
    ASSERT_TRUE(details);
    const int compactHeight = card->height();
    details->click();
    QToolButton* recent = nullptr;
    for (QToolButton* button : card->findChildren<QToolButton*>())
        if (button->text() == QStringLiteral("Recent transfers"))
            recent = button;
    ASSERT_TRUE(recent);
    ASSERT_TRUE(pumpUntil([&] { return recent->isVisible() && inside(); })) << "after Details";
    recent->click();
    ASSERT_TRUE(pumpUntil([&] { return card->height() > compactHeight && inside(); }))
        << "after Recent transfers";
    window.render(QStringLiteral("app-status-cards"));

    // The smallest window and a large one: still inside, still at the corner.
    for (const QSize size : {MainWindowShell::minimumWindowSize, QSize(1400, 900)}) {
        window.shell.resize(size);
        EXPECT_TRUE(pumpUntil(inside)) << size.width();
    }
}

} // namespace
} // namespace kestrune::testing
