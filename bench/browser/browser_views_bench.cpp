// A big folder must open and scroll without stalling the window: the list answers from memory,
// the grid paints only the tiles in view. Reports the time from a published listing to the first
// painted frame, the time of one scrolled frame, and the memory the views hold (resident growth).
#include "base/settings_store.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "browser/file_grid_view.h"
#include "browser/file_list_view.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace kestrune {
namespace {

// Lists nothing: the benchmark publishes its listings itself.
class IdleFileService final : public BrowserFileService {
public:
    std::optional<BrowserLease> currentLease() override { return std::nullopt; }
    QCoro::Task<BrowserListing> load(BrowserLocation, bool, BrowserLease, std::stop_token) override {
        co_return BrowserListing{};
    }
    QCoro::Task<BrowserListing> loadStaleFallback(BrowserLocation, BrowserLease, std::stop_token) override {
        co_return BrowserListing{};
    }
    bool isCurrent(const BrowserLease&) const override { return false; }
    QCoro::Task<void> disconnectIfUnhealthy(BrowserLease) override { co_return; }
};

QList<MTPObject> listing(int count) {
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
    QList<MTPObject> objects;
    objects.reserve(count);
    for (int index = 0; index < count; ++index) {
        MTPObject object;
        object.id = quint32(index + 1);
        object.storageID = 1;
        object.format = index % 50 == 0 ? MTPObjectFormat::association : 0x3000;
        object.size = quint64(index) * 7919;
        object.name = QStringLiteral("Capture %1.jpg").arg(index, 6, 10, QChar('0'));
        object.modifiedAt = start.addSecs(qint64(index) * 3571);
        objects.append(object);
    }
    return objects;
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void publish(BrowserViewModel& browser, QList<MTPObject> objects) {
    BrowserState state;
    state.location = BrowserLocation{1, {}};
    state.objects = std::move(objects);
    state.requestID = browser.takeNextRequestID();
    browser.publishState(std::move(state));
}

// One browser screen per run, filled with `count` objects in list or grid mode, grouped by day.
void OpenAndScrollABigFolder(benchmark::State& state) {
    const int count = int(state.range(0));
    const bool grid = state.range(1) != 0;
    setInterfaceSettingsStore(SettingsStore::inMemory());
    Setting<QString>(BrowserSettingKeys::viewMode)
        .set(grid ? QStringLiteral("grid") : QStringLiteral("list"));
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    const QList<MTPObject> objects = listing(count);

    IdleFileService service;
    BrowserViewModel browser(service);
    BrowserPreferences preferences(SettingsStore::inMemory());
    BrowserViewServices services;
    services.browser = &browser;
    services.preferences = &preferences;
    qsizetype thumbnailRequests = 0;
    services.thumbnailImage = [&thumbnailRequests](MTPObject) -> QCoro::Task<std::optional<LoadedAppImage>> {
        ++thumbnailRequests;
        co_return std::nullopt;
    };
    BrowserView view(services);
    view.resize(1200, 800);
    view.show();
    QCoreApplication::processEvents();
    QAbstractScrollArea* scroller = grid ? static_cast<QAbstractScrollArea*>(view.fileArea()->grid())
                                         : static_cast<QAbstractScrollArea*>(view.fileArea()->list()->tree());

    double firstPaint = 0;
    double scrolledFrame = 0;
    qint64 held = 0;
    int round = 0;
    for (auto _ : state) {
        publish(browser, {});
        QCoreApplication::processEvents();
        const qint64 before = residentBytes();
        auto started = std::chrono::steady_clock::now();
        publish(browser, objects);
        benchmark::DoNotOptimize(view.grab());
        firstPaint +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        held = std::max(held, residentBytes() - before);
        started = std::chrono::steady_clock::now();
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum() / 2);
        benchmark::DoNotOptimize(view.grab());
        scrolledFrame +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        scroller->verticalScrollBar()->setValue(0);
        ++round;
    }
    state.counters["first_paint_ms"] = firstPaint / std::max(1, round);
    state.counters["scrolled_frame_ms"] = scrolledFrame / std::max(1, round);
    state.counters["held_MiB"] = double(held) / (1024.0 * 1024.0);
    state.counters["thumbnail_requests_per_round"] = double(thumbnailRequests) / std::max(1, round);
    state.SetLabel(grid ? "grid" : "list");
    setInterfaceSettingsStore(nullptr);
}

// One click's selection change in a big folder, grid mode grouped by day, until the screen has
// drawn it: the listing is not sorted or grouped again for it.
void SelectInABigFolder(benchmark::State& state) {
    setInterfaceSettingsStore(SettingsStore::inMemory());
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    const QList<MTPObject> objects = listing(int(state.range(0)));

    IdleFileService service;
    BrowserViewModel browser(service);
    BrowserPreferences preferences(SettingsStore::inMemory());
    BrowserViewServices services;
    services.browser = &browser;
    services.preferences = &preferences;
    services.thumbnailImage = [](MTPObject) -> QCoro::Task<std::optional<LoadedAppImage>> {
        co_return std::nullopt;
    };
    BrowserView view(services);
    view.resize(1200, 800);
    view.show();
    publish(browser, objects);
    QCoreApplication::processEvents();

    quint32 handle = 0;
    for (auto _ : state) {
        handle = handle % quint32(objects.size()) + 1;
        browser.select({handle});
        benchmark::DoNotOptimize(view.grab());
    }
    state.SetLabel("grid");
    setInterfaceSettingsStore(nullptr);
}

} // namespace
} // namespace kestrune

BENCHMARK(kestrune::SelectInABigFolder)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(kestrune::OpenAndScrollABigFolder)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
