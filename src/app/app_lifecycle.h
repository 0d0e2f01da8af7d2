#pragma once

#include "app/app_runtime.h"
#include "base/app_configuration.h"
#include "connection/demo_data.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune {

class AppModel;
class BrowserCommands;
class BrowserViewModel;
class DeviceSessionController;
class GameLibrary;
class JournalRestoration;
class KestruneAgentService;
class TemporaryRootClaim;
class ThumbnailLoader;
class UpdateModel;

// What the build says about itself; an empty value is written as "unknown".
struct BuildInfo {
    QString version;
    QString build;
    QString commit;

    // The values compiled into this program.
    static BuildInfo current();
};

// What the application's background activity is, in the order it starts and stops: the one place
// to read for "what runs once the window appeared, and what ends before the process does".
//
// AppRuntime decides when (at most one start and one stop, the system's sleep); it calls these
// four through actions(), so the window's start, sleep and wake, and every way of quitting
// (QuitCoordinator stops the run-time) come through here. Main thread.
class AppLifecycle {
public:
    struct Services {
        AppConfiguration configuration;
        AppModel& model;
        DeviceSessionController& controller;
        BrowserViewModel& browser;
        BrowserCommands& browserCommands;
        ThumbnailLoader& thumbnails;
        JournalRestoration& journalRestoration;
        // The agent bridge; none: no bridge to start or stop.
        KestruneAgentService* agentService = nullptr;
        // Holds the demo's built-in library; its icon reads end with the run-time.
        GameLibrary* gameLibrary = nullptr;
        // Stops a running Wi-Fi portal, which stays held and shows as stopped; none: no portal.
        std::function<void()> stopWiFiPortal = {};
        // Answers the agent requests waiting for the user before anything else stops.
        std::function<void()> stopAgentRequests;
        // Update checking; none: no start-up check to run or cancel.
        UpdateModel* updates = nullptr;
        // Releases the copies the preview handed to other programs; none: nothing to release.
        std::function<void()> releaseSharedCopies = {};
    };
    struct Options {
        // Where staged copies live; empty: the transfer commands' default.
        QString temporaryRoot;
        // Runs blocking work off the main thread without waiting; empty: the shared thread pool.
        std::function<void(std::function<void()>)> runDetached;
        // Empty: the current time.
        std::function<QDateTime()> clock;
        BuildInfo build = BuildInfo::current();
        // What the demo data reads of the environment.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Called last by every start.
        std::function<void()> externalAction;
        // False keeps a production or staging start from listening on the agent socket.
        bool allowExternalEffects = true;
    };

    AppLifecycle(Services services, Options options);

    // 1. discovery (the discovery modes), 2. this run's mark in the temporary root and, in the
    // background, the clean-up of what earlier runs left there (every mode), 3. favourites, 4. the start-up
    // log line, 5. the agent bridge (production and staging, when external effects are allowed; a failure is
    // logged and the application runs without it), 6. the journal's queue, 7. the demo data (demo mode, also
    // into the game library), 8. the start-up update check, queued (production and staging, when
    // external effects are allowed), 9. the external action.
    void start();
    // The reverse: 1. discovery ends and the session closes (awaited), then without suspending
    // 2. the browser forgets its listing, 3. the model's operation and notice tasks and a running
    // update check are cancelled,
    // 4. the agent bridge (every mode: its journal is closed even if it never listened),
    // 5. thumbnails and game icons, and the preview's shared copies are deleted (a paste or a mail
    // program may read them until now), 6. the connection picture drops to disconnected, 7. the log is
    // flushed.
    // The favourites, the journal and the demo data need no stop: they live in their stores.
    QCoro::Task<void> stop();
    // Before the system sleeps: transfers are interrupted (their journal records are written as
    // they change) and the session is dropped; returns once its close has run.
    QCoro::Task<void> sleep();
    // After waking: discovery again in production and staging; the other modes change nothing.
    void wake();

    // The four above, for the run-time.
    AppRuntime::Actions actions();

    // "app.start version=<v> build=<b> commit=<c> <system summary>".
    static QString startLine(const BuildInfo& build, const QString& systemSummary);

    // The built-in console's games once the demo has started; empty otherwise.
    const std::optional<DemoGameLibrary>& demoLibrary() const { return demoLibrary_; }

private:
    Services services_;
    Options options_;
    std::optional<DemoGameLibrary> demoLibrary_;
    // Taken at the first start and kept until the object goes: the run's folders are safe from
    // the sweeps of other runs while it lives.
    std::shared_ptr<TemporaryRootClaim> temporaryClaim_;
};

} // namespace kestrune
