#pragma once

#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_response.h"
#include "app/app_lifecycle.h"
#include "app/app_runtime.h"
#include "app/startup_recovery.h"
#include "app/system_sleep.h"
#include "app/translation_wiring.h"
#include "base/app_configuration.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/user_dialogs.h"
#include "ui/launcher_progress.h"
#include "updates/update_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune {

class AgentAccessStore;
class AgentCommands;
class AgentOperationStore;
class AppModel;
class BackupOps;
class BrowserCommands;
class BrowserPreferences;
class BrowserViewModel;
class DeviceFileService;
class DeviceSearch;
class DeviceSearchCatalogStore;
class EngineTransferPanelModel;
class FavoriteStore;
class GameLibrary;
class ItemExecutor;
class JournalRestoration;
class KestruneAgentService;
class LocalFileIO;
class OperationAdmissionController;
class PreviewController;
class DeviceDragController;
class PreviewSharing;
class PackageOps;
class SettingsStore;
class ThumbnailLoader;
class TransferBrowser;
class TransferCommands;
class TransferEngine;
class UploadCommands;
class WiFiPortalModel;
class TransferHistoryStore;
class TransferJournalStore;
class TransferQueueStore;

// The composition root: builds every long-lived service of the windowed application once, in a
// fixed order, hands each its collaborators, wires the callbacks between them and builds the
// run-time. Nothing starts by construction: discovery, the journal's queue and the sleep watch
// begin when the window starts the run-time (what starts and stops, in order: AppLifecycle).
//
// The launch configuration decides the settings store, where every store keeps its file, and
// whether the controller speaks USB or opens the switch simulator. Main thread.
class AppContainer : public QObject {
    Q_OBJECT

public:
    // The default folder the switch simulator serves when the configuration names none.
    static QString defaultSimulatorRoot();

    struct Options {
        // Empty: the launch's store (the standard one, or the configuration's suite).
        std::shared_ptr<SettingsStore> defaults;
        // Empty: one for the launch mode. A given controller keeps its connector and discovery
        // but gets the container's policy and callbacks.
        std::unique_ptr<DeviceSessionController> sessionController;
        // Replaces the body of the startup recovery.
        StartupRecovery::Operation recoveryOperation;
        // Empty: message boxes and Qt's file dialogs. Tests give presenters that never show one.
        std::optional<UserDialogs::Presenter> dialogs;
        std::optional<FileDialogs::Presenter> fileDialogs;
        LauncherProgress::Options launcherProgress;
        // Empty: systemd-logind on the system bus.
        std::unique_ptr<SystemSleep> systemSleep;
        // The run-time's waits (the sleep delay limit); empty: timers.
        AppRuntime::Pause runtimePause;
        // How a notice waits before it clears and the transfer engine's cancel watchdog before it
        // fires; empty: timers.
        AppModel::Pause pause;
        // Update checking; empty: the values compiled into this build.
        std::optional<UpdateModel::Options> updates;
        // What the run-time starts and stops (with the action every start calls last).
        AppLifecycle::Options lifecycle;
    };

    // The presenters the application shows: message boxes and Qt's file dialogs (window tests show
    // them too).
    static UserDialogs::Presenter messageBoxes();
    static FileDialogs::Presenter fileChoosers();

    explicit AppContainer(AppConfiguration configuration, Options options = {}, QObject* parent = nullptr);
    ~AppContainer() override;

