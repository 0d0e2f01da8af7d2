// What the session's reading road costs through the switch simulator, unpaced: listing a folder of
// 10,000 objects (one GetObjectHandles, 10,000 GetObjectInfo, the file-manager sort), and a 1 GiB
// download (GetObject streamed into a hidden temporary file, then moved into place) against a plain
// copy of the same bytes on the same file system.
#include "bench_support.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace kestrune;

namespace {

// Each benchmark puts its files under a temporary root before it opens a session, looks up the
// object it needs, and only then enters the timed loop. The download and the plain copy read the
// same payload, so their byte rates can be set side by side. Both check what landed and delete it
// with the timer paused, so every pass starts without a target file.
constexpr quint32 sdCard = 1;
constexpr qint64 payloadBytes = qint64(1) << 30;
constexpr qint64 copyChunk = 8 << 20; // the session's default chunk

// A console folder served by the unpaced simulator, with an open session on it.
struct Console {
    // Declared before the session, so it is destroyed after it: members go in reverse order.
    QTemporaryDir root;
    std::shared_ptr<MTPDeviceSession> session;

    void open() {
        session = MTPDeviceSession::open(bench::unpacedSimulator(root.path()),
                                         QStringLiteral("Nintendo Switch"), {});
    }
    // Returns a copy, since the list searched is a temporary; the first match wins, and a missing
    // name throws.
    MTPObject find(const QString& name) {
        for (const MTPObject& object : session->list(sdCard, mtp::rootParent))
            if (object.name == name)
                return object;
        throw std::runtime_error("object not found");
    }
};

void ListTenThousandObjects(benchmark::State& state) {
    Console console;
    const QString folder = console.root.filePath(QStringLiteral("Many"));
    QDir().mkpath(folder);
    for (int index = 0; index < 10000; ++index) {
        QFile file(folder + QStringLiteral("/save %1.bin").arg(index));
        // Opening for writing is enough to create the empty file; the destructor closes it.
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot create a listing entry");
    }
    console.open();
    const MTPObject many = console.find(QStringLiteral("Many"));
    for (auto _ : state) {
        const QList<MTPObject> listed = console.session->list(sdCard, many.id);
        // SkipWithError does not leave the loop body, so the line below still runs before the loop
        // ends.
        if (listed.size() != 10000)
            state.SkipWithError("the listing is incomplete");
        benchmark::DoNotOptimize(listed.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    console.session->close();
}

struct Payload {
    Console console;
    // Its initialiser reads `console.root`, so `console` must stay declared above it.
    QString path = console.root.filePath(QStringLiteral("payload.bin"));

    Payload() { bench::writePatternFile(path, payloadBytes); }
};

// The file is written on the first call, ahead of the caller's timed loop, and then kept until the
// program exits.
Payload& payload() {
    static Payload shared;
    return shared;
}

void DownloadThroughSimulator(benchmark::State& state) {
    Payload& source = payload();
    // The payload outlives this function, so each run opens a new session on it and closes it at
    // the end.
    source.console.open();
    const MTPObject object = source.console.find(QStringLiteral("payload.bin"));
    QTemporaryDir target;
    const QString landed = target.filePath(QStringLiteral("payload.bin"));
    for (auto _ : state) {
        source.console.session->downloadFile({object, landed, false, std::nullopt}, {});
        state.PauseTiming();
        if (QFileInfo(landed).size() != payloadBytes)
            state.SkipWithError("the download did not land whole");
        QFile::remove(landed);
        state.ResumeTiming();
    }
    // Three passes count 3 x 1,073,741,824 = 3,221,225,472 bytes.
    state.SetBytesProcessed(state.iterations() * payloadBytes);
    source.console.session->close();
}

void PlainFileCopy(benchmark::State& state) {
    const QString source = payload().path;
    QTemporaryDir target;
    const QString to = target.filePath(QStringLiteral("copy.bin"));
    for (auto _ : state) {
        const qint64 copied = bench::copyFileInChunks(source, to, copyChunk);
        state.PauseTiming();
        if (copied != payloadBytes)
            state.SkipWithError("the copy is incomplete");
        QFile::remove(to);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes);
}

} // namespace

// With no fixed iteration count, the library may call the function several times to find one, and
// each call creates the 10,000 files again.
BENCHMARK(ListTenThousandObjects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DownloadThroughSimulator)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
