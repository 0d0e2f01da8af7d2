// What an agent pays to page through a folder of 10,000 files with "files.list" (200 entries a
// page, the most a page holds) over the unpaced switch simulator: the first page, which lists the
// whole folder, and each later page, with the device commands a later page sends. The reference in
// the same run is one whole listing of that folder through the session, which is what every page
// cost while each page listed the folder again.
#include "agent/agent_commands.h"
#include "base/settings_store.h"
#include "connection/run_on_device.h"
#include "testing/counting_mtp_transport.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stdexcept>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

constexpr int fileCount = 10'000;
constexpr quint32 pageSize = AgentCommands::maximumPageLimit;
constexpr int pageCount = fileCount / int(pageSize);

// The console with its large folder, connected once for every benchmark.
struct PagingConsole {
    EngineConsole console;
    std::shared_ptr<CountingMTPTransport> counting;
    QTemporaryDir journal;
    std::unique_ptr<AgentAccessStore> access;
    std::shared_ptr<AgentOperationStore> operations;

    PagingConsole() {
        const QString folder = console.consolePath(QStringLiteral("big"));
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create the folder");
        for (int index = 0; index < fileCount; ++index) {
            QFile file(folder + QStringLiteral("/file %1.bin").arg(index, 5, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot create a file");
        }
        console.wrapTransport = [this](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
            counting = std::make_shared<CountingMTPTransport>(std::move(inner));
            return counting;
        };
        if (!console.connect())
            throw std::runtime_error("the simulator did not connect");
        access = std::make_unique<AgentAccessStore>(SettingsStore::inMemory());
        access->set(true, QStringList{}, QStringList{QStringLiteral("/")});
        operations = std::make_shared<AgentOperationStore>(journal.filePath(QStringLiteral("agent.json")));
        operations->acquireOwnership();
    }

    std::unique_ptr<AgentCommands> commands() {
        return std::make_unique<AgentCommands>(AgentCommands::Services{
            *console.model, *console.engine, *console.journal, *access, operations, nullptr, {}, {}});
    }

    quint32 sdCard() const { return console.controller->snapshot().storages.value(0).id; }

    void page(AgentCommands& commands, quint32 offset) {
        AgentBridgeRequest request;
        request.v = 1;
        request.id = QStringLiteral("page");
        request.method = AgentBridgeMethod::filesList;
        request.params.storageID = sdCard();
        request.params.path = QStringLiteral("/big");
        request.params.limit = pageSize;
        request.params.offset = offset;
        const AgentIPCResponse reply = QCoro::waitFor(commands.handleAgentCommand(request));
        if (!reply.ok || reply.result->files->size() != qsizetype(pageSize))
            throw std::runtime_error("a page did not come");
    }
};

// Made after the application object and gone before it.
std::unique_ptr<PagingConsole> sharedConsole;

PagingConsole& pagingConsole() {
    return *sharedConsole;
}

// The first page: nothing kept yet, so the folder is listed whole.
void FirstPage(benchmark::State& state) {
    PagingConsole& console = pagingConsole();
    for (auto _ : state) {
        const std::unique_ptr<AgentCommands> commands = console.commands();
        QElapsedTimer timer;
        timer.start();
        console.page(*commands, 0);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}

// Every later page of the folder, after the first.
void LaterPages(benchmark::State& state) {
    PagingConsole& console = pagingConsole();
    quint64 commandsSent = 0;
    qint64 pages = 0;
    for (auto _ : state) {
        const std::unique_ptr<AgentCommands> commands = console.commands();
        console.page(*commands, 0);
        console.counting->reset();
        QElapsedTimer timer;
        timer.start();
        for (int page = 1; page < pageCount; ++page)
            console.page(*commands, quint32(page) * pageSize);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9 / (pageCount - 1));
        commandsSent += console.counting->commands();
        pages += pageCount - 1;
    }
    state.counters["commands_per_page"] = double(commandsSent) / double(pages);
}

// The reference: one whole listing of the folder through the session.
void WholeListing(benchmark::State& state) {
    PagingConsole& console = pagingConsole();
    const std::shared_ptr<MTPDeviceSession> session = console.console.session();
    const quint32 storage = console.sdCard();
    const quint32 folder = console.console.object(QStringLiteral("big")).id;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto listing = runOnDevice([session, storage, folder] { return session->list(storage, folder); });
        const QList<MTPObject> objects = QCoro::waitFor(std::move(listing));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (objects.size() != fileCount)
            throw std::runtime_error("the listing is incomplete");
    }
}

} // namespace

BENCHMARK(FirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LaterPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(WholeListing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    sharedConsole = std::make_unique<PagingConsole>();
    benchmark::RunSpecifiedBenchmarks();
    sharedConsole->console.stop();
    sharedConsole.reset();
    benchmark::Shutdown();
    return 0;
}
