// Upload batches of many small files, one file into a listed folder of 100 to 10,000 objects and
// listings of a big folder through the session and the unpaced switch simulator, with the device
// commands they cost: what the kept listings and property lists save.
#include "base/kestrune_runtime.h"
#include "bench_support.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

constexpr int batchFiles = 2000;
constexpr qint64 batchFileBytes = 100 * 1024;
constexpr int listedObjects = 10000;
constexpr quint32 sdCard = 1;

bench::SmallFileTree& batch() {
    static bench::SmallFileTree shared(batchFiles, batchFileBytes);
    return shared;
}

void UploadBatchOfSmallFiles(benchmark::State& state) {
    const int folders = int(state.range(0));
    const QString source = batch().path(folders);
    quint64 commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        auto counter =
            std::make_shared<testing::CountingMTPTransport>(bench::unpacedSimulator(root.path(), false));
        auto session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {});
        counter->reset();
        state.ResumeTiming();
        session->upload(UploadRequest{source,
                                      sdCard,
                                      mtp::rootParent,
                                      UploadMode::safeUpload,
                                      std::nullopt,
                                      std::nullopt,
                                      std::nullopt,
                                      {}},
                        {});
        state.PauseTiming();
        commands += counter->commands();
        session->close();
        state.ResumeTiming();
    }
    state.counters["files_per_second"] =
        benchmark::Counter(double(batchFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["commands_per_file"] = double(commands) / double(batchFiles) / double(state.iterations());
}

// A folder of 10,000 empty files, made once.
struct BigFolder {
    QTemporaryDir dir;
    BigFolder() {
        QDir(dir.path()).mkpath(QStringLiteral("Big"));
        for (int file = 0; file < listedObjects; ++file) {
            QFile out(dir.filePath(QStringLiteral("Big/item %1.bin").arg(file)));
            if (!out.open(QIODevice::WriteOnly))
                std::abort();
        }
    }
};

BigFolder& bigFolder() {
    static BigFolder shared;
    return shared;
}

void ListBigFolder(benchmark::State& state) {
    const bool lists = state.range(0) != 0;
    auto counter = std::make_shared<testing::CountingMTPTransport>(
        bench::unpacedSimulator(bigFolder().dir.path(), lists));
    auto session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {});
    quint32 big = 0;
    for (const MTPObject& object : session->list(sdCard, mtp::rootParent))
        if (object.name == QLatin1String("Big"))
            big = object.id;
    counter->reset();
    for (auto _ : state) {
        if (session->list(sdCard, big).size() != listedObjects)
            state.SkipWithError("the listing is incomplete");
    }
    state.counters["objects_per_second"] =
        benchmark::Counter(double(listedObjects) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["commands"] = double(counter->commands()) / double(state.iterations());
    session->close();
}

// A folder of `objects` empty files per size, made once, with a file to upload into it.
struct SizedFolder {
    QTemporaryDir dir;
    QString upload = dir.filePath(QStringLiteral("Game.nsp"));
    explicit SizedFolder(int objects) {
        QDir(dir.path()).mkpath(QStringLiteral("card/Folder"));
        for (int file = 0; file < objects; ++file) {
            QFile out(dir.filePath(QStringLiteral("card/Folder/item %1.bin").arg(file)));
            if (!out.open(QIODevice::WriteOnly))
                std::abort();
        }
        bench::writePatternFile(upload, batchFileBytes);
    }
};

SizedFolder& sizedFolder(int objects) {
    static QHash<int, std::shared_ptr<SizedFolder>> shared;
    std::shared_ptr<SizedFolder>& folder = shared[objects];
    if (!folder)
        folder = std::make_shared<SizedFolder>(objects);
    return *folder;
}

// One file into a folder the browser has listed, as the transfer queue sends it: the destination
// captured, then the upload. The landed file is removed on the card between iterations, behind
// the session.
void UploadOneFileIntoListedFolder(benchmark::State& state) {
    SizedFolder& folder = sizedFolder(int(state.range(0)));
    const bool lists = state.range(1) != 0;
    auto counter = std::make_shared<testing::CountingMTPTransport>(
        bench::unpacedSimulator(folder.dir.filePath(QStringLiteral("card")), lists));
    auto session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {});
    quint32 parent = 0;
    for (const MTPObject& object : session->list(sdCard, mtp::rootParent))
        if (object.name == QLatin1String("Folder"))
            parent = object.id;
    session->list(sdCard, parent);
    const QString landed = folder.dir.filePath(QStringLiteral("card/Folder/Game.nsp"));
    quint64 commands = 0;
    for (auto _ : state) {
        counter->reset();
        UploadReplacementSnapshot snapshot;
        session->captureUploadReplacementSnapshot(folder.upload, sdCard, parent, QString(), snapshot);
        session->upload(UploadRequest{folder.upload,
                                      sdCard,
                                      parent,
                                      UploadMode::safeUpload,
                                      std::nullopt,
                                      snapshot,
                                      std::nullopt,
                                      {}},
                        {});
        commands += counter->commands();
        state.PauseTiming();
        if (!QFile::remove(landed))
            state.SkipWithError("the upload did not land");
        state.ResumeTiming();
    }
    state.counters["commands"] = double(commands) / double(state.iterations());
    session->close();
}

} // namespace

BENCHMARK(UploadOneFileIntoListedFolder)
    ->ArgNames({"objects", "property_lists"})
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(UploadBatchOfSmallFiles)
    ->ArgName("folders")
    ->Arg(1)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(ListBigFolder)
    ->ArgName("property_lists")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    // The session's diagnostic lines go to a throw-away log, never to the user's logs.
    KestruneRuntime::setTesting(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
