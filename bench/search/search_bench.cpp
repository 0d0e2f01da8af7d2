// What a device search costs over the unpaced simulator with 100,000 objects on two storages (SD
// Card and Saves, 500 folders of 99 files each), next to `find | grep` over the same folders in the
// same run:
// - the live search that walks DBI's folders, with and without property lists, as a first walk (the
//   session keeps nothing yet) and as a walk after one (what the session keeps is not read again):
//   time, device commands and commands per object;
// - the repeated query within the reuse window, answered from the catalogue the store keeps in
//   memory, and the same answer from a store that has to read and decode the file first;
// - the main thread's time to step the revision and clear the store (what closing the sheet and a
//   lost connection do) while a worker reads the catalogue file;
// - the longest stall of the main thread while a whole search runs through the search feature and
//   its catalogue is saved.
#include "bench_main.h"
#include "bench_support.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_connectors.h"
#include "connection/device_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "connection/run_on_device.h"
#include "search/device_search.h"
#include "search/device_search_catalog_store.h"
#include "session/device_search_index.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"
#include "transfers/transfer_journal_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace kestrune;

namespace {

constexpr int foldersPerStorage = 500;
// A smaller console whose folders the session keeps whole between two walks.
constexpr int keptFoldersPerStorage = 100;
constexpr int filesPerFolder = 99;
constexpr qsizetype objectCount(int folders) {
    return 2 * folders * (filesPerFolder + 1);
}
// One file per storage holds it.
const QString query = QStringLiteral("needle");

// The console's two storages filled once for every benchmark.
struct Console {
    QTemporaryDir root;

    explicit Console(int folders) {
        const QStringList storages{root.path(), root.filePath(QStringLiteral(".KestruneSimulator/Saves"))};
        for (const QString& storage : storages) {
            for (int folder = 0; folder < folders; ++folder) {
                const QString path =
                    storage + QStringLiteral("/Folder %1").arg(folder, 3, 10, QLatin1Char('0'));
                if (!QDir().mkpath(path))
                    throw std::runtime_error("cannot create a folder");
                for (int file = 0; file < filesPerFolder; ++file) {
                    const QString name = folder == 7 && file == 7 ? query + QStringLiteral(".nsp")
                                                                  : QStringLiteral("file %1.bin").arg(file);
                    QFile item(path + QLatin1Char('/') + name);
                    if (!item.open(QIODevice::WriteOnly))
                        throw std::runtime_error("cannot create a file");
                }
            }
        }
    }
};

Console& console(int folders = foldersPerStorage) {
    if (folders == keptFoldersPerStorage) {
        static Console small(keptFoldersPerStorage);
        return small;
    }
    static Console shared(foldersPerStorage);
    return shared;
}

QList<MTPStorage> searchedStorages(const MTPDeviceSession& session) {
    QList<MTPStorage> storages;
    for (const MTPStorage& storage : session.storages())
        if (storage.description == QStringLiteral("SD Card") ||
            storage.description == QStringLiteral("Saves"))
            storages.append(storage);
    return storages;
}

// The reference: every path of both storages listed and filtered by name.
void FindGrep(benchmark::State& state) {
    const QString root = console().root.path();
    qsizetype hits = 0;
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("find \"$0\" | grep -i -- \"$1\""), root, query});
        process.waitForFinished(-1);
        hits = process.readAllStandardOutput().count('\n');
    }
    if (hits != 2)
        state.SkipWithError("find | grep missed the files");
}
BENCHMARK(FindGrep)->Unit(benchmark::kMillisecond);

void LiveSearch(benchmark::State& state) {
    const bool propertyLists = state.range(0) != 0;
    const bool afterAWalk = state.range(1) != 0;
    const int folders = int(state.range(2));
    auto counting = std::make_shared<testing::CountingMTPTransport>(
        bench::unpacedSimulator(console(folders).root.path(), propertyLists));
    const std::shared_ptr<MTPDeviceSession> session =
        MTPDeviceSession::open(counting, QStringLiteral("Nintendo Switch"), {});
    const QList<MTPStorage> storages = searchedStorages(*session);
    DeviceSearchIndexes indexes;
    const auto walk = [&] {
        indexes.drop(session->channel());
        return deviceSearch::search(session->channel(), session->facts(), indexes, query, storages,
                                    DeviceSearchScope::all, {});
    };
    quint64 commands = 0;
    qsizetype entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session->channel().keptListings().clear();
        if (afterAWalk)
            walk();
        counting->reset();
        state.ResumeTiming();
        const DeviceSearchScan scan = walk();
        commands = counting->commands();
        entries = scan.catalogEntries.size();
        // The console's own folders come on top of the bench's objects.
        if (scan.results.size() != 2 || entries < objectCount(folders))
            state.SkipWithError("the search missed objects");
    }
    state.counters["commands"] = double(commands);
    state.counters["commandsPerObject"] = entries > 0 ? double(commands) / double(entries) : 0;
    state.counters["entries"] = double(entries);
    state.counters["keptFolders"] = double(session->channel().keptListings().folderCount());
    state.counters["dbi"] = session->profile() == MTPDeviceProfile::dbi ? 1 : 0;
    session->close();
}
BENCHMARK(LiveSearch)
    ->ArgNames({"propertyLists", "afterAWalk", "foldersPerStorage"})
    ->ArgsProduct({{0, 1}, {0, 1}, {foldersPerStorage, keptFoldersPerStorage}})
    ->Unit(benchmark::kMillisecond);

