// Upload batches of many small files, one file into a listed folder of 100 to 10,000 objects and
// listings of a big folder through the session and the unpaced switch simulator, with the device
// commands they cost: what the kept listings and property lists save.
//
// The batches are trees of 100 KiB files: 200 and 2,000 into one folder, and 2,000 in twenty
// folders of 100. Each iteration copies the same tree with `cp -r` onto the same file system right
// before the upload, so every figure has its reference from the same moment of the same run:
// per-file wall and processor time of both (the processor time split into the program's own and
// the kernel's), their ratio, the device commands per file and the machine's load. Flat means the
// per-file cost at 2,000 in one folder stays near the cost at 200 and near the cost of twenty
// folders of 100.
//
// On a busy machine the program's own processor time is the figure to trust: the kernel's share of
// both the upload and the copy (file creation, write-back) moves with what others write to disk.
#include "base/kestrune_runtime.h"
#include "bench_machine.h"
#include "bench_support.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

using namespace kestrune;

namespace {

constexpr qint64 batchFileBytes = 100 * 1024;
constexpr int listedObjects = 10000;
constexpr quint32 sdCard = 1;

// Trees of `files` files, made once per count: path(1) holds them in one folder, path(files / 100)
// in folders of 100.
bench::SmallFileTree& batch(int files) {
    static std::map<int, std::unique_ptr<bench::SmallFileTree>> shared;
    std::unique_ptr<bench::SmallFileTree>& tree = shared[files];
    if (!tree)
        tree = std::make_unique<bench::SmallFileTree>(files, batchFileBytes);
    return *tree;
}

// Processor seconds spent so far in the program's own code and in the kernel.
struct Processor {
    double user = 0;
    double system = 0;

    static Processor of(int who) {
        rusage usage{};
        getrusage(who, &usage);
        return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
    }
    Processor operator-(const Processor& earlier) const {
        return {user - earlier.user, system - earlier.system};
    }
    Processor& operator+=(const Processor& more) {
        user += more.user;
        system += more.system;
        return *this;
    }
    double total() const { return user + system; }
};

// Wall and processor seconds of one piece of work.
struct Cost {
    double wall = 0;
    Processor processor;
};

// `cp -r source target`, the reference for a tree upload.
Cost copyTree(const QString& source, const QString& target) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    char cp[] = "cp";
    char recursive[] = "-r";
    char* arguments[] = {cp, recursive, const_cast<char*>(from.constData()),
                         const_cast<char*>(to.constData()), nullptr};
    const Processor before = Processor::of(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    pid_t child = 0;
    int status = 0;
    if (posix_spawnp(&child, "cp", nullptr, nullptr, arguments, environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the reference copy failed");
    return {double(timer.nsecsElapsed()) / 1e9, Processor::of(RUSAGE_CHILDREN) - before};
}

void UploadBatchOfSmallFiles(benchmark::State& state) {
    const int files = int(state.range(0));
    const int folders = int(state.range(1));
    const QString source = batch(files).path(folders);
    quint64 commands = 0;
    Cost upload;
    Cost copy;
    double load = 0;
    for (auto _ : state) {
        // Both copies go at the end of the iteration: kept until the end of the run, a large tree's
        // dirty pages would hold up the writes of the iterations after it.
        QTemporaryDir reference;
        const Cost copied = copyTree(source, reference.filePath(QStringLiteral("copy")));
        copy.wall += copied.wall;
        copy.processor += copied.processor;

        QTemporaryDir root;
        auto counter =
            std::make_shared<testing::CountingMTPTransport>(bench::unpacedSimulator(root.path(), false));
        auto session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {});
        counter->reset();
        const Processor processorBefore = Processor::of(RUSAGE_SELF);
        QElapsedTimer timer;
        timer.start();
        session->upload(UploadRequest{source,
                                      sdCard,
                                      mtp::rootParent,
                                      UploadMode::safeUpload,
                                      std::nullopt,
                                      std::nullopt,
                                      std::nullopt,
                                      {}},
                        {});
        const double wall = double(timer.nsecsElapsed()) / 1e9;
        upload.wall += wall;
        upload.processor += Processor::of(RUSAGE_SELF) - processorBefore;
        commands += counter->commands();
        session->close();
        load += kestrune::bench::loadAverage();
        state.SetIterationTime(wall);
    }
    const double perFile = 1000.0 / (double(files) * double(state.iterations()));
    state.counters["ms_per_file"] = upload.wall * perFile;
    state.counters["cpu_ms_per_file"] = upload.processor.total() * perFile;
    state.counters["user_ms_per_file"] = upload.processor.user * perFile;
    state.counters["sys_ms_per_file"] = upload.processor.system * perFile;
    state.counters["cp_ms_per_file"] = copy.wall * perFile;
    state.counters["cp_cpu_ms_per_file"] = copy.processor.total() * perFile;
    state.counters["cp_sys_ms_per_file"] = copy.processor.system * perFile;
    state.counters["x_cp"] = upload.wall / copy.wall;
    state.counters["cpu_x_cp"] = upload.processor.total() / copy.processor.total();
    state.counters["commands_per_file"] = double(commands) / double(files) / double(state.iterations());
    state.counters["load"] = load / double(state.iterations());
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
    ->ArgNames({"files", "folders"})
    ->Args({200, 1})
    ->Args({2000, 1})
    ->Args({2000, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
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
