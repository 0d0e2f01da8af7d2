// How long the Quick Look viewer holds the window while it opens a file: a 6000 by 4000 photo and
// a text file of the viewer's 1 MiB limit, in a shown 1000 by 700 viewer. Reports the longest
// single turn of the main thread from setFile until the file shows, the time until it shows, and,
// measured in the same run as a reference, what decoding the photo at full size and fitting it on
// the main thread costs (the viewer's former way).
#include "bench_main.h"
#include "preview/preview_viewer.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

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

QString writeText(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray("2026-12-13 15:40:00 mtp.download.data payload-bytes=1048576\n")
                   .repeated(int(PreviewViewer::textLimit / 60)));
    return path;
}

void OpenInTheViewer(benchmark::State& state) {
    QTemporaryDir folder;
    const bool photo = state.range(0) == 0;
    const QString path = photo ? writePhoto(folder) : writeText(folder);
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

    double longest = 0;
    double shown = 0;
    double reference = 0;
    int rounds = 0;
    for (auto _ : state) {
        viewer.setFile(other, QStringLiteral("other.txt"));
        while (viewer.isLoading())
            QApplication::processEvents();
        QElapsedTimer total;
        total.start();
        QElapsedTimer turn;
        turn.start();
        viewer.setFile(path, QStringLiteral("shown"));
        double roundLongest = double(turn.nsecsElapsed()) / 1e6;
        while (viewer.isLoading()) {
            turn.restart();
            QApplication::processEvents();
            roundLongest = std::max(roundLongest, double(turn.nsecsElapsed()) / 1e6);
        }
        shown += double(total.nsecsElapsed()) / 1e6;
        longest = std::max(longest, roundLongest);
        if (photo) {
            // The former way, on this thread: the whole picture, then fitted.
            turn.restart();
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            benchmark::DoNotOptimize(
                image.scaled(QSize(1000, 700), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            reference += double(turn.nsecsElapsed()) / 1e6;
        }
        ++rounds;
    }
    state.counters["main_thread_longest_ms"] = longest;
    state.counters["until_shown_ms"] = shown / std::max(1, rounds);
    if (photo)
        state.counters["reference_full_decode_on_main_ms"] = reference / std::max(1, rounds);
    state.SetLabel(photo ? "6000x4000 JPEG" : "1 MiB text");
}

} // namespace

BENCHMARK(OpenInTheViewer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return kestrune::bench::runBenchmarks<QApplication>(argc, argv);
}
