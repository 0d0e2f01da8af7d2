// What bringing back an interrupted queue costs once the console is connected again: 1,000
// interrupted downloads journalled from one folder of 1,000 files two levels below the root (and
// 1,000 interrupted uploads into it), their requests rebuilt by the journal restoration over the
// unpaced switch simulator. Reports the device commands of the whole restoration (counted on the
// transport), the same per item, and the commands of one listing of each folder on the way, which
// is what the restoration should cost (the uploads' folder is listed once, to settle it).
#include "bench_main.h"
#include "bench_support.h"
#include "testing/counting_mtp_transport.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr int items = 1000;
constexpr quint32 sdCard = 1;

QCoro::Task<void> restoreAndMark(JournalRestoration* restoration, SessionLease lease, bool* done) {
    co_await restoration->restoreRequests(lease);
    *done = true;
}

void writeKiBFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1024, 'k')) != 1024)
        throw std::runtime_error("cannot write a file");
}

void restore(benchmark::State& state, TransferJournalRequest::Kind kind) {
    quint64 commands = 0;
    quint64 listingCommands = 0;
    for (auto _ : state) {
        EngineConsole console;
        std::shared_ptr<CountingMTPTransport> counter;
        console.wrapTransport = [&counter](std::shared_ptr<MTPTransport> inner) {
            counter = std::make_shared<CountingMTPTransport>(std::move(inner));
            return counter;
        };
        const QStringList path{QStringLiteral("Album"), QStringLiteral("Shots")};
        QDir().mkpath(console.dataPath(QStringLiteral("saved")));
        const QUuid batch = QUuid::createUuid();
        QList<TransferQueueItem> queue;
        for (int index = 0; index < items; ++index) {
            const QString name = QStringLiteral("shot-%1.jpg").arg(index, 4, 10, QLatin1Char('0'));
            writeKiBFile(console.consolePath(QStringLiteral("Album/Shots/") + name));
            TransferJournalRequest request;
            request.kind = kind;
            request.localPath = console.dataPath(QStringLiteral("saved/") + name);
            if (kind == TransferJournalRequest::Kind::upload) {
                // New pictures, not yet on the console.
                request.localPath = console.dataPath(QStringLiteral("new/new-") + name);
                writeKiBFile(request.localPath);
            }
            request.localFingerprint = LocalFileFingerprint::read(request.localPath);
            request.localExistenceKnown = true;
            request.storageName = QStringLiteral("SD Card");
            request.parentPathNames = path;
            request.parentPathKnown = true;
            request.remoteName = name;
            request.remoteIsFolder = false;
            request.remoteSize = 1024;
            TransferQueueItem item;
            item.id = QUuid::createUuid();
            item.name = name;
            item.direction = kind == TransferJournalRequest::Kind::upload
                                 ? MTPTransferProgress::Direction::upload
                                 : MTPTransferProgress::Direction::download;
            item.state = TransferQueueItem::State::interrupted;
            queue.append(item);
            if (!console.journal->record(item, batch, QStringLiteral("057E:3000:DBI:KESTRUNE-SIM-0001"),
                                         MTPDeviceProfile::dbi, request))
                throw std::runtime_error("cannot journal");
        }
        console.engine->setTransferQueue(queue);
        if (!console.connect())
            throw std::runtime_error("the simulator did not connect");
        JournalRestoration restoration(*console.model, *console.engine, *console.controller);

        const std::shared_ptr<MTPDeviceSession> session = console.session();
        const quint32 album = console.object(QStringLiteral("Album")).id;
        const quint32 shots = console.object(QStringLiteral("Shots"), album).id;
        counter->reset();
        session->list(sdCard, mtp::rootParent);
        session->list(sdCard, album);
        session->list(sdCard, shots);
        listingCommands = counter->commands();

        counter->reset();
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        auto restoring = restoreAndMark(&restoration, console.lease(), &done);
        if (!runEventsUntil([&done] { return done; }))
            throw std::runtime_error("the restoration did not end");
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        commands = counter->commands();
        if (console.engine->transferRequests().size() != items)
            throw std::runtime_error("not every request was rebuilt");
        console.stop();
    }
    state.counters["items"] = items;
    state.counters["commands"] = double(commands);
    state.counters["commands_per_item"] = double(commands) / items;
    state.counters["listing_commands"] = double(listingCommands);
}

void RestoreInterruptedDownloadsFromOneFolder(benchmark::State& state) {
    restore(state, TransferJournalRequest::Kind::download);
}

void RestoreInterruptedUploadsIntoOneFolder(benchmark::State& state) {
    restore(state, TransferJournalRequest::Kind::upload);
}

} // namespace

BENCHMARK(RestoreInterruptedUploadsIntoOneFolder)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(RestoreInterruptedDownloadsFromOneFolder)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

int main(int argc, char** argv) {
    return kestrune::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
