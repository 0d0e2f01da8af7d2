// What watching a download's folder adds to each file: a watch started and ended around every
// GetObject, at the depth of a usual download folder and of a deep tree, beside the smallest local
// work every downloaded file costs anyway (a private temporary file created, written and removed).
#include "base/local_file.h"
#include "bench_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

using namespace kestrune;

namespace {

QString foldersBelow(const QTemporaryDir& root, int depth) {
    QString path = root.path();
    for (int level = 0; level < depth; ++level)
        path += QStringLiteral("/d");
    QDir().mkpath(path);
    return path;
}

void WatchStartedAndEnded(benchmark::State& state) {
    QTemporaryDir root(QDir::current().filePath(QStringLiteral("watch-bench-XXXXXX")));
    const fs::WatchedFolder watched(foldersBelow(root, int(state.range(0))));
    for (auto _ : state) {
        const fs::FolderLossWatch watch(watched, [] {});
        benchmark::DoNotOptimize(&watch);
    }
    state.SetItemsProcessed(state.iterations());
}

void TemporaryFileWrittenAndRemoved(benchmark::State& state) {
    QTemporaryDir root(QDir::current().filePath(QStringLiteral("watch-bench-XXXXXX")));
    const QString folder = foldersBelow(root, int(state.range(0)));
    const QByteArray bytes(4096, 'x');
    for (auto _ : state) {
        fs::PrivateTemporaryFile file =
            fs::PrivateTemporaryFile::createInFolder(folder, QStringLiteral(".t"));
        file.write(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(WatchStartedAndEnded)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(TemporaryFileWrittenAndRemoved)->Arg(4)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
