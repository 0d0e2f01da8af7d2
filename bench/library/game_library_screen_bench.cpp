// The library screen with 5,000 games, drawn offscreen in a 1280 by 900 window: the time to the
// first picture, a keystroke in the search field, and the switch to the recent order, each until
// the window is drawn again; and how many icons the first picture asked for (only the cards on
// screen should). Argument 0: games known only from the snapshot; 1: 5,000 listed game folders.
#include "bench_main.h"
#include "library/game_library_grid.h"
#include "library/game_library_view.h"
#include "library/testing/game_library_view_data.h"

#include <QApplication>
#include <QPixmap>
#include <benchmark/benchmark.h>

using namespace kestrune;
using testing::GameLibraryViewData;

namespace {

constexpr int gameCount = 5000;

void fill(GameLibraryViewData& data, bool folders) {
    data.setSnapshot(GameLibraryViewData::snapshotOf(gameCount));
    if (!folders)
        return;
    QList<MTPObject> listed;
    for (qsizetype index = 0; index < data.snapshot->games.size(); ++index)
        listed.append(GameLibraryViewData::folder(quint32(index + 1), data.snapshot->games[index].name,
                                                  1'690'000'000 + index * 37));
    data.setListed(listed);
}

// Draws the window as the screen would: what changed is laid out and painted.
void draw(QWidget& window) {
    QApplication::processEvents();
    benchmark::DoNotOptimize(window.grab());
}

void FirstPaint(benchmark::State& state) {
    GameLibraryViewData data;
    fill(data, state.range(0) == 1);
    int requests = 0;
    for (auto _ : state) {
        data.iconRequests = 0;
        GameLibraryView view(data.services());
        view.resize(1280, 900);
        view.show();
        draw(view);
        requests = data.iconRequests;
    }
    state.counters["icon_requests"] = requests;
}

void FilterKeystroke(benchmark::State& state) {
    GameLibraryViewData data;
    fill(data, state.range(0) == 1);
    GameLibraryView view(data.services());
    view.resize(1280, 900);
    view.show();
    draw(view);
    bool longer = false;
    for (auto _ : state) {
        // "Kar", then "Kart": one letter typed each time.
        view.setQuery(longer ? QStringLiteral("Kart") : QStringLiteral("Kar"));
        longer = !longer;
        draw(view);
    }
    state.counters["visible"] = double(view.visibleGames().size());
}

void SwitchToRecentOrder(benchmark::State& state) {
    GameLibraryViewData data;
    fill(data, state.range(0) == 1);
    GameLibraryView view(data.services());
    view.resize(1280, 900);
    view.show();
    draw(view);
    for (auto _ : state) {
        view.setSortMode(GameLibrarySortMode::recent);
        draw(view);
        state.PauseTiming();
        view.setSortMode(GameLibrarySortMode::title);
        draw(view);
        state.ResumeTiming();
    }
    state.counters["icon_requests"] = data.iconRequests;
}

} // namespace

BENCHMARK(FirstPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FilterKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SwitchToRecentOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return kestrune::bench::runBenchmarks<QApplication>(argc, argv);
}