    const AppConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<SettingsStore>& defaults() const { return defaults_; }
    DeviceSessionController& sessionController() const { return *sessionController_; }
    OperationAdmissionController& operationAdmission() const { return *operationAdmission_; }
    DeviceFileService& fileService() const { return *fileService_; }
    BrowserViewModel& browser() const { return *browser_; }
    TransferQueueStore& transferQueueStore() const { return *transferQueueStore_; }
    TransferHistoryStore& transferHistoryStore() const { return *transferHistoryStore_; }
    TransferJournalStore& transferJournalStore() const { return *transferJournalStore_; }
    BrowserPreferences& browserPreferences() const { return *browserPreferences_; }
    FavoriteStore& favoriteStore() const { return *favoriteStore_; }
    LocalFileIO& fileIO() const { return *fileIO_; }
    AppModel& model() const { return *model_; }
    ThumbnailLoader& thumbnails() const { return *thumbnails_; }
    BrowserCommands& browserCommands() const { return *browserCommands_; }
    UserDialogs& dialogs() const { return *dialogs_; }
    FileDialogs& fileDialogs() const { return *fileDialogs_; }
    TransferEngine& transferEngine() const { return *transferEngine_; }
    JournalRestoration& journalRestoration() const { return *journalRestoration_; }
    ItemExecutor& itemExecutor() const { return *itemExecutor_; }
    TransferCommands& transferCommands() const { return *transferCommands_; }
    UploadCommands& uploadCommands() const { return *uploadCommands_; }
    PackageOps& packageOps() const { return *packageOps_; }
    EngineTransferPanelModel& transferPanel() const { return *transferPanel_; }
    LauncherProgress& launcherProgress() const { return *launcherProgress_; }
    AgentAccessStore& agentAccessStore() const { return *agentAccessStore_; }
    AgentOperationStore& agentOperationStore() const { return *agentOperationStore_; }
    KestruneAgentService& agentService() const { return *agentService_; }
    AgentCommands& agentCommands() const { return *agentCommands_; }
    GameLibrary& gameLibrary() const { return *gameLibrary_; }
    DeviceSearch& deviceSearch() const { return *deviceSearch_; }
    PreviewController& preview() const { return *preview_; }
    DeviceDragController& deviceDrag() const { return *deviceDrag_; }
    // The copies handed to other programs from the preview; released when the run-time stops.
    PreviewSharing& previewSharing() const { return *previewSharing_; }
    WiFiPortalModel& wifiPortal() const { return *wifiPortal_; }
    BackupOps& backupOps() const { return *backupOps_; }
    UpdateModel& updates() const { return *updates_; }
    ManagedTranslationRegistryStore& translationRegistry() const { return *translations_.registry; }
    TranslationOps& translationOps() const { return *translations_.ops; }
    // Shows the translation package sheet; give its present() to the views that open the sheet.
    TranslationSheetPresenter& translationSheets() const { return *translations_.sheets; }
    // The agent service's command handler: the agent commands while the container exists, else
    // INTERNAL "Kestrune is unavailable.".
    static QCoro::Task<AgentIPCResponse> handleAgentRequest(QPointer<AppContainer> container,
                                                            AgentBridgeRequest request);
    AppLifecycle& lifecycle() const { return *lifecycle_; }
    AppRuntime& runtime() const { return *runtime_; }

private:
    void wireBrowser();
    void wireController();
    void followJournalRestoration();
    // The agent commands while they exist; for what is built before them.
    std::function<AgentCommands*()> agentCommandsGetter();

    const AppConfiguration configuration_;
    const StartupRecovery::Operation recoveryOperation_;
    std::shared_ptr<SettingsStore> defaults_;
    std::unique_ptr<DeviceSessionController> sessionController_;
    std::unique_ptr<OperationAdmissionController> operationAdmission_;
    std::shared_ptr<DeviceFileService> fileService_;
    std::unique_ptr<BrowserViewModel> browser_;
    std::unique_ptr<TransferQueueStore> transferQueueStore_;
    std::unique_ptr<TransferHistoryStore> transferHistoryStore_;
    std::unique_ptr<TransferJournalStore> transferJournalStore_;
    std::unique_ptr<BrowserPreferences> browserPreferences_;
    std::unique_ptr<FavoriteStore> favoriteStore_;
    std::unique_ptr<LocalFileIO> fileIO_;
    std::shared_ptr<AgentAccessStore> agentAccessStore_;
    std::unique_ptr<AppModel> model_;
    std::shared_ptr<AgentOperationStore> agentOperationStore_;
    std::unique_ptr<KestruneAgentService> agentService_;
    std::unique_ptr<ThumbnailLoader> thumbnails_;
    std::unique_ptr<BrowserCommands> browserCommands_;
    std::unique_ptr<UserDialogs> dialogs_;
    std::unique_ptr<FileDialogs> fileDialogs_;
    std::unique_ptr<TransferEngine> transferEngine_;
    std::unique_ptr<JournalRestoration> journalRestoration_;
    std::unique_ptr<ItemExecutor> itemExecutor_;
    std::unique_ptr<AgentCommands> agentCommands_;
    std::unique_ptr<GameLibrary> gameLibrary_;
    std::shared_ptr<DeviceSearchCatalogStore> searchCatalogStore_;
    std::unique_ptr<DeviceSearch> deviceSearch_;
    std::unique_ptr<WiFiPortalModel> wifiPortal_;
    std::unique_ptr<UpdateModel> updates_;
    TranslationFeature translations_;
    std::unique_ptr<TransferBrowser> transferBrowser_;
    std::unique_ptr<TransferCommands> transferCommands_;
    std::unique_ptr<UploadCommands> uploadCommands_;
    std::unique_ptr<PackageOps> packageOps_;
    std::unique_ptr<BackupOps> backupOps_;
    std::unique_ptr<EngineTransferPanelModel> transferPanel_;
    std::unique_ptr<LauncherProgress> launcherProgress_;
    std::unique_ptr<PreviewController> preview_;
    // Its copies go with it at the run-time stop.
    std::unique_ptr<DeviceDragController> deviceDrag_;
    std::unique_ptr<PreviewSharing> previewSharing_;
    std::unique_ptr<AppLifecycle> lifecycle_;
    std::unique_ptr<AppRuntime> runtime_;
};

} // namespace kestrune
