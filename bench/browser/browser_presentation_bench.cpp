// The browser derives what it shows whenever the listing or the view options change: filtering,
// sorting and sectioning a big folder must stay well under 200 ms for 100,000 objects. Time is
// the wall clock; CPU counts every thread of the process, which stays meaningful on a busy machine.
#include "bench_main.h"
#include "browser/browser_presentation_rules.h"
#include "browser/thumbnail_cache.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace kestrune {
namespace {

QList<MTPObject> listing(int count) {
    QRandomGenerator random(42);
    const QDateTime start(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QStringList extensions{"jpg", "png", "mp4", "nsp", "txt", "sav"};
    QList<MTPObject> objects;
    objects.reserve(count);
    for (int index = 0; index < count; ++index) {
        MTPObject object;
        object.id = quint32(index + 1);
        object.storageID = 1;
        const bool isFolder = index % 50 == 0;
        object.format = isFolder ? MTPObjectFormat::association : 0x3000;
        object.size = random.bounded(1 << 30);
        if (index % 3 == 0) {
            // Names that carry a capture time, as the album writes them.
            object.name = start.addSecs(random.bounded(4 * 365 * 86400)).toString("yyyyMMddHHmmss") +
                          QStringLiteral("00.jpg");
        } else {
            object.name = QStringLiteral("File %1 copy %2.%3")
                              .arg(random.bounded(100000))
                              .arg(index)
                              .arg(extensions[index % extensions.size()]);
        }
        if (index % 7 != 0)
            object.modifiedAt = start.addSecs(random.bounded(4 * 365 * 86400));
        objects.append(object);
    }
    return objects;
}

void SortAndSectionAHundredThousandObjects(benchmark::State& state) {
    const QList<MTPObject> objects = listing(100000);
    const auto field = BrowserSortField(state.range(0));
    for (auto _ : state) {
        const QList<MTPObject> visible = BrowserPresentationRules::visibleObjects(
            objects, BrowserMediaFilter::all, field, BrowserSortDirection::descending);
        const QList<BrowserObjectSection> sections =
            BrowserPresentationRules::sections(visible, true, QTimeZone::utc(), QLocale::c());
        benchmark::DoNotOptimize(sections.size());
    }
    state.SetLabel(rawValue(field).toStdString());
}

void SortAHundredThousandObjects(benchmark::State& state) {
    const QList<MTPObject> objects = listing(100000);
    const auto field = BrowserSortField(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(BrowserPresentationRules::visibleObjects(
            objects, BrowserMediaFilter::all, field, BrowserSortDirection::ascending));
    }
    state.SetLabel(rawValue(field).toStdString());
}

void SectionAHundredThousandObjectsByDay(benchmark::State& state) {
    const QList<MTPObject> objects = listing(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            BrowserPresentationRules::sections(objects, true, QTimeZone::utc(), QLocale::c()));
}

// The cache under a stream of thumbnails far larger than its bounds; the counters show it never
// holds more than them.
void FillTheThumbnailCacheBeyondItsBounds(benchmark::State& state) {
    ThumbnailCache cache;
    quint32 handle = 0;
    qsizetype mostEntries = 0;
    qint64 mostCost = 0;
    for (auto _ : state) {
        // Costs as 512-pixel thumbnails of various shapes have.
        cache.insert(++handle, LoadedAppImage{QImage(), qint64(512 * 4) * (128 + handle % 385)});
        mostEntries = std::max(mostEntries, cache.count());
        mostCost = std::max(mostCost, cache.totalCost());
    }
    state.counters["most_entries"] = double(mostEntries);
    state.counters["most_MiB"] = double(mostCost) / (1024.0 * 1024.0);
}

} // namespace
} // namespace kestrune

BENCHMARK(kestrune::SortAndSectionAHundredThousandObjects)
    ->Arg(int(kestrune::BrowserSortField::name))
    ->Arg(int(kestrune::BrowserSortField::date))
    ->Arg(int(kestrune::BrowserSortField::type))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(kestrune::SortAHundredThousandObjects)
    ->Arg(int(kestrune::BrowserSortField::name))
    ->Arg(int(kestrune::BrowserSortField::size))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(kestrune::SectionAHundredThousandObjectsByDay)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(kestrune::FillTheThumbnailCacheBeyondItsBounds);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
