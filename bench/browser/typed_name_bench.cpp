// Letters typed to select in a big folder: what one key costs the list and the grid. Each round
// types a whole name, a key every 90 ms (by the keys' own times and by the clock), after a pause
// past the keyboard interval; the names are spread over the folder. Reports the program's processor
// time per key with the frames the key brings (scrolling, the selection mark moving), the time from
// the key to the frame that shows its choice, and the frames painted per key: whole ones and those
// of a few tiles, with their times.
#include "base/settings_store.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "browser/file_grid_view.h"
#include "browser/file_list_view.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QStyleHints>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>

namespace kestrune {
namespace {

// Counts the frames a widget paints, whole or of a few tiles, and times them: it hands each paint
// event on itself.
class PaintCounter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QRect exposed = static_cast<QPaintEvent*>(event)->rect();
        const bool whole = 2 * exposed.width() * exposed.height() >= widget->width() * widget->height();
        const auto started = std::chrono::steady_clock::now();
        widget->removeEventFilter(this);
        QCoreApplication::sendEvent(widget, event);
        widget->installEventFilter(this);
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        (whole ? wholeFrames : partFrames) += 1;
        (whole ? wholeMilliseconds : partMilliseconds) += took;
        return true;
    }
    qint64 wholeFrames = 0;
    qint64 partFrames = 0;
    double wholeMilliseconds = 0;
    double partMilliseconds = 0;
};

// Lists nothing: the benchmark publishes its listing itself.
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

QString nameOf(int index) {
    return QStringLiteral("IMG_%1.JPG").arg(index, 6, 10, QChar('0'));
}

QList<MTPObject> listing(int count) {
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
    QList<MTPObject> objects;
    objects.reserve(count);
    for (int index = 0; index < count; ++index) {
        MTPObject object;
        object.id = quint32(index + 1);
        object.storageID = 1;
        object.format = 0x3801;
        object.size = quint64(index) * 7919;
        object.name = nameOf(index);
        object.modifiedAt = start.addSecs(qint64(index) * 3571);
        objects.append(object);
    }
    return objects;
}

// Each letter of `name` pressed at `now` and on, a key every 90 ms, to the widget with the keyboard;
// adds the time from each key to the frame that shows its choice to `latency`. A function of its
// own so that a profiler counts a name's instructions alone:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*typeName*' <bench> ...
[[gnu::noinline]] void typeName(const QString& name, quint64& now, QWidget* content, double& latency) {
    const auto send = [&](QEvent::Type type, QChar letter) {
        QKeyEvent event(type, letter.toUpper().unicode(),
                        letter.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(letter));
        event.setTimestamp(now);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : content, &event);
    };
    for (const QChar letter : name) {
        const auto pressed = std::chrono::steady_clock::now();
        send(QEvent::KeyPress, letter);
        send(QEvent::KeyRelease, letter);
        // Until the screen has drawn what the key chose.
        QCoreApplication::processEvents();
        latency +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
        // The rest of the typist's 90 ms: animations run their frames.
        QEventLoop pace;
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
        QTimer::singleShot(std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(90) - spent),
                           &pace, &QEventLoop::quit);
        pace.exec();
        now += 90;
    }
}

// Arguments: the number of files, grid (1) or list (0), grouped by day (1) or not (0).
void TypeANameInABigFolder(benchmark::State& state) {
    const int count = int(state.range(0));
    const bool grid = state.range(1) != 0;
    setInterfaceSettingsStore(SettingsStore::inMemory());
    Setting<QString>(BrowserSettingKeys::viewMode)
        .set(grid ? QStringLiteral("grid") : QStringLiteral("list"));
    Setting<bool>(BrowserSettingKeys::groupByDate).set(state.range(2) != 0);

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
    {
        BrowserState listed;
        listed.location = BrowserLocation{1, {}};
        listed.objects = listing(count);
        listed.requestID = browser.takeNextRequestID();
        browser.publishState(std::move(listed));
    }
    QCoreApplication::processEvents();
    view.activateWindow();
    QWidget* content = grid ? static_cast<QWidget*>(view.fileArea()->grid())
                            : static_cast<QWidget*>(view.fileArea()->list()->tree());
    content->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    PaintCounter frames;
    QWidget* surface = static_cast<QAbstractScrollArea*>(content)->viewport();
    surface->installEventFilter(&frames);

    const quint64 interval = quint64(QGuiApplication::styleHints()->keyboardInputInterval());
    quint64 now = 1'000'000;
    // What the program spends (all its threads), animation frames included; the keys come at a
    // typist's pace.
    const auto cpuMilliseconds = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    double work = 0;
    double latency = 0;
    qint64 keys = 0;
    qint64 wrong = 0;
    int target = 0;
    for (auto _ : state) {
        // Spread over the folder, away from where the last name was.
        target = (target + 3767) % count;
        const QString name = nameOf(target);
        // A pause past the keyboard interval, by the keys' own times and by the clock: a new name.
        now += interval + 1;
        QThread::msleep(interval + 20);
        QCoreApplication::processEvents();
        const double started = cpuMilliseconds();
        typeName(name, now, content, latency);
        work += cpuMilliseconds() - started;
        keys += name.size();
        if (browser.state().selection != QSet<quint32>{quint32(target + 1)})
            ++wrong;
    }
    const double perKey = 1.0 / double(std::max<qint64>(1, keys));
    state.counters["cpu_ms_per_key"] = work * perKey;
    state.counters["key_to_frame_ms"] = latency * perKey;
    state.counters["whole_frames_per_key"] = double(frames.wholeFrames) * perKey;
    state.counters["ms_per_whole_frame"] =
        frames.wholeMilliseconds / double(std::max<qint64>(1, frames.wholeFrames));
    state.counters["part_frames_per_key"] = double(frames.partFrames) * perKey;
    state.counters["ms_per_part_frame"] =
        frames.partMilliseconds / double(std::max<qint64>(1, frames.partFrames));
    state.counters["wrong_names"] = double(wrong);
    state.SetLabel(
        QStringLiteral("%1%2").arg(grid ? "grid" : "list", state.range(2) ? ", by day" : "").toStdString());
    setInterfaceSettingsStore(nullptr);
}

} // namespace
} // namespace kestrune

BENCHMARK(kestrune::TypeANameInABigFolder)
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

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
