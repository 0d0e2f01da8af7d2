// How long the Quick Look viewer holds the window while it opens a file: a 6000 by 4000 photo, and
// a text file of 1 MiB and of 10 MiB, in a shown 1000 by 700 viewer. Each turn of the main thread
// from setFile until the file is painted, the turns of a resize and of a scroll to the text's end
// once it shows, and the turn that lets the file go for the next one, are measured twice: in wall time, which
// a busy machine stretches, and in the main thread's own processor time (CLOCK_THREAD_CPUTIME_ID), which it
// does not. Beside them: the time until the file shows, the machine's load, and, measured in the same run as
// references, what the former ways cost on the main thread (the photo decoded at full size and fitted; the
// text set whole into a plain text view, one line a block).
#include "bench_machine.h"
#include "bench_main.h"
#include "preview/preview_viewer.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <time.h>

using namespace kestrune;

namespace {

// The longest turn seen, in both clocks.
struct Turns {
    double wall = 0;
    double processor = 0;

    template <typename Work> void measure(Work work) {
        QElapsedTimer elapsed;
        elapsed.start();
        const double start = kestrune::bench::cpuMilliseconds();
        work();
        processor = std::max(processor, kestrune::bench::cpuMilliseconds() - start);
        wall = std::max(wall, double(elapsed.nsecsElapsed()) / 1e6);
    }
};

// A shown file's view made narrower and wider again, and a text scrolled to its end and back.
void useTheView(PreviewViewer& viewer, Turns& turns) {
    for (const int width : {900, 1000}) {
        turns.measure([&] {
            viewer.resize(width, 700);
            QApplication::processEvents();
        });
    }
    if (auto* text = viewer.findChild<QPlainTextEdit*>()) {
        for (const bool end : {true, false}) {
            turns.measure([&] {
                text->verticalScrollBar()->setValue(end ? text->verticalScrollBar()->maximum() : 0);
                QApplication::processEvents();
            });
        }
    }
}

// A photo-like picture: gradients and grain, so the codec has real work to do.
QString writePhoto(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 6000, 4000);
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(1, QColor(220, 170, 90));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(24)) - 12;
            const QRgb pixel = line[x];
            line[x] = qRgb(std::clamp(qRed(pixel) + grain, 0, 255), std::clamp(qGreen(pixel) + grain, 0, 255),
                           std::clamp(qBlue(pixel) + grain, 0, 255));
        }
    }
    image.save(path, "JPEG", 90);
    return path;
}

// A log of that many mebibytes, in lines of 60 bytes.
QString writeText(const QTemporaryDir& folder, int mebibytes) {
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray line("2026-12-13 15:40:00 mtp.download.data payload-bytes=1048576\n");
    file.write(line.repeated(int(qint64(mebibytes) * 1048576 / line.size())));
    return path;
}

void OpenInTheViewer(benchmark::State& state) {
    QTemporaryDir folder;
    const bool photo = state.range(0) == 0;
    const int mebibytes = int(state.range(0));
    const QString path = photo ? writePhoto(folder) : writeText(folder, mebibytes);
    const QString other = folder.filePath(QStringLiteral("other.txt"));
    {
        QFile file(other);
        file.open(QIODevice::WriteOnly);
        file.write("other");
    }
    PreviewViewer viewer;
    viewer.resize(1000, 700);
    viewer.show();
    QApplication::processEvents();
    const auto settle = [](Turns& turns) {
        // The turns after the file is in: its first paint.
        for (int turn = 0; turn < 3; ++turn)
            turns.measure([] { QApplication::processEvents(); });
    };

    Turns opening;
    Turns leaving;
    Turns inUse;
    double shown = 0;
    double reference = 0;
    double referenceWall = 0;
    const double loadBefore = kestrune::bench::loadAverage();
    int rounds = 0;
    for (auto _ : state) {
        // Going to a small file lets the last round's file go.
        leaving.measure([&] { viewer.setFile(other, QStringLiteral("other.txt")); });
        while (viewer.isLoading())
            leaving.measure([] { QApplication::processEvents(); });
        settle(leaving);

        QElapsedTimer total;
        total.start();
        opening.measure([&] { viewer.setFile(path, QStringLiteral("shown")); });
        while (viewer.isLoading())
            opening.measure([] { QApplication::processEvents(); });
        shown += double(total.nsecsElapsed()) / 1e6;
        settle(opening);
        useTheView(viewer, inUse);

        // The former way, on this thread, in one turn.
        QElapsedTimer formerWall;
        formerWall.start();
        const double former = kestrune::bench::cpuMilliseconds();
        if (photo) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            benchmark::DoNotOptimize(
                image.scaled(QSize(1000, 700), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            QPlainTextEdit plain;
            plain.resize(1000, 700);
            plain.setReadOnly(true);
            plain.show();
            plain.setPlainText(QString::fromUtf8(file.readAll()));
            QApplication::processEvents();
        }
        reference += kestrune::bench::cpuMilliseconds() - former;
        referenceWall += double(formerWall.nsecsElapsed()) / 1e6;
        ++rounds;
    }
    const int done = std::max(1, rounds);
    state.counters["main_thread_longest_cpu_ms"] =
        std::max({opening.processor, leaving.processor, inUse.processor});
    state.counters["main_thread_longest_wall_ms"] = std::max({opening.wall, leaving.wall, inUse.wall});
    state.counters["opening_longest_cpu_ms"] = opening.processor;
    state.counters["leaving_longest_cpu_ms"] = leaving.processor;
    state.counters["resizing_scrolling_longest_cpu_ms"] = inUse.processor;
    state.counters["until_shown_ms"] = shown / done;
    state.counters[photo ? "reference_full_decode_on_main_cpu_ms" : "reference_plain_text_view_cpu_ms"] =
        reference / done;
    state.counters[photo ? "reference_full_decode_on_main_wall_ms" : "reference_plain_text_view_wall_ms"] =
        referenceWall / done;
    state.counters["load_1min"] = (loadBefore + kestrune::bench::loadAverage()) / 2;
    state.SetLabel(photo ? "6000x4000 JPEG" : QStringLiteral("%1 MiB text").arg(mebibytes).toStdString());
}

} // namespace

BENCHMARK(OpenInTheViewer)
    ->Arg(0)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return kestrune::bench::runBenchmarks<QApplication>(argc, argv);
}
