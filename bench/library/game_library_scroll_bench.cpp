// One scrolled frame of the library screen with 5,000 games next to one of the file browser's
// grid with 5,000 files, in the same run and the same 1280 by 900 window: the scroll bar moves by
// a third of a screen and the window is drawn again. The library should cost no more than the
// browser's grid.
#include "base/settings_store.h"
#include "bench_main.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "browser/file_grid_view.h"
#include "library/game_library_view.h"
#include "library/testing/game_library_view_data.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <benchmark/benchmark.h>

using namespace kestrune;
using testing::GameLibraryViewData;

namespace {

// Fills two screens with the same number of items and drives both through scrollFrames, so that
// their frame_ms counters can be compared directly. The library gets its games from a prepared
// data object. The browser grid gets its files from a state published straight to the view model,
// over a service that lists nothing. Both views are shown before scrolling starts, and each frame
// covers the scroll, the events it causes and the drawing.
constexpr int itemCount = 5000;
const QSize windowSize(1280, 900);

// Lists nothing: the benchmark publishes its listing itself.
class IdleFileService final : public BrowserFileService {
public:
    // No lease is ever handed out and none counts as current, so what the grid shows comes from
    // the state published below.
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

// Scrolls down a third of the window per frame, from the top again at the end, and draws.
void scrollFrames(benchmark::State& state, QWidget& window, QScrollBar& bar) {
    // The first layout and paint happen here, outside the timed loop, so that they do not weigh on
    // the first frame.
    QApplication::processEvents();
    benchmark::DoNotOptimize(window.grab());
    double total = 0;
    int frames = 0;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        // The step is 900 / 3 = 300. With a maximum of 1000 the bar goes 300, 600, 900 and then,
        // as 1200 is past the end, back to 0.
        const int next = bar.value() + windowSize.height() / 3;
        bar.setValue(next > bar.maximum() ? 0 : next);
        // Work that the scroll posted to the event loop is handled before the grab and so counts
        // in the frame.
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.grab());
        total += double(frame.nsecsElapsed()) / 1e6;
        ++frames;
    }
    state.counters["frame_ms"] = total / std::max(1, frames);
}

void LibraryScrollFrame(benchmark::State& state) {
    GameLibraryViewData data;
    data.setSnapshot(GameLibraryViewData::snapshotOf(itemCount));
    QList<MTPObject> listed;
    for (qsizetype index = 0; index < data.snapshot->games.size(); ++index)
        listed.append(GameLibraryViewData::folder(quint32(index + 1), data.snapshot->games[index].name,
                                                  1'690'000'000 + index * 37));
    data.setListed(listed);
    GameLibraryView view(data.services());
    view.resize(windowSize);
    view.show();
    scrollFrames(state, view, *view.scrollArea()->verticalScrollBar());
    state.SetLabel("library, 5000 games");
}

void BrowserGridScrollFrame(benchmark::State& state) {
    // The in-memory store must be in place before the setting is written, and both before the view
    // is built, so that it comes up as a grid. The store would stay installed after this function,
    // hence the reset at its end.
    setInterfaceSettingsStore(SettingsStore::inMemory());
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    IdleFileService service;
    BrowserViewModel browser(service);
    BrowserPreferences preferences(SettingsStore::inMemory());
    BrowserViewServices services;
    services.browser = &browser;
    services.preferences = &preferences;
    // No thumbnail has an image, so loading and decoding pictures stay out of the frame time.
    services.thumbnailImage = [](MTPObject) -> QCoro::Task<std::optional<LoadedAppImage>> {
        co_return std::nullopt;
    };
    BrowserView view(services);
    view.resize(windowSize);
    view.show();
    BrowserState listing;
    listing.location = BrowserLocation{1, {}};
    for (int index = 0; index < itemCount; ++index) {
        MTPObject object;
        object.id = quint32(index + 1);
        object.storageID = 1;
        object.format = 0x3000;
        object.size = quint64(index) * 7919;
        object.name = QStringLiteral("Capture %1.jpg").arg(index, 6, 10, QChar('0'));
        listing.objects.append(object);
    }
    listing.requestID = browser.takeNextRequestID();
    browser.publishState(std::move(listing));
    auto* grid = static_cast<QAbstractScrollArea*>(view.fileArea()->grid());
    scrollFrames(state, view, *grid->verticalScrollBar());
    state.SetLabel("browser grid, 5000 files");
    setInterfaceSettingsStore(nullptr);
}

} // namespace

BENCHMARK(LibraryScrollFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BrowserGridScrollFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

int main(int argc, char** argv) {
    // Qt reads the platform when QApplication is constructed, inside runBenchmarks, so it has to
    // be set by now; a value from outside wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return kestrune::bench::runBenchmarks<QApplication>(argc, argv);
}
