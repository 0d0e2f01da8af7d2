#include "app/main_window_assembly.h"

#include "app/app_container.h"
#include "app/backup_wiring.h"
#include "app/diagnostic_actions.h"
#include "app/game_detail_wiring.h"
#include "app/main_menu.h"
#include "app/main_window_shell.h"
#include "app/packages_wiring.h"
#include "app/preview_wiring.h"
#include "app/search_wiring.h"
#include "app/settings_wiring.h"
#include "app/shortcut_help_sheet.h"
#include "app/translation_sheet_presenter.h"
#include "app/translation_wiring.h"
#include "app/wifi_wiring.h"
#include "backups/backup_ops.h"
#include "base/localization.h"
#include "browser/browser_commands.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/storage_roles.h"
#include "library/game_library.h"
#include "library/game_library_view.h"
#include "packages/package_ops.h"
#include "preview/device_drag_controller.h"
#include "preview/preview_controller.h"
#include "search/device_search.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "ui/environment_content.h"
#include "wifi/wifi_portal_model.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/sidebar_view.h"

#include <QAction>
#include <QTimer>

namespace kestrune {

using MainWindowRules::MoreAction;
using MainWindowRules::ToolbarCommand;

namespace {

// The library screen's builder; a chosen card opens its game's detail sheet when one is given.
std::function<QWidget*(QWidget*)> gameLibraryPageFactory(AppContainer& container,
                                                         QPointer<GameDetailSheetPresenter> details) {
    GameLibrary* gameLibrary = &container.gameLibrary();
    BrowserViewModel* browser = &container.browser();
    return [gameLibrary, browser, details](QWidget* parent) -> QWidget* {
        GameLibraryViewServices services = GameLibraryViewServices::forLibrary(*gameLibrary, *browser);
        services.openDetail = [details](const MTPObject& game, const std::optional<GameLibraryEntry>& entry) {
            if (details)
                details->show(game, entry);
        };
        return new GameLibraryView(std::move(services), parent);
    };
}

} // namespace

MainWindowContext MainWindowAssembly::context(AppContainer& container) {
    AppModel& model = container.model();
    BrowserViewServices services = BrowserViewServices::forModel(
        model, container.browser(), container.browserPreferences(), container.browserCommands());
    TransferCommands* transfers = &container.transferCommands();
    UploadCommands* uploads = &container.uploadCommands();
    services.downloadSelection = [transfers] { transfers->downloadSelection(); };
    services.renameSelection = [transfers] { transfers->renameSelection(); };
    services.deleteSelection = [transfers] { transfers->deleteSelection(); };
    services.chooseFilesToUpload = [uploads] { uploads->chooseFilesToUpload(); };
    services.acceptDrop = [uploads](const QList<QUrl>& urls) { return uploads->acceptDrop(urls); };
    PreviewController* preview = &container.preview();
    services.quickLookSelection = [preview] { preview->quickLookSelection(); };
    services.isPreparingPreview = [preview] { return preview->isPreparingPreview(); };
    services.cancelPreparingPreview = [preview] { preview->cancelPreparingPreview(); };
    services.deviceDrag = deviceDragServices(container.deviceDrag());
    const GameLibrary* library = &container.gameLibrary();
    services.games = [library] {
        QList<BrowserGameTitle> games;
        if (const auto& snapshot = library->gameLibrarySnapshot())
            for (const GameLibraryEntry& game : snapshot->games)
                games.append({game.titleId, game.name});
        return games;
    };
    TransferEngine* engine = &container.transferEngine();
    services.observe = [&model, engine, library, preview](QObject* context, std::function<void()> changed) {
        for (auto signal :
             {&AppModel::operationChanged, &AppModel::snapshotChanged, &AppModel::connectionStateChanged})
            QObject::connect(&model, signal, context, changed);
        QObject::connect(engine, &TransferEngine::transferringChanged, context, changed);
        QObject::connect(library, &GameLibrary::gameLibrarySnapshotChanged, context, changed);
        QObject::connect(preview, &PreviewController::changed, context, changed);
    };

    MainWindowContext context{model,
                              container.sessionController(),
                              container.browser(),
                              container.browserCommands(),
                              container.browserPreferences(),
                              container.transferEngine(),
                              container.transferCommands(),
                              container.transferPanel(),
                              std::move(services),
                              [uploads] { uploads->chooseFilesToUpload(); },
                              [] { DiagnosticActions::openLogs(); },
                              [] { return DiagnosticActions::copyDiagnostics(); },
                              {},
                              {},
                              {}};
    PackageOps* packages = &container.packageOps();
    context.findMacMetadata = [packages] { packages->findMacMetadata(); };
    context.canAttemptCleanMacMetadata = [packages] { return packages->canAttemptCleanMacMetadata(); };
    BackupOps* backups = &container.backupOps();
    context.importNewCaptures = [backups] { backups->importNewCaptures(); };
    context.backupAllSaves = [backups] { backups->backupAllSaves(); };
    context.installPackages = [packages] { packages->choosePackagesToInstall(); };
    DeviceSearch* search = &container.deviceSearch();
    context.searchDevice = [search] { search->setSearchPresented(true); };
    context.gameLibrary = &container.gameLibrary();
    context.makeGameLibraryPage = gameLibraryPageFactory(container, {});
    context.makeHubPage = [&container](SwitchHubSection section, QWidget* parent) {
        return makeHubPage(container, section, parent);
    };
    return context;
}

bool MainWindowAssembly::isAvailable(MenuCommand command) {
    return MenuCommands::isOffered(command);
}

MenuCommandState MainWindowAssembly::menuState(const AppContainer& container) {
    const AppModel& model = container.model();
    const BrowserState& browser = container.browser().state();
    const DeviceSessionSnapshot& snapshot = model.snapshot();

    MenuCommandState state;
    state.connected = model.connectionState().kind() == ConnectionState::Kind::connected;
    state.demoMode = model.isDemoMode();
    state.busy = model.hasOperationTask();
    state.previewOpen =
        container.preview().previewItem().has_value() || container.preview().isPreparingPreview();
    state.transferring = container.transferEngine().isTransferring();
    state.sidebarVisible = model.isSidebarVisible();
    state.profileIsDBI = snapshot.profile == MTPDeviceProfile::dbi;
    state.canAttemptWrite = model.canAttemptWrite();
    state.canAttemptCleanMacMetadata = container.packageOps().canAttemptCleanMacMetadata();
    state.hasCaptureStorage = captureStorage(model.snapshot()).has_value();
    state.hasSaveStorage = saveStorage(model.snapshot()).has_value();
    state.currentIsFavorite = container.browserCommands().currentFavorite().has_value();
    for (const MTPObject& object : browser.objects) {
        if (!browser.selection.contains(object.id))
            continue;
        ++state.selectedCount;
        state.singleSelectionIsFolder = object.isFolder();
    }
    state.singleSelectionIsFolder = state.singleSelectionIsFolder && state.selectedCount == 1;
    state.browserHasObjects = !browser.objects.isEmpty();
    state.browserLoading = browser.phase.kind() == BrowserLoadPhase::Kind::loading;
    if (browser.location) {
        state.locationStorageID = browser.location->storageID;
        state.locationAtRoot = browser.location->path.isEmpty();
    }
    for (const MTPStorage& storage : snapshot.storages)
        state.storageIDs.append(storage.id);
    return state;
}

MainWindowAssembly::MainWindowAssembly(AppContainer& container, MainWindowShell& shell, QObject* parent)
    : QObject(parent)
    , container_(container)
    , shell_(&shell)
    , settings_(new SettingsWindowPresenter(
          [&container](FeedbackForm& feedback) { return settingsPages(container, feedback); }, &shell,
          this)) {
    shell.setPlacementStore(container.defaults());
    connect(&shell, &MainWindowShell::commandTriggered, this, &MainWindowAssembly::run);
    auto* backups = new BackupSheetPresenter(container.backupOps(), container.dialogs(),
                                             container.fileDialogs(), shell, this);
    gameDetails_ = makeGameDetailSheetPresenter(container, *backups, shell, this);
    // What the root view gets from the assembly, given again to every root view a change of
    // language or text size builds.
    const auto wireRoot = [this, &container](QWidget* built) {
        auto* root = qobject_cast<MainRootView*>(built);
        if (!root)
            return;
        root->setGameLibraryPageFactory(gameLibraryPageFactory(container, gameDetails_));
        root->setWiFiTransferAction([portal = QPointer<WiFiPortalModel>(&container.wifiPortal())] {
            if (portal)
                portal->setWiFiPresented(true);
        });
    };
    wireRoot(shell.rootContent());
    if (auto* content = shell.findChild<EnvironmentContent*>())
        connect(content, &EnvironmentContent::rebuilt, this, wireRoot);

    const auto refresh = [this] { scheduleMenuRefresh(); };
    AppModel& model = container.model();
    for (auto signal : {&AppModel::connectionStateChanged, &AppModel::snapshotChanged,
                        &AppModel::operationChanged, &AppModel::sidebarVisibleChanged})
        connect(&model, signal, this, refresh);
    connect(&container.transferEngine(), &TransferEngine::transferringChanged, this, refresh);
    connect(&container.browser(), &BrowserViewModel::stateChanged, this, refresh);
    connect(&container.browserCommands(), &BrowserCommands::favoritesChanged, this, refresh);
    connect(&container.launcherProgress(), &LauncherProgress::titleTailChanged, &shell,
            &MainWindowShell::setTitleTail);
    new SearchSheetPresenter(container.deviceSearch(), &shell, this);
    // A hit chosen in the search sheet, and a game's folder opened from its sheet, come with the
    // keyboard on the files, as a place opened by a click in the window does.
    const auto placeOpened = [this] {
        if (auto* root = shell_ ? qobject_cast<MainRootView*>(shell_->rootContent()) : nullptr)
            root->placeOpenedByClick();
    };
    connect(&container.deviceSearch(), &DeviceSearch::searchResultRevealed, this, placeOpened);
    connect(gameDetails_, &GameDetailSheetPresenter::contentsOpened, this, placeOpened);
    new PreviewSheetPresenter(container.preview(), container.previewSharing(), container.fileDialogs(), shell,
                              this);
    connect(&container.preview(), &PreviewController::changed, this, refresh);
    new WiFiWindowPresenter(container.wifiPortal(), &shell);
    new PackageSheetPresenter(container.packageOps(), &shell, this);
    container.translationSheets().setWindow(&shell);
    // A game's detail sheet opens the translation sheet of its verified title.
    gameDetails_->setOpenTranslationSheet([sheets = QPointer<TranslationSheetPresenter>(
                                               &container.translationSheets())](const QString& titleID) {
        if (sheets)
            sheets->present(std::nullopt, titleID);
    });
    refreshMenu();
}

void MainWindowAssembly::run(MenuCommand command) {
    auto* root = shell_ ? qobject_cast<MainRootView*>(shell_->rootContent()) : nullptr;
    AppModel& model = container_.model();
    // From the menu bar, by the mouse or by keys, or by a shortcut, wherever the keyboard was (a
    // sidebar row reached by Tab): the place opened comes with the keyboard in its files.
    if (root && MenuCommands::opensPlace(command))
        root->placeOpenedByClick();
    switch (command) {
    case MenuCommand::uploadFiles:
        container_.uploadCommands().chooseFilesToUpload();
        break;
    case MenuCommand::downloadSelected:
        container_.transferCommands().downloadSelection();
        break;
    case MenuCommand::shareSelected:
        container_.transferCommands().stageSelection();
        break;
    case MenuCommand::newFolder:
        container_.transferCommands().createFolder();
        break;
    case MenuCommand::deviceDoctor:
        model.setDeviceDoctorPresented(true);
        break;
    case MenuCommand::searchDevice:
        container_.deviceSearch().setSearchPresented(true);
        break;
    case MenuCommand::installPackages:
        container_.packageOps().choosePackagesToInstall();
        break;
    case MenuCommand::findMacMetadata:
        container_.packageOps().findMacMetadata();
        break;
    case MenuCommand::importNewCaptures:
        container_.backupOps().importNewCaptures();
        break;
    case MenuCommand::backupAllSaves:
        container_.backupOps().backupAllSaves();
        break;
    case MenuCommand::selectAllFiles:
        container_.browserCommands().selectAllVisibleBrowserObjects();
        break;
    case MenuCommand::rename:
        container_.transferCommands().renameSelection();
        break;
    case MenuCommand::deleteSelection:
        container_.transferCommands().deleteSelection();
        break;
    case MenuCommand::quickLook:
        container_.preview().quickLookSelection();
        break;
    case MenuCommand::back:
        container_.browserCommands().goBack();
        break;
    case MenuCommand::refresh:
        if (root)
            root->runToolbarCommand(ToolbarCommand::refresh);
        break;
    case MenuCommand::toggleFavorite:
        container_.browserCommands().toggleCurrentFavorite();
        break;
    case MenuCommand::toggleSidebar:
        model.setSidebarVisible(!model.isSidebarVisible());
        break;
    case MenuCommand::checkForUpdates:
        container_.updates().checkForUpdatesAndShowOutcome();
        break;
    case MenuCommand::settings:
        settings_->show();
        break;
    default:
        // Commands of features this build does not have are not in the menu bar.
        break;
    }
}

void MainWindowAssembly::scheduleMenuRefresh() {
    if (refreshScheduled_)
        return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshScheduled_ = false;
        refreshMenu();
    });
}

void MainWindowAssembly::refreshMenu() {
    if (!shell_)
        return;
    shell_->setMenuState(menuState(container_));
    for (const MenuCommandEntry& entry : MenuCommands::table())
        if (QAction* action = shell_->mainMenu()->action(entry.command);
            action && !isAvailable(entry.command))
            action->setVisible(false);
}

} // namespace kestrune