// A catalogue of every object of the console, as a live search of this session stores it.
struct StoredCatalogue {
    QTemporaryDir data;
    DeviceSearchCatalog catalog;
    QList<MTPStorage> storages;
    MTPDeviceProfile profile;
    QString sessionID;
    quint64 generation = 0;

    StoredCatalogue() {
        const std::shared_ptr<MTPDeviceSession> session = MTPDeviceSession::open(
            bench::unpacedSimulator(console().root.path(), true), QStringLiteral("Nintendo Switch"), {});
        storages = searchedStorages(*session);
        profile = session->profile();
        sessionID = session->catalogSessionID();
        DeviceSearchIndexes indexes;
        generation = indexes.drop(session->channel());
        catalog.profile = rawValue(profile.value());
        catalog.scope = rawValue(DeviceSearchScope::all);
        catalog.entries = deviceSearch::search(session->channel(), session->facts(), indexes, query, storages,
                                               DeviceSearchScope::all, {})
                              .catalogEntries;
        catalog.sessionID = sessionID;
        catalog.mutationRevision = generation;
        catalog.storageIdentities = DeviceSearchCatalog::identities(storages);
        session->close();
    }

    // Stamps the catalogue now and writes it again. The reuse rule takes a catalogue for a few
    // minutes only, and the later repetitions of a long run come well after the first.
    void refresh() {
        catalog.updatedAt = QDateTime::currentDateTimeUtc();
        DeviceSearchCatalogStore store{location()};
        store.save(catalog, store.advanceRevision());
    }
    StoreLocation location() const {
        return StoreLocation(data.filePath(QStringLiteral("search-catalog.json")));
    }

    // What the search does with a read catalogue: the reuse rule, then the query.
    bool answers(const std::optional<DeviceSearchCatalog>& read) const {
        return read &&
               read->matches(profile, DeviceSearchScope::all, storages, sessionID, generation,
                             QDateTime::currentDateTimeUtc()) &&
               read->results(query, storages).size() == 2;
    }
};

// The catalogue, walked once for the whole run and fresh for each benchmark run that asks for it:
// every repetition gets one younger than the reuse window.
StoredCatalogue& storedCatalogue() {
    static StoredCatalogue shared;
    shared.refresh();
    return shared;
}

// The repeated query: the store kept the catalogue when it saved it.
void RepeatQuery(benchmark::State& state) {
    StoredCatalogue& stored = storedCatalogue();
    DeviceSearchCatalogStore store{stored.location()};
    const quint64 revision = store.advanceRevision();
    store.save(stored.catalog, revision);
    for (auto _ : state)
        if (!stored.answers(store.read(revision)))
            state.SkipWithError("the catalogue does not answer");
    state.counters["entries"] = double(stored.catalog.entries.size());
    state.counters["fileBytes"] = double(QFileInfo(store.filePath()).size());
}
BENCHMARK(RepeatQuery)->Unit(benchmark::kMillisecond);

// The same answer when the store holds nothing yet: the whole file is read and decoded.
void RepeatQueryFromTheFile(benchmark::State& state) {
    StoredCatalogue& stored = storedCatalogue();
    for (auto _ : state) {
        DeviceSearchCatalogStore store{stored.location()};
        if (!stored.answers(store.read(store.advanceRevision())))
            state.SkipWithError("the catalogue does not answer");
    }
}
BENCHMARK(RepeatQueryFromTheFile)->Unit(benchmark::kMillisecond);

