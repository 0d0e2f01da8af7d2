// Unpaced simulator throughput against a plain copy of the same bytes: what the exchange itself
// costs on top of the file system (containers, locking, buffer copies).
#include "bench_support.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_upload_info.h"
#include "mtp/simulator/local_switch_mtp_transport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// Moves one 64 MiB object down and up through the simulator's transport and copies the same bytes
// between plain files as the baseline. Bench owns the temporary folder, the transport and the
// running transaction number. An operation writes its command, and for uploads its data, then
// calls drain, which consumes containers until the response. The response has to be drained before
// the next operation is written.
constexpr qint64 objectBytes = 64 << 20;
constexpr qint64 chunkBytes = 8 << 20; // the session's default transfer chunk
constexpr std::chrono::seconds timeout{60};

struct Bench {
    QTemporaryDir dir;
    // root is derived from dir and the transport from root, so the declaration order matters; on
    // destruction the transport goes before its folder.
    QString root = QDir(dir.path()).canonicalPath();
    std::unique_ptr<LocalSwitchMTPTransport> transport;
    quint32 transaction = 0;
    qint64 lastDataBytes = 0; // payload bytes of the last data phase drained

    Bench() {
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        transport = std::make_unique<LocalSwitchMTPTransport>(
            root, false, LocalSwitchMTPTransport::Environment{}, options);
        kestrune::bench::writePatternFile(source(), objectBytes);
    }

    QString source() const { return root + QStringLiteral("/.KestruneSimulator/Install/source.bin"); }

    // Reads containers until the response arrives; returns its code.
    quint16 drain() {
        // A read may end anywhere, inside a payload or inside a header, so pending and head both
        // carry over from one read to the next.
        qint64 pending = 0; // bytes of the current container still to come
        QByteArray head;
        lastDataBytes = 0;
        for (;;) {
            const QByteArray bytes = transport->read(chunkBytes, timeout);
            if (bytes.isEmpty())
                throw std::runtime_error("no response");
            qsizetype offset = 0;
            while (offset < bytes.size()) {
                // Payload is counted and skipped rather than copied, which keeps this loop's own
                // cost small.
                if (pending > 0) {
                    const qint64 take = std::min<qint64>(pending, bytes.size() - offset);
                    pending -= take;
                    offset += take;
                    continue;
                }
                // Collects the 12 header bytes, possibly over several reads: with 5 already in
                // head, at most 7 more are taken.
                const qsizetype take = std::min<qsizetype>(12 - head.size(), bytes.size() - offset);
                head += bytes.sliced(offset, take);
                offset += take;
                if (head.size() < 12)
                    continue;
                MTPByteReader reader(head);
                const quint32 length = reader.readUInt32();
                const quint16 type = reader.readUInt16();
                const quint16 code = reader.readUInt16();
                head.clear();
                if (type == MTPContainerType::response)
                    return code;
                // length includes the header. A 64 MiB object announces 67,108,876 bytes, leaving
                // 67,108,864, which GetObjectUnpaced compares with objectBytes.
                pending = qint64(length) - 12;
                lastDataBytes = pending;
            }
        }
    }

    quint16 transact(quint16 operation, const QList<quint32>& parameters) {
        transport->write(MTPContainer::command(operation, ++transaction, parameters), timeout);
        return drain();
    }

    quint32 sourceHandle() {
        transport->write(MTPContainer::command(0x1007, ++transaction, {3, 0, 0xFFFFFFFF}), timeout);
        // Unlike drain, this reads until a read comes back empty, then cuts off the last 12 bytes,
        // a response without parameters, to leave the data container. The source must be the first
        // handle listed; an empty list gives 0.
        QByteArray all;
        for (QByteArray bytes; !(bytes = transport->read(chunkBytes, timeout)).isEmpty();)
            all += bytes;
        MTPByteReader reader(MTPContainer::decode(all.first(all.size() - 12)).payload);
        return reader.readUInt32Array().value(0);
    }
};

void GetObjectUnpaced(benchmark::State& state) {
    Bench bench;
    const quint32 handle = bench.sourceHandle();
    for (auto _ : state) {
        // The size is checked along with the code, so a short transfer cannot pass as a fast one.
        if (bench.transact(rawValue(MTPOperation::getObject), {handle}) != 0x2001 ||
            bench.lastDataBytes != objectBytes)
            state.SkipWithError("GetObject failed");
    }
    state.SetBytesProcessed(state.iterations() * objectBytes);
}

void SendObjectUnpaced(benchmark::State& state) {
    Bench bench;
    const QByteArray piece(chunkBytes, 'u');
    for (auto _ : state) {
        MTPUploadInfo info;
        info.storageID = 3;
        info.parentID = 0xFFFFFFFF;
        info.name = QStringLiteral("upload.bin");
        info.size = objectBytes;
        // Command and data of one operation share a transaction number: it is raised here and
        // reused for the data.
        bench.transport->write(MTPContainer::command(0x100C, ++bench.transaction, {3, 0xFFFFFFFF}), timeout);
        bench.transport->write(MTPContainer::data(0x100C, bench.transaction, info.encode()), timeout);
        bench.drain();
        bench.transport->write(MTPContainer::command(0x100D, ++bench.transaction), timeout);
        // The header announces all 64 MiB and eight bare pieces of 8 MiB follow. objectBytes must
        // stay a multiple of chunkBytes, or the last piece would run past the announced length.
        bench.transport->write(MTPContainer::dataHeader(0x100D, bench.transaction, objectBytes), timeout);
        for (qint64 sent = 0; sent < objectBytes; sent += chunkBytes)
            bench.transport->write(piece, timeout);
        if (bench.drain() != 0x2001)
            state.SkipWithError("SendObject failed");
        // Deleting the upload is untimed, and lets the next iteration send the same name to a
        // folder without it.
        state.PauseTiming();
        QFile::remove(bench.root + QStringLiteral("/.KestruneSimulator/Install/upload.bin"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * objectBytes);
}

// The same bytes through read(2) and write(2) in the same chunk size.
void PlainFileCopy(benchmark::State& state) {
    Bench bench;
    // The copy lands in the same temporary folder as the simulator's files, so the baseline uses
    // the same file system.
    const QString to = bench.root + QStringLiteral("/copy.bin");
    for (auto _ : state) {
        if (kestrune::bench::copyFileInChunks(bench.source(), to, chunkBytes) != objectBytes)
            state.SkipWithError("the copy is short");
        state.PauseTiming();
        QFile::remove(to);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * objectBytes);
}

} // namespace

BENCHMARK(GetObjectUnpaced)->Unit(benchmark::kMillisecond);
BENCHMARK(SendObjectUnpaced)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainFileCopy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
