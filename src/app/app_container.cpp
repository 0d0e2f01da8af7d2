#include "app/app_container.h"

#include "agent/agent_access_store.h"
#include "agent/agent_commands.h"
#include "agent/agent_operation_store.h"
#include "agent/kestrune_agent_service.h"
#include "app/agent_wiring.h"
#include "app/backup_wiring.h"
#include "app/demo_mode.h"
#include "app/device_drag_wiring.h"
#include "app/game_library_wiring.h"
#include "app/packages_wiring.h"
#include "app/preview_wiring.h"
#include "app/search_wiring.h"
#include "app/settings_wiring.h"
#include "app/system_sleep.h"
#include "backups/backup_ops.h"
#include "backups/core/save_backup_leftovers.h"
#include "base/local_file_io.h"
#include "base/localization.h"
#include "base/private_folder_records.h"
#include "base/settings_not_kept.h"
#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/browser_preferences.h"
#include "browser/browser_view_model.h"
#include "browser/favorite_store.h"
#include "browser/thumbnail_loader.h"
#include "browser/transfer_browser_adapter.h"
#include "connection/app_model.h"
#include "connection/device_connectors.h"
#include "connection/device_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "library/game_library.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "packages/package_ops.h"
#include "preview/device_drag_controller.h"
#include "preview/preview_controller.h"
#include "preview/preview_sharing.h"
#include "search/device_search.h"
#include "search/device_search_catalog_store.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"
#include "ui/file_choosers.h"
#include "ui/message_dialogs.h"
#include "ui/staged_export_reveal.h"
#include "wifi/wifi_portal_model.h"
#include "window/main_window_rules.h"
#include "window/transfer_panel_model.h"

#include <QApplication>

namespace kestrune {

namespace {

MessageDialogs::Style messageStyle(UserDialogs::Style style) {
    switch (style) {
    case UserDialogs::Style::information:
        return MessageDialogs::Style::information;
    case UserDialogs::Style::warning:
        return MessageDialogs::Style::warning;
    case UserDialogs::Style::critical:
        return MessageDialogs::Style::critical;
    }
    return MessageDialogs::Style::warning;
}

UserDialogs::Presenter messageBoxes() {
    return {
        [](const UserDialogs::Alert& alert) {
            return MessageDialogs::alert(messageStyle(alert.style), alert.message, alert.informativeText,
                                         alert.buttons, alert.bringsToFront, MessageDialogs::dialogParent());
        },
        [](const UserDialogs::Prompt& prompt) {
            return MessageDialogs::prompt(prompt.title, prompt.message, prompt.initialValue,
                                          MessageDialogs::dialogParent(), prompt.selectedLength);
        },
    };
}

FileDialogs::Presenter qtFileDialogs() {
    return {
        [](const FileDialogs::SaveFile& dialog) {
            return askSaveFile(MessageDialogs::dialogParent(), dialog.title, dialog.suggestedName);
        },
        [](const FileDialogs::ChooseFolder& dialog) {
            return askFolder(MessageDialogs::dialogParent(), dialog.title, dialog.acceptLabel);
        },
        [](const FileDialogs::ChooseUploadSources& dialog) {
            return askUploadSources(MessageDialogs::dialogParent(), dialog.title, dialog.acceptLabel,
                                    dialog.folder);
        },
        [](const QStringList& paths) { return revealStagedCopies(paths); },
        [](const FileDialogs::ChooseFiles& dialog) {
            return askFiles(MessageDialogs::dialogParent(), dialog.title, dialog.acceptLabel,
                            dialog.filterName, dialog.patterns, dialog.folder);
        },
    };
}

// The switch-simulator mode opens the simulator; every other mode speaks USB (demo and test too,
// which never start discovery).
std::unique_ptr<DeviceSessionController> controllerForLaunch(const AppConfiguration& configuration,
                                                             std::shared_ptr<SettingsStore> defaults) {
    DeviceSessionController::Options options;
    auto activity = std::make_shared<ConnectingActivity>();
    // The temporary objects of uploads a session could not remove, for the next session to remove.
    auto leftTemporaries =
        std::make_shared<LeftUploadTemporaries>(LeftUploadTemporaries::location(configuration));
    if (configuration.mode == AppConfiguration::Mode::switchSimulator) {
        options.connector =
            simulatorConnector(configuration.simulatorRoot.value_or(AppContainer::defaultSimulatorRoot()),
                               true, leftTemporaries);
        options.discovery = simulatorDiscovery();
    } else {
        options.connector = usbConnector(leftTemporaries, usbNoteFolder(configuration), activity);
        options.discovery = usbDiscovery();
    }
    options.automaticConnectionPolicy = connectAutomaticallyPolicy(std::move(defaults));
    auto controller = std::make_unique<DeviceSessionController>(std::move(options));
    controller->setConnectingActivity(std::move(activity));
    return controller;
}

// Where the compositor refuses to hand over the focus (Wayland), the window asks for attention.
void bringApplicationToFront() {
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible() && candidate->isWindow()) {
                window = candidate;
                break;
            }
        }
    }
    if (!window)
        return;
    window->raise();
    window->activateWindow();
    if (!window->isActiveWindow())
        QApplication::alert(window);
}

} // namespace

