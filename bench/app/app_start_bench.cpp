// The whole start as the user sees it, in processor time of the whole process (every thread, the
// journal's writer included): the application container made as a launch makes it, its storage
// root holding the journal file; the main window made and shown (offscreen), whose appearance
// starts the run-time (discovery, the journal's queue restored, ...); the events pumped until the
// window has painted once; then the journal's writes finished. The tear-down is not timed.
//
// Two forms of each start:
//  - <journal>: in this process, after one untimed start, so what Qt keeps per process (fonts,
//    glyphs, the style's metrics) is warm alike for every journal: the start's own work.
//  - <journal>/NewProcess: a process of its own per start, as the user's: its processor time
//    from its beginning (loading, QApplication, fonts, style) to the window's first paint. The
//    Time column is that child's time; the CPU column is only this process waiting for it.
//
// Against an empty journal, the journals a save backup of 2,000 saves killed 16 times over
// leaves (transfer_commands/killed_backup_journals.h):
//  - Empty: no journal file.
//  - SixteenKilledBackups: what the first start after the sixteenth kill finds.
//  - SixteenKilledBackupsOnceRestored: the same after that start.
//  - SixteenKilledBackupsWholeBatch: as SixteenKilledBackups, the last backup's 2,000 saves all
//    journalled (a build that journalled a backup's whole batch at once).
//  - SixteenKilledBackupsAsSavesJournalled: 17,814 records, as a version that kept them left it.
//
// A staging launch (the external mode with a storage root) without its external effects (no agent
// socket, no update check), its settings in memory, dialogs that never show, and a controller
// that finds no device: nothing connects.
#include "app/app_container.h"
#include "app/kestrune_fonts.h"
#include "app/main_window_assembly.h"
#include "app/main_window_shell.h"
#include "app/shortcut_help_sheet.h"
#include "app/system_sleep.h"
#include "base/app_configuration.h"
#include "base/settings_store.h"
#include "bench_main.h"
#include "transfer_commands/killed_backup_journals.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_journal_store.h"
#include "ui/desktop_style.h"
#include "ui/view_environment.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/sidebar_view.h"

#include <QApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>

using namespace kestrune;

