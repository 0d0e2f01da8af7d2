/*
 * Builds a working transfer stack for tests around a session controller whose connector opens a
 * simulated console, or a session the test supplies. After connect() has succeeded, a test makes
 * requests from the current lease and hands them to startRun(), which binds runQueue() to the
 * model as its operation. That coroutine feeds the item loop, and each item is moved on a device
 * worker while the test turns the event loop with runEventsUntil(). Teardown runs the other way:
 * the connection is stopped and the workers are waited for before anything they use is destroyed.
 */
#include "transfer_engine/testing/engine_console.h"

#include "base/errors.h"
#include "base/local_file_fingerprint.h"
#include "connection/device_connectors.h"
#include "connection/device_identity.h"
#include "connection/run_on_device.h"
#include "connection/testing/lasting_pause.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "transfer_engine/item_loop.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace kestrune::testing {

namespace {

// Both object() and uploadRequest() use this storage, so an uploaded file can be looked up again.
constexpr quint32 sdCard = 1;

// The raw pointer is used again after each wait, so the console must outlive this task; its
// destructor stops the controller before any member goes.
QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> openConsole(EngineConsole* console,
                                                                std::stop_token token) {
    if (console->options.openSession) {
        auto opening = runOnDevice([open = console->options.openSession, token] { return open(token); });
        std::shared_ptr<MTPDeviceSession> session = co_await std::move(opening);
        // Holds on to each session opened, so after a reconnection the earlier one is still there
        // at the lower index.
        console->sessions.push_back(session);
        co_return session;
    }
    // What the worker needs is copied out first, so the lambda below does not touch the console
    // object from another thread.
    const QString root = console->console.path();
    std::shared_ptr<SimulatorPacer> pacer =
        console->options.pacer ? console->options.pacer : std::make_shared<UnpacedSimulatorPacer>();
    const qint64 chunk = console->options.chunkSize;
    const auto wrap = console->wrapTransport;
    const std::shared_ptr<std::atomic<quint64>> freeSpace = console->options.freeSpace;
    LocalSwitchMTPTransport::Environment environment;
    // At 0 the variable is not inserted and the simulator chooses its own speed.
    if (console->options.linkMiBPerSecond > 0)
        environment.insert(QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"),
                           QString::number(console->options.linkMiBPerSecond));
    auto opening = runOnDevice([root, pacer, chunk, wrap, freeSpace, environment, token]() {
        LocalSwitchMTPTransport::Options simulator;
        simulator.pacer = pacer;
        // The atomic is loaded at each call, so a test can store 0 during a run and the next
        // question finds the card full. The cast precedes the shift because 1 << 40 does not fit a
        // 32-bit int.
        simulator.volumeSpace = [freeSpace](const QString&) {
            return simfs::VolumeSpace{quint64(1) << 40, freeSpace ? freeSpace->load() : quint64(1) << 40};
        };
        std::shared_ptr<MTPTransport> transport =
            std::make_shared<LocalSwitchMTPTransport>(root, false, environment, simulator);
        // Wrapped before the session opens, so the wrapper sees the traffic of the opening too.
        if (wrap)
            transport = wrap(std::move(transport));
        return MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token,
                                      {.transferChunkSize = chunk, .uptime = {}, .logObserver = {}});
    });
    std::shared_ptr<MTPDeviceSession> session = co_await std::move(opening);
    console->sessions.push_back(session);
    co_return session;
}

// Needs a controller. Without a connection, lease() yields a default lease and the generation
// comes from that. The empty list states a known path at the root, which differs from leaving the
// path unset.
TransferRequestBinding bindingFor(const EngineConsole& console) {
    TransferRequestBinding binding;
    binding.deviceIdentity = deviceIdentity(console.controller->snapshot());
    binding.connectionGeneration = console.lease().token.rawValue;
    binding.remoteParentPath = QStringList{};
    return binding;
}

} // namespace

EngineConsole::EngineConsole()
    : EngineConsole(Options()) {}

