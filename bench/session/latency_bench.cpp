// What the session's uploads and listings cost on a bus with round trips: the unpaced switch
// simulator behind a fixed delay per command and per data phase (0.5 ms, a USB 2 round trip with a
// device's own handling), beside the same work unpaced (delay_us 0). A tree of 2,000 files of
// 100 KiB into one folder and into 20 folders; one file into folders of 100, 1,000 and 10,000
// objects; a listing of 10,000 objects through property lists and object by object. Reports the
// device commands and the waits each costs.
#include "base/kestrune_runtime.h"
#include "bench_support.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"
#include "testing/latency_mtp_transport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <stdexcept>

using namespace kestrune;

namespace {

constexpr int treeFiles = 2000;
constexpr qint64 treeFileBytes = 100 * 1024;
constexpr int listedObjects = 10000;
constexpr quint32 sdCard = 1;

// The simulator on `root` behind the delay, with the commands counted above it.
struct Connection {
    std::shared_ptr<testing::LatencyMTPTransport> latency;
    std::shared_ptr<testing::CountingMTPTransport> counter;
    std::shared_ptr<MTPDeviceSession> session;

    Connection(const QString& root, std::chrono::microseconds delay, bool answersObjectPropertyLists) {
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        options.volumeSpace = [](const QString&) {
            return simfs::VolumeSpace{quint64(1) << 40, quint64(1) << 40};
        };
        options.answersObjectPropertyLists = answersObjectPropertyLists;
        auto simulator = std::make_shared<LocalSwitchMTPTransport>(
            QDir(root).canonicalPath(), false, LocalSwitchMTPTransport::Environment{}, options);
        latency = std::make_shared<testing::LatencyMTPTransport>(simulator, delay);
        counter = std::make_shared<testing::CountingMTPTransport>(latency);
        session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {});
    }
    ~Connection() { session->close(); }

    quint32 folderNamed(const QString& name, quint32 parent = mtp::rootParent) {
        for (const MTPObject& object : session->list(sdCard, parent))
            if (object.name == name)
                return object.id;
        throw std::runtime_error("folder not found");
    }
    void upload(const QString& source, quint32 parent) {
        session->upload(
            UploadRequest{
                source, sdCard, parent, UploadMode::safeUpload, std::nullopt, std::nullopt, std::nullopt, {}},
            {});
    }
};

std::chrono::microseconds delayOf(const benchmark::State& state) {
    return std::chrono::microseconds(state.range(1));
}

bench::SmallFileTree& tree() {
    static bench::SmallFileTree shared(treeFiles, treeFileBytes);
    return shared;
}

void UploadTreeWithLatency(benchmark::State& state) {
    const int folders = int(state.range(0));
    const QString source = tree().path(folders);
    quint64 commands = 0;
    quint64 delays = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        Connection connection(root.path(), delayOf(state), false);
        connection.counter->reset();
        const quint64 delaysBefore = connection.latency->delays();
        state.ResumeTiming();
        connection.upload(source, mtp::rootParent);
        state.PauseTiming();
        commands += connection.counter->commands();
        delays += connection.latency->delays() - delaysBefore;
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["files_per_second"] =
        benchmark::Counter(double(treeFiles) * runs, benchmark::Counter::kIsRate);
    state.counters["commands_per_file"] = double(commands) / double(treeFiles) / runs;
    state.counters["waits_per_file"] = double(delays) / double(treeFiles) / runs;
}

// A folder of `objects` small files on a console root of its own, made once per size.
struct FilledFolder {
    QTemporaryDir root;
    QString source;

    explicit FilledFolder(int objects) {
        const QString folder = root.filePath(QStringLiteral("Full"));
        QDir().mkpath(folder);
        for (int index = 0; index < objects; ++index) {
            QFile out(folder + QStringLiteral("/item %1.bin").arg(index));
            if (!out.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot fill the folder");
        }
        source = root.filePath(QStringLiteral("new file.bin"));
        bench::writePatternFile(source, treeFileBytes);
    }
};

FilledFolder& filledFolder(int objects) {
    static std::map<int, std::unique_ptr<FilledFolder>> folders;
    std::unique_ptr<FilledFolder>& folder = folders[objects];
    if (!folder)
        folder = std::make_unique<FilledFolder>(objects);
    return *folder;
}

void UploadOneFileIntoAFullFolder(benchmark::State& state) {
    const int objects = int(state.range(0));
    FilledFolder& filled = filledFolder(objects);
    Connection connection(filled.root.path(), delayOf(state), false);
    const quint32 full = connection.folderNamed(QStringLiteral("Full"));
    // The browser has listed the folder before the upload, as a user dropping a file into it.
    connection.session->list(sdCard, full);
    const QString landed = filled.root.filePath(QStringLiteral("Full/new file.bin"));
    quint64 commands = 0;
    for (auto _ : state) {
        connection.counter->reset();
        connection.upload(filled.source, full);
        commands += connection.counter->commands();
        state.PauseTiming();
        if (!QFile::remove(landed))
            state.SkipWithError("the upload did not land");
        state.ResumeTiming();
    }
    state.counters["commands"] = double(commands) / double(state.iterations());
}

// A folder of 10,000 empty files, made once.
struct BigFolder {
    QTemporaryDir root;
    BigFolder() {
        QDir(root.path()).mkpath(QStringLiteral("Big"));
        for (int file = 0; file < listedObjects; ++file) {
            QFile out(root.filePath(QStringLiteral("Big/item %1.bin").arg(file)));
            if (!out.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot fill the folder");
        }
    }
};

BigFolder& bigFolder() {
    static BigFolder shared;
    return shared;
}

void ListTenThousandObjectsWithLatency(benchmark::State& state) {
    const bool propertyLists = state.range(0) != 0;
    Connection connection(bigFolder().root.path(), delayOf(state), propertyLists);
    const quint32 big = connection.folderNamed(QStringLiteral("Big"));
    connection.counter->reset();
    for (auto _ : state) {
        if (connection.session->list(sdCard, big).size() != listedObjects)
            state.SkipWithError("the listing is incomplete");
    }
    state.counters["objects_per_second"] =
        benchmark::Counter(double(listedObjects) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["commands"] = double(connection.counter->commands()) / double(state.iterations());
}

constexpr int64_t unpaced = 0;
constexpr int64_t usbDelay = testing::LatencyMTPTransport::defaultDelay.count();

} // namespace

BENCHMARK(UploadTreeWithLatency)
    ->ArgNames({"folders", "delay_us"})
    ->ArgsProduct({{1, 20}, {unpaced, usbDelay}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(UploadOneFileIntoAFullFolder)
    ->ArgNames({"objects", "delay_us"})
    ->ArgsProduct({{100, 1000, 10000}, {unpaced, usbDelay}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(ListTenThousandObjectsWithLatency)
    ->ArgNames({"property_lists", "delay_us"})
    ->ArgsProduct({{0, 1}, {unpaced, usbDelay}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

int main(int argc, char** argv) {
    // The session's diagnostic lines go to a throw-away log, never to the user's logs.
    KestruneRuntime::setTesting(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
