// What a device search costs over the unpaced simulator with 100,000 objects on two storages (SD
// Card and Saves, 500 folders of 99 files each): a live search that walks DBI's folders with and
// without property lists (time and device commands), the answer from the stored catalogue (one file
// read and a pass over its entries), and the longest stall of the main thread while a whole search
// runs through the search feature and its catalogue is saved.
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
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <stdexcept>

using namespace kestrune;

namespace {

constexpr int foldersPerStorage = 500;
constexpr int filesPerFolder = 99;
constexpr qsizetype objectCount = 2 * foldersPerStorage * (filesPerFolder + 1);
// One file per storage holds it.
const QString query = QStringLiteral("needle");

// The console's two storages filled once for every benchmark.
struct Console {
    QTemporaryDir root;

    Console() {
        const QStringList storages{root.path(), root.filePath(QStringLiteral(".KestruneSimulator/Saves"))};
        for (const QString& storage : storages) {
            for (int folder = 0; folder < foldersPerStorage; ++folder) {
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

Console& console() {
    static Console shared;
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

void LiveSearch(benchmark::State& state) {
    const bool propertyLists = state.range(0) != 0;
    auto counting = std::make_shared<testing::CountingMTPTransport>(
        bench::unpacedSimulator(console().root.path(), propertyLists));
    const std::shared_ptr<MTPDeviceSession> session =
        MTPDeviceSession::open(counting, QStringLiteral("Nintendo Switch"), {});
    const QList<MTPStorage> storages = searchedStorages(*session);
    DeviceSearchIndexes indexes;
    quint64 commands = 0;
    qsizetype entries = 0;
    for (auto _ : state) {
        counting->reset();
        indexes.drop(session->channel());
        const DeviceSearchScan scan = deviceSearch::search(session->channel(), session->facts(), indexes,
                                                           query, storages, DeviceSearchScope::all, {});
        commands = counting->commands();
        entries = scan.catalogEntries.size();
        // The console's own folders come on top of the bench's objects.
        if (scan.results.size() != 2 || entries < objectCount)
            state.SkipWithError("the search missed objects");
    }
    state.counters["commands"] = double(commands);
    state.counters["entries"] = double(entries);
    state.counters["dbi"] = session->profile() == MTPDeviceProfile::dbi ? 1 : 0;
    session->close();
}
BENCHMARK(LiveSearch)->ArgName("propertyLists")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void CatalogueAnswer(benchmark::State& state) {
    const std::shared_ptr<MTPDeviceSession> session = MTPDeviceSession::open(
        bench::unpacedSimulator(console().root.path(), true), QStringLiteral("Nintendo Switch"), {});
    const QList<MTPStorage> storages = searchedStorages(*session);
    DeviceSearchIndexes indexes;
    const quint64 generation = indexes.drop(session->channel());
    DeviceSearchCatalog catalog;
    catalog.profile = rawValue(session->profile().value());
    catalog.scope = rawValue(DeviceSearchScope::all);
    catalog.updatedAt = QDateTime::currentDateTimeUtc();
    catalog.entries = deviceSearch::search(session->channel(), session->facts(), indexes, query, storages,
                                           DeviceSearchScope::all, {})
                          .catalogEntries;
    catalog.sessionID = session->catalogSessionID();
    catalog.mutationRevision = generation;
    catalog.storageIdentities = DeviceSearchCatalog::identities(storages);
    session->close();

    QTemporaryDir data;
    DeviceSearchCatalogStore store(StoreLocation(data.filePath(QStringLiteral("search-catalog.json"))));
    const quint64 revision = store.advanceRevision();
    store.save(catalog, revision);
    state.counters["fileBytes"] = double(QFileInfo(store.filePath()).size());
    for (auto _ : state) {
        const std::optional<DeviceSearchCatalog> read = store.read(revision);
        if (!read || !read->matches(session->profile(), DeviceSearchScope::all, storages,
                                    session->catalogSessionID(), generation, QDateTime::currentDateTimeUtc()))
            state.SkipWithError("the catalogue does not answer");
        else if (read->results(query, storages).size() != 2)
            state.SkipWithError("the catalogue lost hits");
    }
    state.counters["entries"] = double(catalog.entries.size());
}
BENCHMARK(CatalogueAnswer)->Unit(benchmark::kMillisecond);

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
    for (auto _ : state) {
        feature.store->clear();
        liveStall = std::max(liveStall, feature.searchOnce());
        if (feature.search.searchResults().size() != 2 || feature.search.searchResults()[0].isCached)
            state.SkipWithError("the live search failed");
        catalogueStall = std::max(catalogueStall, feature.searchOnce());
        if (feature.search.searchResults().size() != 2 || !feature.search.searchResults()[0].isCached)
            state.SkipWithError("the catalogue did not answer");
    }
    state.counters["liveStallMs"] = liveStall;
    state.counters["catalogueStallMs"] = catalogueStall;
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
