// An unpaced 1 GiB safe upload through the session and the switch simulator (temporary name,
// SendObjectInfo, streamed SendObject, commit with its listing, rename and verification) against a
// plain copy of the same bytes on the same file system: what the MTP road costs on top of the disk.
#include "base/kestrune_runtime.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

using namespace kestrune;

namespace {

constexpr qint64 payloadBytes = qint64(1) << 30;
constexpr qint64 copyChunk = 8 << 20; // the session's default chunk

struct Payload {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("payload.bin"));

    Payload() {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot create the payload");
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype index = 0; index < block.size(); ++index)
            block[index] = char(index * 31 + 7);
        for (qint64 written = 0; written < payloadBytes; written += block.size())
            file.write(block);
    }
};

Payload& payload() {
    static Payload shared;
    return shared;
}

void SafeUploadThroughSimulator(benchmark::State& state) {
    const QString source = payload().path;
    QTemporaryDir root;
    LocalSwitchMTPTransport::Options options;
    options.pacer = std::make_shared<UnpacedSimulatorPacer>();
    options.volumeSpace = [](const QString&) {
        return simfs::VolumeSpace{quint64(1) << 40, quint64(1) << 40};
    };
    auto transport = std::make_shared<LocalSwitchMTPTransport>(
        QDir(root.path()).canonicalPath(), false, LocalSwitchMTPTransport::Environment{}, options);
    auto session = MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), {});
    const QString landed = root.filePath(QStringLiteral("payload.bin"));
    for (auto _ : state) {
        session->upload(source, 1, 0xFFFFFFFF, UploadMode::safeUpload, std::nullopt, std::nullopt,
                        std::nullopt, {}, {});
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
    const QByteArray to = QFile::encodeName(target.filePath(QStringLiteral("copy.bin")));
    QByteArray buffer(copyChunk, Qt::Uninitialized);
    for (auto _ : state) {
        const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        qint64 copied = 0;
        for (ssize_t got; (got = ::read(in, buffer.data(), size_t(buffer.size()))) > 0;)
            copied += ::write(out, buffer.constData(), size_t(got));
        ::close(in);
        ::close(out);
        if (copied != payloadBytes)
            state.SkipWithError("the copy is short");
        state.PauseTiming();
        ::unlink(to.constData());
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
