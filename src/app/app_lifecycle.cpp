#include "app/app_lifecycle.h"

#include "agent/agent_access_page_rules.h"
#include "agent/kestrune_agent_service.h"
#include "app/demo_mode.h"
#include "app/update_wiring.h"
#include "base/feature_temporary_directory.h"
#include "base/kestrune_log.h"
#include "browser/browser_commands.h"
#include "browser/browser_view_model.h"
#include "browser/thumbnail_loader.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "library/game_library.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_commands/transfer_commands.h"
#include "updates/update_model.h"

#include <QtConcurrent/QtConcurrentRun>

namespace kestrune {

namespace {

QString orUnknown(const QString& value) {
    return value.isEmpty() ? QStringLiteral("unknown") : value;
}

} // namespace

BuildInfo BuildInfo::current() {
    return {QStringLiteral(KESTRUNE_BUILD_VERSION), QStringLiteral(KESTRUNE_BUILD_NUMBER),
            QStringLiteral(KESTRUNE_BUILD_COMMIT)};
}

AppLifecycle::AppLifecycle(Services services, Options options)
    : services_(std::move(services))
    , options_(std::move(options)) {
    if (options_.temporaryRoot.isEmpty())
        options_.temporaryRoot = TransferCommands::defaultTemporaryRoot();
    if (!options_.runDetached)
        options_.runDetached = [](std::function<void()> work) { (void)QtConcurrent::run(std::move(work)); };
    if (!options_.clock)
        options_.clock = [] { return QDateTime::currentDateTimeUtc(); };
}

QString AppLifecycle::startLine(const BuildInfo& build, const QString& systemSummary) {
    return QStringLiteral("app.start version=") + orUnknown(build.version) + QStringLiteral(" build=") +
           orUnknown(build.build) + QStringLiteral(" commit=") + orUnknown(build.commit) + QLatin1Char(' ') +
           systemSummary;
}

void AppLifecycle::start() {
    const AppConfiguration& configuration = services_.configuration;
    if (configuration.isDiscovery())
        services_.controller.startDiscovery();
    // Before this run makes anything there: what is older than its mark and than every other
    // live run's was left by a run that ended.
    if (!temporaryClaim_)
        temporaryClaim_ = std::make_shared<TemporaryRootClaim>(options_.temporaryRoot);
    // Staged copies and temporary folders of earlier runs, in every mode (they all share the
    // root); the start does not wait for the disk.
    options_.runDetached([root = options_.temporaryRoot, now = options_.clock(), claim = temporaryClaim_] {
        TransferCommands::removeStaleStagedFolders(root, now);
        removeStaleFeatureTemporaryDirectories(root, now, claim.get());
    });
    services_.browserCommands.loadFavorites();
    KestruneLog::info(startLine(options_.build, KestruneLog::systemSummary()));
    if (services_.agentService && launchServesAgents(configuration) && options_.allowExternalEffects) {
        try {
            services_.agentService->start();
        } catch (const std::exception& error) {
            KestruneLog::error(error, QStringLiteral("agent-v1.start.failed"));
        }
    }
    services_.journalRestoration.restoreQueue();
    if (services_.model.isDemoMode()) {
        demoLibrary_ =
            loadDemo(services_.model, services_.controller, services_.browser, options_.environment);
        if (demoLibrary_ && services_.gameLibrary)
            services_.gameLibrary->loadDemo(*demoLibrary_);
    }
    if (services_.updates)
        scheduleStartupUpdateCheck(*services_.updates, configuration, options_.allowExternalEffects);
    if (options_.externalAction)
        options_.externalAction();
}

QCoro::Task<void> AppLifecycle::stop() {
    // The services outlive the stop: the container that owns them and the run-time waits for it.
    // Still, nothing below reads them except through these guards once the stop has suspended.
    QPointer<AppModel> model(&services_.model);
    QPointer<DeviceSessionController> controller(&services_.controller);
    QPointer<BrowserViewModel> browser(&services_.browser);
    QPointer<ThumbnailLoader> thumbnails(&services_.thumbnails);
    QPointer<GameLibrary> gameLibrary(services_.gameLibrary);
    // Before the session closes: its loss would answer them as merely cancelled.
    if (services_.stopAgentRequests)
        services_.stopAgentRequests();
    // Before the session closes too: its loss would tell the transfers the connection was lost.
    services_.model.handleApplicationWillQuit();
    QPointer<UpdateModel> updates(services_.updates);
    if (controller) {
        auto stopping = controller->stop();
        co_await std::move(stopping);
    }
    // From here on nothing suspends, so no other main-thread work runs between the cancellations
    // and the final disconnect.
    if (browser)
        browser->invalidate();
    if (model) {
        model->cancelOperationTask();
        model->cancelNoticeTask();
    }
    if (updates)
        updates->cancelUpdateCheck();
    // Answers the agents still waiting; never waits for this thread.
    if (services_.agentService)
        services_.agentService->stop();
    if (services_.stopWiFiPortal)
        services_.stopWiFiPortal();
    if (thumbnails)
        thumbnails->cancelAll();
    if (gameLibrary)
        gameLibrary->cancelIconTasks();
    if (services_.releaseSharedCopies)
        services_.releaseSharedCopies();
    if (controller)
        controller->disconnect(false);
    KestruneLog::flush();
}

QCoro::Task<void> AppLifecycle::sleep() {
    QPointer<DeviceSessionController> controller(&services_.controller);
    services_.model.handleSystemWillSleep();
    // The sleep waits until the dropped session's close has run.
    if (controller) {
        auto settling = controller->settled();
        co_await std::move(settling);
    }
}

void AppLifecycle::wake() {
    if (services_.configuration.isExternal())
        services_.controller.startDiscovery();
}

AppRuntime::Actions AppLifecycle::actions() {
    return {
        [this] { start(); },
        [this] { return stop(); },
        [this] { return sleep(); },
        [this] { wake(); },
    };
}

} // namespace kestrune