UserDialogs::Presenter AppContainer::messageBoxes() {
    return kestrune::messageBoxes();
}

FileDialogs::Presenter AppContainer::fileChoosers() {
    return qtFileDialogs();
}

QCoro::Task<AgentIPCResponse> AppContainer::handleAgentRequest(QPointer<AppContainer> container,
                                                               AgentBridgeRequest request) {
    if (!container || !container->agentCommands_) {
        co_return AgentIPCResponse::failure(
            request.id,
            AgentIPCError(AgentIPCError::Code::internalError, QStringLiteral("Kestrune is unavailable.")));
    }
    // Held weakly: the container may go while the request waits.
    QPointer<AgentCommands> commands(container->agentCommands_.get());
    co_return co_await commands->handleAgentCommand(std::move(request));
}

QString AppContainer::defaultSimulatorRoot() {
    return LocalSwitchMTPTransport::defaultRoot(AppConfiguration::processEnvironment());
}

AppContainer::AppContainer(AppConfiguration configuration, Options options, QObject* parent)
    : QObject(parent)
    , configuration_(std::move(configuration))
    , recoveryOperation_(std::move(options.recoveryOperation)) {
    defaults_ = options.defaults ? std::move(options.defaults) : SettingsStore::forLaunch(configuration_);
    // One store for the policy and the settings that change it, in every launch mode.
    if (options.sessionController) {
        sessionController_ = std::move(options.sessionController);
        sessionController_->setAutomaticConnectionPolicy(connectAutomaticallyPolicy(defaults_));
    } else {
        sessionController_ = controllerForLaunch(configuration_, defaults_);
    }
    operationAdmission_ =
        std::make_unique<OperationAdmissionController>(readySessionPolicy(sessionController_.get()));
    fileService_ = std::make_shared<DeviceFileService>(*sessionController_);
    browser_ = std::make_unique<BrowserViewModel>(*fileService_);

    transferQueueStore_ = std::make_unique<TransferQueueStore>();
    transferHistoryStore_ =
        std::make_unique<TransferHistoryStore>(TransferHistoryStore::location(configuration_));
    transferJournalStore_ =
        std::make_unique<TransferJournalStore>(TransferJournalStore::location(configuration_));
    browserPreferences_ = std::make_unique<BrowserPreferences>(defaults_);
    favoriteStore_ = std::make_unique<FavoriteStore>(defaults_);
    fileIO_ = std::make_unique<LocalFileIO>();

    agentAccessStore_ = std::make_shared<AgentAccessStore>(defaults_);
    model_ = std::make_unique<AppModel>(AppModel::Services{configuration_, defaults_, *transferJournalStore_,
                                                           *sessionController_, *operationAdmission_},
                                        AppModel::Options{options.pause});
    model_->setBrowser(browser_.get(), browser_.get());
    // The standard store holds the interface settings; a suite is the launch mode's own. What a
    // quit cannot keep is recorded in the launch's state folder and told at its next start.
    const QString notKeptRecord = SettingsNotKept::recordPath(configuration_);
    SettingsStore::setNotKeptRecord(notKeptRecord);
    tellWhenSettingsAreNotKept(*model_, {interfaceSettingsStore(), defaults_}, notKeptRecord);
    {
        const AppConfiguration::Environment environment = AppConfiguration::processEnvironment();
        agentOperationStore_ = std::make_shared<AgentOperationStore>(AgentOperationStore::filePath(
            configuration_, environment, configuration_.mode == AppConfiguration::Mode::test));
        // The commands are built after the transfer engine; the handler holds them weakly, so a
        // request that arrives without them is answered as unavailable.
        KestruneAgentService::CommandHandler commandHandler =
            [container =
                 QPointer<AppContainer>(this)](AgentBridgeRequest request) -> QCoro::Task<AgentIPCResponse> {
            return handleAgentRequest(container, std::move(request));
        };
        agentService_ = std::make_unique<KestruneAgentService>(
            configuration_.storageRoot ? *configuration_.storageRoot + QStringLiteral("/agent.sock")
                                       : KestruneAgentService::defaultSocketPath(environment),
            agentOperationStore_, agentAccessStore_, AgentWiring::transferHandler(agentCommandsGetter()),
            std::move(commandHandler));
    }

    thumbnails_ = std::make_unique<ThumbnailLoader>(*sessionController_, model_->isDemoMode());
    browserCommands_ = std::make_unique<BrowserCommands>(BrowserCommands::Services{
        *model_, *browser_, *browserPreferences_, *favoriteStore_, *thumbnails_,
        model_->isDemoMode() ? demoBrowserListing() : BrowserCommands::DemoFolderObjects{}});

    dialogs_ = std::make_unique<UserDialogs>(options.dialogs ? std::move(*options.dialogs) : messageBoxes());
    fileDialogs_ = std::make_unique<FileDialogs>(options.fileDialogs ? std::move(*options.fileDialogs)
                                                                     : qtFileDialogs());
    TransferEngine::Options engineOptions;
    engineOptions.pause = options.pause;
    engineOptions.restoreJournalRequests = [restoration = QPointer<AppContainer>(this)](SessionLease lease) {
        if (!restoration)
            return []() -> QCoro::Task<void> { co_return; }();
        return restoration->journalRestoration_->restoreRequests(lease);
    };
    transferEngine_ = std::make_unique<TransferEngine>(
        TransferEngine::Services{*model_, *dialogs_, *transferQueueStore_, *transferHistoryStore_,
                                 *transferJournalStore_},
        std::move(engineOptions));
    journalRestoration_ =
        std::make_unique<JournalRestoration>(*model_, *transferEngine_, *sessionController_);
    {
        ItemExecutor::Options executorOptions;
        executorOptions.backupRecordFolder = SaveBackupFolderClaims::recordFolder(configuration_);
        itemExecutor_ = std::make_unique<ItemExecutor>(*transferEngine_, *fileIO_, executorOptions);
        // What a crash left in the backup folders it was writing goes before anything else is
        // written: the file worker runs this first.
        itemExecutor_->removeBackupLeftoversOfEndedRuns();
        fs::PrivateFolderRecords::setRecordFolder(fs::PrivateFolderRecords::recordFolderFor(configuration_));
        fileIO_->run([] { fs::PrivateFolderRecords::removeLeftoversOfEndedRuns(); });
    }
    transferBrowser_ = std::make_unique<TransferBrowserAdapter>(*browser_);
    transferCommands_ = std::make_unique<TransferCommands>(*transferEngine_, *itemExecutor_,
                                                           *transferBrowser_, *dialogs_, *fileDialogs_);
    uploadCommands_ = std::make_unique<UploadCommands>(
        *transferEngine_, *itemExecutor_, *transferBrowser_, *fileDialogs_,
        UploadCommands::Options{AgentWiring::uploadSeam(agentCommandsGetter())});
    packageOps_ = PackagesWiring::makePackageOps(*transferEngine_, *uploadCommands_, *transferBrowser_,
                                                 *browser_, *fileDialogs_, !options.dialogs);
    backupOps_ = makeBackupOps(*transferEngine_, *itemExecutor_, *fileIO_, *fileDialogs_);
    // A backup whose folder went is made again whole, never continued by path.
    transferCommands_->setBackupRetry(
        [ops = QPointer<BackupOps>(backupOps_.get())](const QUuid& item, AppModel::OperationToken admission) {
            return ops && ops->retryLostBackup(item, admission);
        });
    presentDemoCaptureImport(*backupOps_, model_->isDemoMode(), AppConfiguration::processEnvironment());
    transferPanel_ = std::make_unique<EngineTransferPanelModel>(
        *transferEngine_,
        [commands = QPointer<TransferCommands>(transferCommands_.get())](const QList<QUuid>& ids) {
            if (commands)
                commands->retryTransfers(ids);
        });
    followJournalRestoration();
    agentCommands_ = std::make_unique<AgentCommands>(
        AgentCommands::Services{
            *model_, *transferEngine_, *transferJournalStore_, *agentAccessStore_, agentOperationStore_,
            browser_.get(),
            [commands = QPointer<BrowserCommands>(browserCommands_.get())] {
                return commands ? commands->favorites() : QList<FavoriteLocation>{};
            },
            [uploads = QPointer<UploadCommands>(uploadCommands_.get())](UploadCommands::Arguments arguments) {
                return uploads && uploads->upload(std::move(arguments));
            }},
        AgentCommands::Options{{}, bringApplicationToFront});
    searchCatalogStore_ = SearchWiring::makeCatalogStore(configuration_);
    deviceSearch_ = SearchWiring::makeDeviceSearch(*model_, *browser_, searchCatalogStore_);
    wifiPortal_ = std::make_unique<WiFiPortalModel>(*model_, *fileDialogs_);
    AgentWiring::presentSheets(*agentCommands_);
    translations_ = makeTranslationFeature(configuration_, AppConfiguration::processEnvironment(),
                                           *transferEngine_, *fileIO_);
    launcherProgress_ = std::make_unique<LauncherProgress>(std::move(options.launcherProgress));
    connect(transferEngine_.get(), &TransferEngine::launcherProgressChanged, launcherProgress_.get(),
            [this](const std::optional<QString>& rate, const std::optional<QString>& estimate) {
                // The store keeps the fraction as items change: no walk over the queue per change.
                launcherProgress_->update(transferQueueStore().movedFraction(), rate, estimate);
            });

    gameLibrary_ =
        std::make_unique<GameLibrary>(GameLibrary::Services{*model_, *sessionController_, *browser_});
    wireGameLibraryListingTrigger(*gameLibrary_, *browser_);
    wireLeavingOtherScreens(*model_, *gameLibrary_, *browserCommands_, agentCommands_.get());
    attachTranslationSheets(translations_, *model_, *transferEngine_, *gameLibrary_, *fileIO_, *fileDialogs_);
    preview_ = makePreviewController(*model_, *browser_, *browserPreferences_, *thumbnails_,
                                     options.lifecycle.temporaryRoot);
    deviceDrag_ =
        makeDeviceDragController(*model_, *browser_, *transferEngine_, options.lifecycle.temporaryRoot);
    previewSharing_ =
        std::make_unique<PreviewSharing>(PreviewShareSystem::desktop(), options.lifecycle.temporaryRoot);
    UpdateModel::Options updateOptions =
        options.updates ? std::move(*options.updates) : UpdateModel::buildOptions();
    updateOptions.defaults = defaults_;
    updateOptions.dialogs = dialogs_.get();
    updates_ = std::make_unique<UpdateModel>(std::move(updateOptions));

    wireBrowser();
    wireController();

    lifecycle_ = std::make_unique<AppLifecycle>(
        AppLifecycle::Services{configuration_, *model_, *sessionController_, *browser_, *browserCommands_,
                               *thumbnails_, *journalRestoration_, agentService_.get(), gameLibrary_.get(),
                               [wifi = wifiPortal_.get()] { wifi->stopRuntime(); },
                               [commands = agentCommandsGetter()] {
                                   if (AgentCommands* agent = commands())
                                       agent->stopRuntime();
                               },
                               updates_.get(), [sharing = previewSharing_.get()] { sharing->releaseAll(); }},
        std::move(options.lifecycle));
    runtime_ = std::make_unique<AppRuntime>(lifecycle_->actions(),
                                            options.systemSleep ? std::move(options.systemSleep)
                                                                : std::make_unique<LogindSleep>(),
                                            std::move(options.runtimePause));
}

