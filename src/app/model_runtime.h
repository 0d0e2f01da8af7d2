#pragma once

#include "connection/demo_data.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace kestrune {

class AppModel;
class BrowserCommands;
class BrowserViewModel;
class DeviceSessionController;
class JournalRestoration;
class ThumbnailLoader;

// What the build says about itself; an empty value is written as "unknown".
struct BuildInfo {
    QString version;
    QString build;
    QString commit;

    // The values compiled into this program.
    static BuildInfo current();
};

// The model's side of the run-time: what starts once after the window appeared, and what stops
// once before the process ends. Main thread.
class ModelRuntime {
public:
    struct Services {
        AppModel& model;
        DeviceSessionController& controller;
        BrowserViewModel& browser;
        BrowserCommands& browserCommands;
        ThumbnailLoader& thumbnails;
        JournalRestoration& journalRestoration;
    };
    struct Options {
        // Where staged copies live; empty: the application's temporary folder.
        QString temporaryRoot;
        // Runs blocking work off the main thread without waiting; empty: the shared thread pool.
        std::function<void(std::function<void()>)> runDetached;
        // Empty: the current time.
        std::function<QDateTime()> clock;
        BuildInfo build = BuildInfo::current();
        // What the demo data reads of the environment.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    };

    ModelRuntime(Services services, Options options);

    // Clean-up of stale staged copies (production and staging), favourites, the start-up log line,
    // the journal's queue, then the demo data. Discovery is the run-time's own first step.
    void startRuntime();
    // Stops the controller, forgets the browser and the running work, closes the session.
    QCoro::Task<void> stopRuntime();

    // "app.start version=<v> build=<b> commit=<c> <system summary>".
    static QString startLine(const BuildInfo& build, const QString& systemSummary);

    // The built-in console's games once the demo has started; empty otherwise.
    const std::optional<DemoGameLibrary>& demoLibrary() const { return demoLibrary_; }

private:
    Services services_;
    Options options_;
    std::optional<DemoGameLibrary> demoLibrary_;
};

} // namespace kestrune
