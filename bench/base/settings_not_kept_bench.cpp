// A start that finds something huge at the name of the record of settings not kept: what telling
// it costs in time and memory (the process's peak resident size, counted once it ran).
#include "base/settings_not_kept.h"
#include "base/settings_store.h"
#include "bench_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestrune;

namespace {

// A file of that size whose bytes take no disk (they read as zeros).
void plantSparse(const QString& path, qint64 size) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        std::abort();
    ::close(fd);
}

double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void TakeAHugeRecord(benchmark::State& state) {
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("not-kept-bench-XXXXXX")));
    const QString record = dir.filePath(QStringLiteral("settings-not-kept.json"));
    const std::shared_ptr<SettingsStore> notes = SettingsStore::inMemory();
    for (auto _ : state) {
        state.PauseTiming();
        plantSparse(record, state.range(0) << 20);
        state.ResumeTiming();
        benchmark::DoNotOptimize(SettingsNotKept::take(record, *notes));
    }
    state.counters["peakMiB"] = peakResidentMiB();
}

} // namespace

BENCHMARK(TakeAHugeRecord)->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