AppContainer::~AppContainer() = default;

std::function<AgentCommands*()> AppContainer::agentCommandsGetter() {
    return [container = QPointer<AppContainer>(this)]() -> AgentCommands* {
        return container ? container->agentCommands_.get() : nullptr;
    };
}

void AppContainer::wireBrowser() {
    QPointer<AppModel> model(model_.get());
    QPointer<DeviceSessionController> controller(sessionController_.get());
    QPointer<BrowserViewModel> browser(browser_.get());
    QPointer<ThumbnailLoader> thumbnails(thumbnails_.get());

    browser_->storagesDidRefresh = [controller](const QList<MTPStorage>& storages) {
        if (!controller)
            return;
        if (const std::optional<SessionLease> lease = controller->capturedLease())
            controller->updateStorages(storages, *lease);
    };
    browser_->navigationDidStart = [thumbnails] {
        if (thumbnails)
            thumbnails->cancelAll();
    };
    browser_->zeroItemsRecoveryDidFinish = [model, browser](NavigationRequestID requestID, bool isEmpty) {
        // A newer navigation has replaced the listing this report is about.
        if (!model || !browser || browser->state().requestID != requestID)
            return;
        model->handleZeroItemsRecovery(isEmpty, browser->state().objects.size());
    };
    browser_->stalePathRecovered = [model] {
        if (model)
            model->presentReliabilityWarning(MainWindowRules::stalePathWarning());
    };
    // The browser's thumbnails belong to the connection that was lost.
    connect(model_.get(), &AppModel::connectionFeaturesInvalidated, thumbnails_.get(), [thumbnails] {
        thumbnails->cancelAll();
        thumbnails->clearCache();
    });
}

