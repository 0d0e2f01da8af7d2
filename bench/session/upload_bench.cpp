// An unpaced 1 GiB safe upload through the session and the switch simulator (temporary name,
// SendObjectInfo, streamed SendObject, commit with its listing, rename and verification) against a
// plain copy of the same bytes on the same file system: what the MTP road costs on top of the disk.
#include "base/kestrune_runtime.h"
#include "bench_support.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace kestrune;

namespace {

constexpr qint64 payloadBytes = qint64(1) << 30;
constexpr qint64 copyChunk = 8 << 20; // the session's default chunk

struct Payload {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("payload.bin"));

    Payload() { bench::writePatternFile(path, payloadBytes); }
};

Payload& payload() {
    static Payload shared;
    return shared;
}

void SafeUploadThroughSimulator(benchmark::State& state) {
    const QString source = payload().path;
    QTemporaryDir root;
    auto session =
        MTPDeviceSession::open(bench::unpacedSimulator(root.path()), QStringLiteral("Nintendo Switch"), {});
    const QString landed = root.filePath(QStringLiteral("payload.bin"));
    for (auto _ : state) {
        session->upload(
            UploadRequest{
                source, 1, 0xFFFFFFFF, UploadMode::safeUpload, std::nullopt, std::nullopt, std::nullopt, {}},
            {});
        state.PauseTiming();
        if (QFileInfo(landed).size() != payloadBytes)
            state.SkipWithError("the upload did not land whole");
        QFile::remove(landed);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes);
    session->close();
}

void PlainFileCopy(benchmark::State& state) {
    const QString source = payload().path;
    QTemporaryDir target;
    const QString to = target.filePath(QStringLiteral("copy.bin"));
    for (auto _ : state) {
        if (bench::copyFileInChunks(source, to, copyChunk) != payloadBytes)
            state.SkipWithError("the copy is short");
        state.PauseTiming();
        QFile::remove(to);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes);
}

} // namespace

BENCHMARK(SafeUploadThroughSimulator)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
int main(int argc, char** argv) {
    // The session's diagnostic lines go to a throw-away log, never to the user's logs.
    KestruneRuntime::setTesting(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
