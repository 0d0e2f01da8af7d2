// Lines written to the diagnostic log's file: each walked to from "/" with every check (as the log
// wrote before it kept its folder and file open), and through the appender that keeps them open and
// re-checks them with one status call per item. The log root lies eight folders deep, as under a
// home folder's state folder.
#include "base/log_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

struct LogPlace {
    QTemporaryDir dir;
    QByteArray root;
    QByteArray file;

    LogPlace() {
        const QString rootPath = QDir(dir.path()).canonicalPath() + QStringLiteral("/a/b/c/d/e/f/g/Logs");
        QDir().mkpath(rootPath);
        root = QFile::encodeName(rootPath);
        file = root + "/2026-12-13/07-00-00-p1.log";
    }
};

const QByteArray line = "[2026-12-13T07:00:00Z] [INFO] upload.item name=<redacted>\n";

void LineWalkedToFromTheTop(benchmark::State& state) {
    LogPlace place;
    for (auto _ : state)
        LogFiles::appendLine(place.file, place.root, line);
    state.SetItemsProcessed(state.iterations());
}

void LineThroughTheAppender(benchmark::State& state) {
    LogPlace place;
    LogFiles::LogAppender appender;
    for (auto _ : state)
        appender.append(place.file, place.root, line);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(LineWalkedToFromTheTop)->Unit(benchmark::kMicrosecond);
BENCHMARK(LineThroughTheAppender)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