void AppContainer::followJournalRestoration() {
    // The card offers a retry as soon as the request for it is rebuilt.
    connect(journalRestoration_.get(), &JournalRestoration::requestsChanged, transferPanel_.get(),
            &TransferPanelModel::changed);
    // What restoration settled on the device is listed again, with the free space, once the
    // connection is ready: it runs before that, while the browser already shows the root.
    auto pending = std::make_shared<bool>(false);
    const auto reload = [browser = QPointer<BrowserViewModel>(browser_.get()),
                         controller = QPointer<DeviceSessionController>(sessionController_.get()), pending] {
        if (!*pending || !browser || !controller ||
            controller->snapshot().phase.kind() != ConnectionPhase::Kind::ready)
            return;
        const std::optional<BrowserLocation> location = browser->state().location;
        if (!location)
            return;
        *pending = false;
        browser->start(*location, BrowserState::Origin::refresh, true);
    };
    connect(journalRestoration_.get(), &JournalRestoration::deviceContentsChanged, browser_.get(),
            [pending, reload] {
                *pending = true;
                reload();
            });
    connect(sessionController_.get(), &DeviceSessionController::snapshotDidChange, browser_.get(),
            [reload](const DeviceSessionSnapshot&) { reload(); });
}

void AppContainer::wireController() {
    // The browser forgets the lost connection first; then the model, followed by the features,
    // tears down the rest. Qt calls the two connections in this order. A connection that is to be
    // made again leaves the folder the browser showed to the next recovery on the same device.
    auto returnPlace = std::make_shared<std::optional<BrowserReturnPlace>>();
    connect(sessionController_.get(), &DeviceSessionController::invalidated, browser_.get(),
            [browser = browser_.get(), controller = sessionController_.get(), returnPlace](ConnectionToken,
                                                                                           bool reconnect) {
                *returnPlace =
                    reconnect ? browserReturnPlace(browser->state(), controller->snapshot()) : std::nullopt;
                browser->invalidate();
            });
    model_->followSessionController();

    StartupRecovery recovery;
    recovery.model = model_.get();
    recovery.controller = sessionController_.get();
    recovery.browser = browser_.get();
    recovery.fileService = fileService_;
    recovery.operation = recoveryOperation_;
    recovery.loadGameLibrary = gameLibraryLoader(*gameLibrary_);
    recovery.returnPlace = returnPlace;
    recovery.restoreJournalRequests =
        [restoration = QPointer<JournalRestoration>(journalRestoration_.get())](SessionLease lease) {
            if (!restoration)
                return []() -> QCoro::Task<void> { co_return; }();
            return restoration->restoreRequests(lease);
        };
    sessionController_->setStartupRecovery([recovery](SessionLease lease, std::stop_token token) {
        return StartupRecovery::run(recovery, lease, std::move(token));
    });
}

} // namespace kestrune