// Built in order of dependence: the admission policy takes the controller's pointer, and the model
// and engine are given the stores by reference, so those must exist first.
EngineConsole::EngineConsole(Options chosen)
    : options(std::move(chosen)) {
    DeviceSessionController::Options controllerOptions;
    // Captures this, so the console has to stay at its address while the controller lives.
    controllerOptions.connector = [this](USBMTPDeviceDescriptor, bool, std::stop_token token) {
        return openConsole(this, token);
    };
    controllerOptions.discovery = simulatorDiscovery();
    // With the automatic policy answering no, the test decides through connect() when a connection
    // begins.
    controllerOptions.automaticConnectionPolicy = [] { return false; };
    controller = std::make_unique<DeviceSessionController>(std::move(controllerOptions));
    admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
    queue = std::make_unique<TransferQueueStore>();
    if (options.beforeStores)
        options.beforeStores(data.path());
    history = std::make_unique<TransferHistoryStore>(StoreLocation(dataPath(QStringLiteral("history.json"))));
    journal = std::make_unique<TransferJournalStore>(
        StoreLocation(dataPath(QStringLiteral("transfer-journal.json"))), options.journalEnvironment);
    // No wait of the model or the engine runs out on a clock a busy machine stretches.
    AppModel::Options modelOptions = options.model;
    if (!modelOptions.pause)
        modelOptions.pause = lastingPause();
    TransferEngine::Options engineOptions = options.engine;
    if (!engineOptions.pause)
        engineOptions.pause = lastingPause();
    model = std::make_unique<AppModel>(
        AppModel::Services{AppConfiguration{}, nullptr, *journal, *controller, *admission}, modelOptions);
    model->followSessionController();
    engine = std::make_unique<TransferEngine>(
        TransferEngine::Services{*model, dialogs, *queue, *history, *journal}, std::move(engineOptions));
}

// The engine goes before the model it was given. The remaining members follow in reverse order of
// declaration, so the stores are gone before the temporary folders that hold their files.
EngineConsole::~EngineConsole() {
    stop();
    engine.reset();
    model.reset();
    // A pending notice or watchdog ends when its owner goes, on a later turn of the loop.
    endStoppedPauses();
}

bool EngineConsole::connect() {
    controller->connect(simulatorDeviceDescriptor(), false);
    // A failed attempt ends the wait too: the test fails with it at once.
    runEventsUntil([this] {
        const ConnectionPhase::Kind phase = controller->snapshot().phase.kind();
        return phase == ConnectionPhase::Kind::ready || phase == ConnectionPhase::Kind::failed;
    });
    // Asked again, because the wait ends on failure as well as on success.
    return controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready;
}

// Can run twice: the controller is kept after a stop, so the destructor stops it again even if the
// test already did.
void EngineConsole::stop() {
    if (!controller)
        return;
    bool done = false;
    // Takes its pointers as parameters rather than captures, because a coroutine frame copies
    // parameters, while captures stay in the lambda object. The flag is a local of this function,
    // which does not return until it is set.
    auto stopping = [](DeviceSessionController* target, bool* flag) -> QCoro::Task<void> {
        co_await target->stop();
        *flag = true;
    };
    auto task = stopping(controller.get(), &done);
    runEventsUntil([&] { return done; });
    // Every worker back, however long a busy machine takes: what they use goes next.
    deviceWorkerPool()->waitForDone();
    // Delivers what the finished workers posted to this thread while its receivers still exist.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QString EngineConsole::consolePath(const QString& relative) const {
    return console.filePath(relative);
}

QString EngineConsole::dataPath(const QString& relative) const {
    return data.filePath(relative);
}

SessionLease EngineConsole::lease() const {
    return controller->capturedLease().value_or(SessionLease{});
}

std::shared_ptr<MTPDeviceSession> EngineConsole::session() const {
    return controller->mtpSession(lease());
}

// Needs a connected session and lists on the calling thread, not on a device worker. The first
// entry with exactly that name wins; no match throws, so a test need not check for an empty
// object.
MTPObject EngineConsole::object(const QString& name, quint32 parent) const {
    for (const MTPObject& listed : session()->list(sdCard, parent))
        if (listed.name == name)
            return listed;
    throw MTPProtocolError::malformedData(QStringLiteral("path does not exist"));
}

// The condition is tested before the first turn, so one that already holds returns without
// handling an event.
bool runEventsUntil(const std::function<bool()>& condition) {
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return true;
}

namespace {

// One queue request straight on the session, as a driver without the item executor moves it.
QCoro::Task<TransferQueueItem::Verification> moveItem(TransferQueueRequest request,
                                                      std::shared_ptr<MTPDeviceSession> session,
                                                      MTPDeviceSession::ProgressCallback progress,
                                                      std::stop_token stop) {
    // The verification is a constant for each direction: a failure leaves as an exception, so the
    // return is reached only when the session call came back normally.
    if (const TransferQueueRequest::Download* download = request.download()) {
        DownloadRequest wanted{download->object, download->destination, download->replaceExisting,
                               download->expectedDestination};
        auto moving =
            runOnDevice([session, wanted, progress, stop] { session->downloadTree(wanted, progress, stop); });
        co_await std::move(moving);
        co_return TransferQueueItem::Verification::localBytesVerified;
    }
    const TransferQueueRequest::Upload& upload = *request.upload();
    UploadRequest wanted;
    wanted.localPath = upload.localPath;
    wanted.storageID = upload.storageID;
    wanted.parentID = upload.parentID;
    wanted.expectedSource = upload.expectedSource;
    // Everything is captured by value, the session included, so the worker depends on nothing in
    // this frame.
    auto moving = runOnDevice([session, wanted, progress, stop] { session->upload(wanted, progress, stop); });
    co_await std::move(moving);
    co_return TransferQueueItem::Verification::remoteListingVerified;
}

} // namespace

