// What the game library costs the screen. Cards: a 5,000-game snapshot shown without game folders,
// every card asking for its entry; the order is made once per snapshot, against sorting the
// snapshot for each card. Icons: 200 companion icons of 1024 by 1024 pixels read over the unpaced
// switch simulator and decoded to 512 pixels, reporting the time per icon and the main thread's
// own CPU time per icon (decoding belongs on the workers).
#include "base/settings_store.h"
#include "bench_main.h"
#include "bench_support.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_connectors.h"
#include "connection/device_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "connection/run_on_device.h"
#include "library/game_library.h"
#include "library/installed_game_library.h"
#include "session/mtp_device_session.h"
#include "transfers/transfer_journal_store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <stdexcept>
#include <time.h>

using namespace kestrune;

namespace {

// Generates a repeatable snapshot of games and uses it two ways. The two card benchmarks work on
// the snapshot alone, in memory, and differ in whether the cards share one prepared order. The
// icon benchmark lays the snapshot and its pictures out as files, connects a full set of
// controller, model, browser and library to them, and requests all images at once while runUntil
// turns the main thread's event loop. Each icon iteration needs a fresh Console::load before its
// requests.
GameLibrarySnapshot snapshotOf(int count) {
    QRandomGenerator random(7);
    const QStringList words{"Legend", "Kart", "Party", "Quest", "Odyssey", "Arena", "Chronicles", "Tactics"};
    GameLibrarySnapshot snapshot;
    for (int index = 0; index < count; ++index) {
        GameLibraryEntry entry;
        // Sixteen hex digits padded with zeros, 0x2000 apart: index 1 gives 0100000000002000. The
        // id is what tells games apart, as names can repeat.
        entry.titleId = QStringLiteral("%1").arg(0x0100000000000000ull + quint64(index) * 0x2000, 16, 16,
                                                 QLatin1Char('0'));
        // Two picks from eight words and a number from 0 to 19 make 1,280 possible names, so a
        // snapshot of 5,000 games must hold duplicates.
        entry.name = QStringLiteral("%1 %2 %3")
                         .arg(words[random.bounded(words.size())], words[random.bounded(words.size())])
                         .arg(random.bounded(20));
        entry.lastPlayedAt = 1'700'000'000 + random.bounded(10'000'000);
        snapshot.games.append(entry);
    }
    return snapshot;
}

void DeriveEveryCardsEntryWithTheOrderMadeOnce(benchmark::State& state) {
    const GameLibrarySnapshot snapshot = snapshotOf(int(state.range(0)));
    for (auto _ : state) {
        // Built inside the timed loop, so each pass pays for making the order once and then for
        // the lookups.
        const SyntheticGameOrder order(snapshot);
        int found = 0;
        for (const MTPObject& card : InstalledGameLibrary::games({}, &order))
            found += order.entry(card, true).has_value();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void DeriveEveryCardsEntrySortingForEachCard(benchmark::State& state) {
    const std::optional<GameLibrarySnapshot> snapshot = snapshotOf(int(state.range(0)));
    for (auto _ : state) {
        int found = 0;
        for (const MTPObject& card : InstalledGameLibrary::games({}, snapshot))
            found += InstalledGameLibrary::snapshotEntry(card, snapshot, true).has_value();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Tests the condition between rounds of event handling and throws after 120 seconds, so a flow
// that never ends fails the run instead of hanging it.
void runUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 120000)
            throw std::runtime_error("the flow did not end");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
}

// The clock belongs to the calling thread, so this must be called on the main thread; time asleep
// or spent on workers is not counted.
double mainThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A connected console whose companion folder holds a snapshot and the icons of its games.
struct Console {
    static constexpr int icons = 200;

    QTemporaryDir root;
    QTemporaryDir stores;
    // Later members are built on earlier ones, partly by reference or raw pointer, and are
    // destroyed in reverse. Keep this order, or an object could outlive what it refers to.
    std::unique_ptr<DeviceSessionController> controller;
    std::shared_ptr<DeviceFileService> files;
    std::unique_ptr<BrowserViewModel> browser;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferJournalStore> journal;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<GameLibrary> library;
    QList<GameLibraryEntry> entries;

    Console() {
        const GameLibrarySnapshot snapshot = snapshotOf(icons);
        entries = snapshot.games;
        const QString companion = root.filePath(QStringLiteral("switch/Kestrune"));
        QDir().mkpath(companion + QStringLiteral("/icons"));
        write(companion + QStringLiteral("/library.json"), snapshot.encode());
        QRandomGenerator random(11);
        for (const GameLibraryEntry& entry : entries) {
            // Noise, so that neither the file nor the decode is trivially small.
            QImage image(1024, 1024, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
                // Red is a ramp, green six random bits and blue the row: x = 100, y = 10 gives red
                // 310 & 0xFF = 54 and blue 10. Alpha is held at 0xFF.
                for (int x = 0; x < image.width(); ++x)
                    line[x] = 0xFF000000u | ((x * 3 + y) & 0xFF) << 16 | (random.generate() & 0x3F) << 8 |
                              (y & 0xFF);
            }
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPG", 85);
            write(companion + QStringLiteral("/icons/") + entry.titleId + QStringLiteral(".jpg"), bytes);
        }

        DeviceSessionController::Options options;
        const QString path = root.path();
        options.connector = [path](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            return open(path, token);
        };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        files = std::make_shared<DeviceFileService>(*controller);
        browser = std::make_unique<BrowserViewModel>(*files);
        admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        journal =
            std::make_unique<TransferJournalStore>(StoreLocation(stores.filePath(QStringLiteral("j.json"))));
        AppConfiguration configuration;
        configuration.mode = AppConfiguration::Mode::test;
        model = std::make_unique<AppModel>(
            AppModel::Services{configuration, SettingsStore::inMemory(), *journal, *controller, *admission});
        // The model is wired to the controller and the browser before connect is called, so the
        // session's phase changes find everything in place.
        model->followSessionController();
        model->setBrowser(browser.get(), browser.get());
        library =
            std::make_unique<GameLibrary>(GameLibrary::Services{*model, *controller, *browser},
                                          GameLibrary::Options{[](KestruneLog::Level, const QString&) {}});
        controller->connect(simulatorDeviceDescriptor(), false);
        runUntil([this] { return controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; });
    }

    ~Console() {
        // The library goes first, while the model, controller and browser it was given still
        // exist. The loop is then turned until the controller has stopped, before the remaining
        // members are destroyed.
        library.reset();
        bool done = false;
        auto stopping = [](DeviceSessionController* controller, bool* done) -> QCoro::Task<void> {
            co_await controller->stop();
            *done = true;
        }(controller.get(), &done);
        runUntil([&] { return done; });
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        // A short write counts as failure too. The parent folder must already exist, since opening
        // a file does not create it.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot lay out the console");
    }

    static QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(QString path, std::stop_token token) {
        auto opening = runOnDevice([path, token]() -> std::shared_ptr<DeviceSessionBoundary> {
            return MTPDeviceSession::open(bench::unpacedSimulator(path), QStringLiteral("Nintendo Switch"),
                                          token, {});
        });
        co_return co_await std::move(opening);
    }

    // A fresh load: the cache and the icon objects start over.
    void load() {
        bool done = false;
        auto loading = [](GameLibrary* library, bool* done) -> QCoro::Task<void> {
            co_await library->loadGameLibrarySnapshotIfAvailable();
            *done = true;
        }(library.get(), &done);
        runUntil([&] { return done; });
        // Checked after each load, so that the benchmark does not go on with a different number of
        // icons than it divides by.
        if (library->gameLibraryIconObjects().size() != icons)
            throw std::runtime_error("the icons were not found");
    }
};

// The entry is taken by value and so lives in the coroutine frame. *done goes up last, after the
// picture has been counted, and also for an icon that came back empty. The counters are plain
// ints, which relies on the requests resuming on the thread that polls them.
QCoro::Task<void> request(GameLibrary* library, GameLibraryEntry entry, int* pictures, int* done) {
    const std::optional<QImage> image = co_await library->gameLibraryIconImage(std::move(entry));
    *pictures += image.has_value();
    ++*done;
}

// Each iteration reloads the library untimed, starts 200 requests and turns the loop until all
// have reported. Without the reload, images cached by the previous iteration could be served
// without decoding.
void DecodeTwoHundredIcons(benchmark::State& state) {
    Console console;
    double mainThreadSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        console.load();
        state.ResumeTiming();
        const double cpuBefore = mainThreadCpuSeconds();
        int pictures = 0;
        int done = 0;
        // Every card asks at once, as a screen full of them does.
        std::vector<QCoro::Task<void>> requests;
        for (const GameLibraryEntry& entry : console.entries)
            requests.push_back(request(console.library.get(), entry, &pictures, &done));
        runUntil([&] { return done == Console::icons; });
        mainThreadSeconds += mainThreadCpuSeconds() - cpuBefore;
        if (pictures != Console::icons)
            state.SkipWithError("an icon did not decode");
    }
    // Three iterations of 200 icons make 600, so 1.5 s of main thread time is reported as 2.5 ms
    // per icon.
    const double perIcon = 1.0 / double(Console::icons * state.iterations());
    // kIsRate divides the icon count by the measured time and kInvert turns the rate over: 600
    // icons in 12 s are 50 per second, shown as 0.02 s per icon.
    state.counters["per_icon"] =
        benchmark::Counter(double(state.iterations() * Console::icons),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["main_thread_ms_per_icon"] = benchmark::Counter(mainThreadSeconds * 1000 * perIcon);
    state.SetItemsProcessed(state.iterations() * Console::icons);
}

} // namespace

BENCHMARK(DeriveEveryCardsEntryWithTheOrderMadeOnce)->Arg(5000)->Unit(benchmark::kMillisecond);
// Sorting per card grows with the square of the library; 500 games show the trend in seconds.
BENCHMARK(DeriveEveryCardsEntrySortingForEachCard)->Arg(500)->Unit(benchmark::kMillisecond);
// The per_icon rate is taken from the clock chosen here. Real time includes the waits for work
// done off the main thread, which its CPU time would leave out.
BENCHMARK(DecodeTwoHundredIcons)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