namespace {

using namespace kestrune::bench::killed_backups;

// No sleep notifications and no inhibitor: the system bus stays out of the measure.
class NoSleep final : public SystemSleep {
public:
    void subscribe() override {}
    void unsubscribe() override {}
    void takeInhibitor() override {}
    void releaseInhibitor() override {}
    bool holdsInhibitor() const override { return false; }
};

// Notes the window's first paint.
class FirstPaint final : public QObject {
public:
    bool painted = false;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// What main() sets once per process before the first window.
void prepareProcess() {
    static const bool prepared = [] {
        QApplication::setApplicationName(QStringLiteral("Kestrune"));
        QApplication::setDesktopFileName(QStringLiteral("dev.vardel.Kestrune"));
        QApplication::setQuitOnLastWindowClosed(false);
        KestruneFonts::registerFonts();
        QApplication::setStyle(makeDesktopStyle());
        return true;
    }();
    (void)prepared;
}

void pumpUntil(const std::function<bool()>& condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > 60'000)
            throw std::runtime_error("the window never painted");
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// One launch over the storage root, from the container to the window's first paint.
class Launch {
public:
    explicit Launch(const QString& storageRoot) {
        AppConfiguration::Environment environment;
        environment.insert(QStringLiteral("KESTRUNE_ENVIRONMENT"), QStringLiteral("staging"));
        environment.insert(QStringLiteral("KESTRUNE_STORAGE_ROOT"), storageRoot);
        const AppConfiguration configuration = AppConfiguration::current(environment, false);

        AppContainer::Options options;
        options.defaults = SettingsStore::inMemory();
        // No connector and no discovery: no device is ever found.
        options.sessionController = std::make_unique<DeviceSessionController>();
        options.dialogs = UserDialogs::Presenter{};
        options.fileDialogs = FileDialogs::Presenter{};
        options.launcherProgress.send = [](const QDBusMessage&) {};
        options.systemSleep = std::make_unique<NoSleep>();
        UpdateModel::Options updates;
        updates.manifestLocation = QStringLiteral("https://127.0.0.1:9/latest.json");
        options.updates = std::move(updates);
        options.lifecycle.temporaryRoot = storageRoot + QStringLiteral("/temporary");
        options.lifecycle.allowExternalEffects = false;
        container = std::make_unique<AppContainer>(configuration, std::move(options));

        environment_ = std::make_unique<ViewEnvironment>();
        environment_->applyToApplication();
        AppContainer& app = *container;
        window = std::make_unique<MainWindowShell>(
            environment_.get(), [&app] { return new MainRootView(MainWindowAssembly::context(app)); });
        assembly = std::make_unique<MainWindowAssembly>(app, *window);
        QObject::connect(window.get(), &MainWindowShell::contentAppeared, &app.runtime(), &AppRuntime::start);
        window->installEventFilter(&firstPaint_);
        window->show();
        pumpUntil([this] {
            return firstPaint_.painted && window->windowHandle() && window->windowHandle()->isExposed();
        });
        container->transferJournalStore().flush();
    }

    ~Launch() {
        window->removeEventFilter(&firstPaint_);
        QCoro::waitFor(container->runtime().stop());
        QCoro::waitFor(container->sessionController().stop());
        assembly.reset();
        window.reset();
        container.reset();
        environment_.reset();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    std::unique_ptr<AppContainer> container;
    std::unique_ptr<MainWindowShell> window;
    std::unique_ptr<MainWindowAssembly> assembly;

private:
    FirstPaint firstPaint_;
    std::unique_ptr<ViewEnvironment> environment_;
};

// Settings as on a first launch, in memory: the user's own are never read or changed.
void useFirstLaunchSettings() {
    auto interface = SettingsStore::inMemory();
    interface->setValue(QStringLiteral("language"), QStringLiteral("en"));
    setInterfaceSettingsStore(interface);
}

// A fresh storage root holding the journal.
struct StorageRoot {
    explicit StorageRoot(const QByteArray& journal) {
        writeJournal(dir.filePath(QStringLiteral("transfer-journal.json")), journal);
    }

    QTemporaryDir dir;
};

double processCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// In this process, after one untimed start.
void startInThisProcess(benchmark::State& state, const QByteArray& journal) {
    prepareProcess();
    {
        StorageRoot warmUp(journal);
        useFirstLaunchSettings();
        Launch launch(warmUp.dir.path());
    }
    qsizetype restored = 0;
    qsizetype kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_unique<StorageRoot>(journal);
        useFirstLaunchSettings();
        state.ResumeTiming();

        auto launch = std::make_unique<Launch>(root->dir.path());

        state.PauseTiming();
        restored = launch->container->transferEngine().transferQueue().size();
        kept = launch->container->transferJournalStore().records().size();
        launch.reset();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["journal_bytes"] = double(journal.size());
    state.counters["queue_items"] = double(restored);
    state.counters["records_after"] = double(kept);
}

constexpr char launchOnceArgument[] = "--launch-once";

// A process of its own per start, as the user's: what the child reports of its processor time
// from its beginning to the window's first paint.
void startInNewProcess(benchmark::State& state, const QByteArray& journal) {
    for (auto _ : state) {
        StorageRoot root(journal);
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QString::fromLatin1(launchOnceArgument), root.dir.path()});
        child.start();
        if (!child.waitForFinished(300'000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            throw std::runtime_error("the launch failed: " + child.readAllStandardError().toStdString());
        bool isNumber = false;
        const double seconds =
            QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble(&isNumber);
        if (!isNumber)
            throw std::runtime_error("the launch reported no time");
        state.SetIterationTime(seconds);
    }
    state.counters["journal_bytes"] = double(journal.size());
}

// The child of startInNewProcess: one launch over the storage root; its processor time on stdout.
int launchOnce(int argc, char** argv, const QString& storageRoot) {
    QApplication application(argc, argv);
    prepareProcess();
    useFirstLaunchSettings();
    Launch launch(storageRoot);
    std::printf("%.6f\n", processCPUSeconds());
    std::fflush(stdout);
    return 0;
}

struct Journal {
    const char* name;
    QByteArray (*make)();
    int iterations;
};

const Journal journals[] = {
    {"Empty", [] { return QByteArray(); }, 8},
    {"SixteenKilledBackups", [] { return sixteenKilledBackups(); }, 8},
    {"SixteenKilledBackupsOnceRestored", [] { return restoredOnce(sixteenKilledBackups()); }, 8},
    {"SixteenKilledBackupsWholeBatch", [] { return sixteenKilledBackups(Running::wholeBatch); }, 8},
    {"SixteenKilledBackupsAsSavesJournalled", sixteenKilledBackupsAsSavesJournalled, 3},
};

// Each journal is built once, when a benchmark first needs it.
const QByteArray& journalOf(const Journal& journal) {
    static std::map<const Journal*, QByteArray> built;
    auto found = built.find(&journal);
    if (found == built.end())
        found = built.emplace(&journal, journal.make()).first;
    return found->second;
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise (QT_QPA_PLATFORM=xcb under an X server shows the cost of a
    // real display: its fonts, its connection).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], launchOnceArgument) == 0)
        return launchOnce(argc, argv, QString::fromLocal8Bit(argv[2]));
    for (const Journal& journal : journals) {
        benchmark::RegisterBenchmark(
            journal.name,
            [&journal](benchmark::State& state) { startInThisProcess(state, journalOf(journal)); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->Iterations(journal.iterations);
    }
    for (const Journal& journal : journals) {
        benchmark::RegisterBenchmark(
            (std::string(journal.name) + "/NewProcess").c_str(),
            [&journal](benchmark::State& state) { startInNewProcess(state, journalOf(journal)); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(journal.iterations);
    }
    return kestrune::bench::runBenchmarks<QApplication>(argc, argv);
}
