// A settings write as the window makes one (a key changed, then written at once), and the look at
// the file and its lock that comes before every write and before each file chooser opens and
// closes. The folder is on the same disk as the build, so a sync costs what it costs there.
#include "base/settings_store.h"
#include "bench_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QRect>
#include <QTemporaryDir>

using namespace kestrune;

namespace {

QTemporaryDir settingsFolder() {
    return QTemporaryDir(QDir::current().filePath(QStringLiteral("settings-bench-XXXXXX")));
}

void SettingsWrite(benchmark::State& state) {
    QTemporaryDir dir = settingsFolder();
    const auto store = SettingsStore::atPath(dir.filePath(QStringLiteral("Kestrune.ini")));
    int x = 0;
    for (auto _ : state) {
        store->setValue(QStringLiteral("mainWindow.geometry"), QRect(++x, 0, 800, 600));
        store->sync();
    }
    state.SetItemsProcessed(state.iterations());
}

void LockLookBeforeAWrite(benchmark::State& state) {
    QTemporaryDir dir = settingsFolder();
    const QString path = dir.filePath(QStringLiteral("Kestrune.ini"));
    const auto store = SettingsStore::atPath(path);
    store->setValue(QStringLiteral("language"), QStringLiteral("es"));
    store->sync();
    for (auto _ : state)
        benchmark::DoNotOptimize(checkSettingsFile(path, true));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(SettingsWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(LockLookBeforeAWrite)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
