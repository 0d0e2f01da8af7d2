// Many small downloads into one folder through the session and the unpaced simulator: 200 and
// 2,000 files of 100 KiB, one GetObject each, one after another into one local folder, as a Share
// of many files or a backup of small saves does. Per download: wall time and the whole process's
// processor time (every thread: the session's, the simulator's and any that watches the folder),
// split into the program's own and the kernel's, and the machine's load.
//
// Each file is either synced before it takes its name and its folder after it (a plain download),
// or left unsynced under a staging name (the engine's batches, which sync many files at once):
// the second leaves out the disk's flushes, whose time moves with what others write, and shows what
// the download's own work costs.
//
// The same files as one folder download (in folders of 100) show what making and holding the folders
// and writing each file into its own costs; 2,000 files in 100 folders of 20 weigh the folders'
// own work (making, naming, syncing their names) more.
//
// On a busy machine the processor time is the figure to trust; compare it with the same program
// built at another commit, run in turns beside the same load.
#include "base/private_folder_records.h"
#include "bench_machine.h"
#include "bench_support.h"
#include "mtp/mtp_sentinels.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>

using namespace kestrune;

namespace {

constexpr quint32 sdCard = 1;
constexpr qint64 fileBytes = 100 * 1024;

// Processor seconds of every thread of the process so far: its own code and the kernel's.
struct Processor {
    double user = 0;
    double system = 0;

    static Processor now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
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

// A console whose SD card holds one folder of `files` small files, made once per count, with an
// open session and the files' objects; and the same files in folders of 100 (the folder's object).
struct Console {
    bench::SmallFileTree tree;
    std::shared_ptr<MTPDeviceSession> session;
    QList<MTPObject> objects;
    MTPObject folders;

    explicit Console(int files)
        : tree(files, fileBytes) {
        session = MTPDeviceSession::open(bench::unpacedSimulator(tree.dir.path()),
                                         QStringLiteral("Nintendo Switch"), {});
        const QString folderName = QFileInfo(tree.path(1)).fileName();
        const QString foldersName = QFileInfo(tree.path(files / 100)).fileName();
        for (const MTPObject& object : session->list(sdCard, mtp::rootParent)) {
            if (object.name == folderName)
                objects = session->list(sdCard, object.id);
            if (object.name == foldersName)
                folders = object;
        }
        if (objects.size() != files)
            throw std::runtime_error("the console's folder is incomplete");
    }
};

// A console whose SD card holds one folder of `folders` folders of `each` small files.
struct FolderConsole {
    QTemporaryDir dir;
    std::shared_ptr<MTPDeviceSession> session;
    MTPObject tree;