// Closing the sheet (a revision step) and a lost connection (clear) while a worker reads the file:
// the main thread's longest time in either.
void CloseWhileTheFileIsRead(benchmark::State& state) {
    StoredCatalogue& stored = storedCatalogue();
    double longest = 0;
    double readMs = 0;
    for (auto _ : state) {
        std::atomic<bool> reading = false;
        DeviceSearchCatalogStore::Options options;
        options.whileReadingFile = [&reading] { reading = true; };
        DeviceSearchCatalogStore store{stored.location(), std::move(options)};
        const quint64 revision = store.advanceRevision();
        QElapsedTimer whole;
        whole.start();
        std::thread worker([&store, revision] { store.read(revision); });
        while (!reading)
            std::this_thread::yield();
        QElapsedTimer main;
        main.start();
        store.advanceRevision();
        store.clear();
        longest = std::max(longest, double(main.nsecsElapsed()) / 1e6);
        worker.join();
        readMs = double(whole.nsecsElapsed()) / 1e6;
        // Put the file back for the next round.
        store.save(stored.catalog, store.advanceRevision());
        deviceWorkerPool()->waitForDone();
        QThreadPool::globalInstance()->waitForDone();
    }
    state.counters["mainThreadMs"] = longest;
    state.counters["fileReadMs"] = readMs;
}
BENCHMARK(CloseWhileTheFileIsRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole feature over the controller: a live search (indexes dropped, walk, publish, save on a
// worker) and then the same query from the catalogue, with the main thread's longest pause between
// two ticks of a 1 ms timer.
struct Feature {
    QTemporaryDir data;
    DeviceSessionController controller;
    OperationAdmissionController admission{readySessionPolicy(&controller)};
    TransferJournalStore journal{StoreLocation(data.filePath(QStringLiteral("journal.json")))};
    AppModel model{AppModel::Services{AppConfiguration{}, nullptr, journal, controller, admission}};
    DeviceFileService files{controller};
    BrowserViewModel browser{files};
    std::shared_ptr<DeviceSearchCatalogStore> store = std::make_shared<DeviceSearchCatalogStore>(
        StoreLocation(data.filePath(QStringLiteral("search-catalog.json"))));
    DeviceSearch search{DeviceSearch::Services{model, browser, store}};

    static DeviceSessionController::Options controllerOptions() {
        DeviceSessionController::Options options;
        options.connector = [](USBMTPDeviceDescriptor, bool,
                               std::stop_token token) -> QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> {
            auto opening = runOnDevice([token] {
                return std::static_pointer_cast<DeviceSessionBoundary>(
                    MTPDeviceSession::open(bench::unpacedSimulator(console().root.path(), true),
                                           QStringLiteral("Nintendo Switch"), token));
            });
            co_return co_await std::move(opening);
        };
        options.automaticConnectionPolicy = [] { return false; };
        return options;
    }

    Feature()
        : controller(controllerOptions()) {
        model.followSessionController();
        controller.connect(simulatorDeviceDescriptor(), false);
        runUntil([this] { return controller.snapshot().phase.kind() == ConnectionPhase::Kind::ready; });
    }

    // Runs the event loop until the condition holds; answers the longest gap between timer ticks.
    static double runUntil(const std::function<bool()>& condition) {
        using Clock = std::chrono::steady_clock;
        QTimer ticks;
        ticks.setInterval(1);
        Clock::time_point last = Clock::now();
        double longest = 0;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        ticks.start();
        QElapsedTimer bound;
        bound.start();
        while (!condition() && bound.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const Clock::time_point now = Clock::now();
        return std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    }

    double searchOnce() {
        bool settled = false;
        search.setSearchQuery(query);
        search.performSearch();
        auto watch = [](DeviceSearch* running, bool* done) -> QCoro::Task<void> {
            co_await running->searchSettled();
            *done = true;
        };
        QCoro::Task<void> watching = watch(&search, &settled);
        return runUntil([&settled] { return settled; });
    }
};

void MainThreadStall(benchmark::State& state) {
    Feature feature;
    feature.search.setSearchScope(DeviceSearchScope::all);
    double liveStall = 0;
    double catalogueStall = 0;
    double idleStall = 0;
    for (auto _ : state) {
        feature.store->clear();
        QElapsedTimer live;
        live.start();
        liveStall = std::max(liveStall, feature.searchOnce());
        const qint64 liveMs = live.elapsed();
        // The reference: the same loop for as long with nothing to do. On a busy machine the main
        // thread waits for a core now and then, search or not.
        live.restart();
        idleStall =
            std::max(idleStall, Feature::runUntil([&live, liveMs] { return live.elapsed() >= liveMs; }));
        if (feature.search.searchResults().size() != 2 || feature.search.searchResults()[0].isCached)
            state.SkipWithError("the live search failed");
        catalogueStall = std::max(catalogueStall, feature.searchOnce());
        if (feature.search.searchResults().size() != 2 || !feature.search.searchResults()[0].isCached)
            state.SkipWithError("the catalogue did not answer");
    }
    state.counters["liveStallMs"] = liveStall;
    state.counters["catalogueStallMs"] = catalogueStall;
    state.counters["idleStallMs"] = idleStall;
    bool stopped = false;
    auto stopping = [](DeviceSessionController* controller, bool* done) -> QCoro::Task<void> {
        co_await controller->stop();
        *done = true;
    };
    QCoro::Task<void> stop = stopping(&feature.controller, &stopped);
    Feature::runUntil([&stopped] { return stopped; });
    deviceWorkerPool()->waitForDone();
}
BENCHMARK(MainThreadStall)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