QCoro::Task<void> runQueue(QPointer<TransferEngine> engine, QList<QUuid> ids, quint64 generation,
                           SessionLease lease, std::shared_ptr<MTPDeviceSession> session,
                           AppModel::OperationToken token, std::stop_token stop) {
    // Checked before the first use, since the engine may be gone by the time the task runs.
    if (!engine)
        co_return;
    // The driver's lambdas use this raw pointer unchecked, so they may be called only while the
    // engine lives.
    TransferEngine* owner = engine.data();
    ItemDriver driver;
    // An item whose request has been dropped is not runnable; perform relies on this, as it
    // dereferences the lookup without a check.
    driver.isRunnable = [owner](qsizetype, QUuid id) { return owner->transferRequests().contains(id); };
    driver.perform = [owner, lease, session, stop](qsizetype, QUuid id) {
        return moveItem(*owner->transferRequests().constFind(id), session, owner->progressHandler(lease, id),
                        stop);
    };
    auto looping = runQueueItems(engine, {ids, generation, lease, session}, std::move(driver), stop);
    const ItemLoopOutcome outcome = co_await std::move(looping);
    // Asked after the wait, during which the engine may have gone, the session been replaced or a
    // newer run begun. In each case this run must leave the shared state alone.
    if (outcome.ending != ItemLoopOutcome::Ending::superseded && engine &&
        engine->model().sessionController().isCurrent(lease)) {
        engine->finishTransfer(generation, nullptr, token);
        engine->showQueueCompletionNotice(QStringLiteral("Transfers completed."));
    }
}

std::optional<quint64> startRun(TransferEngine& engine, const QList<TransferQueueRequest>& requests,
                                AppModel::OperationKind kind, SessionLease lease,
                                std::shared_ptr<MTPDeviceSession> session) {
    // Preparing comes first because the loop works on the ids it returns; no ids means there is
    // nothing to begin.
    const QList<QUuid> ids = engine.prepareTransferQueue(requests, TransferQueueItem::Purpose::fileTransfer);
    if (ids.isEmpty())
        return std::nullopt;
    const std::optional<quint64> generation = engine.beginTransfer(kind);
    if (!generation)
        return std::nullopt;
    // Relies on a successful beginTransfer() having left an operation token in the model.
    const AppModel::OperationToken token = *engine.model().operationToken();
    std::stop_source stop;
    // A QCoro task starts at once, so runQueue() runs up to its first suspension before the
    // binding is made. Copies of a stop source share one state, so a stop asked for through the
    // model reaches the token passed here.
    engine.model().bindOperationTask(
        runQueue(&engine, ids, *generation, lease, session, token, stop.get_token()), token, stop);
    return generation;
}

TransferQueueRequest downloadRequest(const EngineConsole& console, const MTPObject& object,
                                     const QString& destination) {
    // The destination's state is recorded now and replacing is off, so create any file meant to be
    // there before calling this.
    return TransferQueueRequest::Download{object, destination, false, LocalFileFingerprint::read(destination),
                                          bindingFor(console)};
}

TransferQueueRequest uploadRequest(const EngineConsole& console, const QString& source, quint32 parentID) {
    // The source is fingerprinted here, so it needs its final content before the call.
    return TransferQueueRequest::Upload{source, sdCard, parentID, LocalFileFingerprint::read(source),
                                        bindingFor(console)};
}

QList<TransferQueueItem::State> EngineConsole::queueStates() const {
    QList<TransferQueueItem::State> result;
    for (const TransferQueueItem& item : engine->transferQueue())
        result.append(item.state);
    return result;
}

QList<TransferQueueItem::Verification> EngineConsole::queueVerifications() const {
    QList<TransferQueueItem::Verification> result;
    for (const TransferQueueItem& item : engine->transferQueue())
        result.append(item.verification);
    return result;
}

} // namespace kestrune::testing