    FolderConsole(int folders, int each) {
        const QString first = dir.filePath(QStringLiteral("pattern.bin"));
        bench::writePatternFile(first, fileBytes);
        for (int folder = 0; folder < folders; ++folder) {
            const QString path =
                dir.filePath(QStringLiteral("Spread/Folder %1").arg(folder, 3, 10, QLatin1Char('0')));
            QDir().mkpath(path);
            for (int file = 0; file < each; ++file)
                QFile::copy(first, path + QStringLiteral("/file %1.bin").arg(file, 4, 10, QLatin1Char('0')));
        }
        QFile::remove(first);
        session = MTPDeviceSession::open(bench::unpacedSimulator(dir.path()),
                                         QStringLiteral("Nintendo Switch"), {});
        for (const MTPObject& object : session->list(sdCard, mtp::rootParent))
            if (object.name == QLatin1String("Spread"))
                tree = object;
        if (tree.name.isEmpty())
            throw std::runtime_error("the console's folder is missing");
    }
};

Console& console(int files) {
    static std::map<int, std::unique_ptr<Console>> shared;
    std::unique_ptr<Console>& made = shared[files];
    if (!made)
        made = std::make_unique<Console>(files);
    return *made;
}

void DownloadSmallFilesIntoOneFolder(benchmark::State& state) {
    const int files = int(state.range(0));
    const bool synced = state.range(1) != 0;
    Console& source = console(files);
    double wall = 0;
    Processor processor;
    double load = 0;
    for (auto _ : state) {
        // Removed at the end of the iteration, outside what is measured.
        QTemporaryDir target;
        const QString folder = target.filePath(QStringLiteral("Downloads"));
        QDir().mkpath(folder);
        const Processor before = Processor::now();
        QElapsedTimer timer;
        timer.start();
        int index = 0;
        for (const MTPObject& object : std::as_const(source.objects)) {
            DownloadRequest request{object, folder + QLatin1Char('/') + object.name, false, std::nullopt};
            if (!synced) {
                request.syncsFolder = false;
                request.stagingName = QStringLiteral(".staged-%1").arg(index);
            }
            source.session->downloadFile(request, {});
            ++index;
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        processor += Processor::now() - before;
        wall += elapsed;
        state.SetIterationTime(elapsed);
        if (QDir(folder).entryList(QDir::Files | QDir::Hidden).size() != files)
            state.SkipWithError("a download did not land");
        load += bench::loadAverage();
    }
    const double perDownload = 1000.0 / (double(files) * double(state.iterations()));
    state.counters["ms_per_download"] = wall * perDownload;
    state.counters["cpu_ms_per_download"] = processor.total() * perDownload;
    state.counters["user_ms_per_download"] = processor.user * perDownload;
    state.counters["sys_ms_per_download"] = processor.system * perDownload;
    state.counters["load"] = load / double(state.iterations());
}

// The same files as one folder download, in folders of 100: each folder is made and held, each file
// goes into the folder it belongs in, synced and named, as a download of a folder the user chose.
void DownloadSmallFilesAsAFolder(benchmark::State& state) {
    const int files = int(state.range(0));
    Console& source = console(files);
    double wall = 0;
    Processor processor;
    double load = 0;
    for (auto _ : state) {
        QTemporaryDir target;
        const QString folder = target.filePath(source.folders.name);
        const Processor before = Processor::now();
        QElapsedTimer timer;
        timer.start();
        source.session->downloadTree({source.folders, folder, false, LocalFileFingerprint::read(folder)}, {});
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        processor += Processor::now() - before;
        wall += elapsed;
        state.SetIterationTime(elapsed);
        if (QDir(folder + QStringLiteral("/Folder 00")).entryList(QDir::Files).size() != 100)
            state.SkipWithError("a download did not land");
        load += bench::loadAverage();
    }
    const double perDownload = 1000.0 / (double(files) * double(state.iterations()));
    state.counters["ms_per_download"] = wall * perDownload;
    state.counters["cpu_ms_per_download"] = processor.total() * perDownload;
    state.counters["user_ms_per_download"] = processor.user * perDownload;
    state.counters["sys_ms_per_download"] = processor.system * perDownload;
    state.counters["load"] = load / double(state.iterations());
}

// 2,000 files in 100 folders of 20, as one folder download.
void DownloadSmallFilesInManyFoldersAsAFolder(benchmark::State& state) {
    const int folders = int(state.range(0));
    const int each = int(state.range(1));
    static std::map<std::pair<int, int>, std::unique_ptr<FolderConsole>> shared;
    std::unique_ptr<FolderConsole>& source = shared[{folders, each}];
    if (!source)
        source = std::make_unique<FolderConsole>(folders, each);
    // As the app does: each folder is recorded while it stands under its private name.
    const QTemporaryDir records;
    fs::PrivateFolderRecords::setRecordFolder(records.filePath(QStringLiteral("records")));
    double wall = 0;
    Processor processor;
    double load = 0;
    for (auto _ : state) {
        QTemporaryDir target;
        const QString folder = target.filePath(source->tree.name);
        const Processor before = Processor::now();
        QElapsedTimer timer;
        timer.start();
        source->session->downloadTree({source->tree, folder, false, LocalFileFingerprint::read(folder)}, {});
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        processor += Processor::now() - before;
        wall += elapsed;
        state.SetIterationTime(elapsed);
        if (QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() != folders ||
            QDir(folder + QStringLiteral("/Folder 000")).entryList(QDir::Files).size() != each)
            state.SkipWithError("a download did not land");
        load += bench::loadAverage();
    }
    const double perDownload = 1000.0 / (double(folders * each) * double(state.iterations()));
    state.counters["ms_per_download"] = wall * perDownload;
    state.counters["cpu_ms_per_download"] = processor.total() * perDownload;
    state.counters["user_ms_per_download"] = processor.user * perDownload;
    state.counters["sys_ms_per_download"] = processor.system * perDownload;
    state.counters["load"] = load / double(state.iterations());
    fs::PrivateFolderRecords::setRecordFolder(std::nullopt);
}

} // namespace

BENCHMARK(DownloadSmallFilesInManyFoldersAsAFolder)
    ->ArgNames({"folders", "each"})
    ->Args({100, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(DownloadSmallFilesAsAFolder)
    ->ArgNames({"files"})
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(DownloadSmallFilesIntoOneFolder)
    ->ArgNames({"files", "synced"})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK_MAIN();
