#include "agent/agent_commands.h"
#include "agent/agent_package_folder.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "connection/app_model.h"
#include "connection/async.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/dbi_storage_role.h"
#include "session/mtp_device_session.h"
#include "session/safe_upload.h"
#include "transfer_engine/transfer_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace kestrune {

namespace {

using Code = AgentIPCError::Code;

[[noreturn]] void refuse(Code code, const char* message) {
    throw AgentIPCError(code, QString::fromUtf8(message));
}

QString decimal(quint64 value) {
    return QString::number(value);
}

// The folder names of a file or folder destination's parent, from the storage root.
QStringList parentNames(const QString& destination) {
    QStringList pieces = destination.split(u'/', Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        pieces.removeLast();
    return pieces;
}

// The path with every link resolved; empty when it cannot be resolved.
QString resolvedPath(const QString& path) {
    char resolved[PATH_MAX];
    if (!::realpath(fs::encodedPath(path).constData(), resolved))
        return QString();
    return QFile::decodeName(resolved);
}

bool isDirectoryMode(quint32 mode) {
    return (mode & S_IFMT) == S_IFDIR;
}

struct UploadCounts {
    qint64 files = 1;
    qint64 folders = 0;
    quint64 bytes = 0;
};

// What is uploaded of the request: everything below `prefix` ("" for the whole source).
UploadCounts uploadCounts(const AgentTransferRequest& request, const QString& prefix) {
    UploadCounts counts;
    if (request.kind == AgentTransferKind::file) {
        counts.bytes = request.byteCount();
        return counts;
    }
    qint64 files = 0;
    for (auto it = request.treeFingerprints.cbegin(); it != request.treeFingerprints.cend(); ++it) {
        if (!prefix.isEmpty() && !it.key().startsWith(prefix))
            continue;
        if (isDirectoryMode(it->mode)) {
            ++counts.folders;
        } else {
            ++files;
            if (it->size > 0)
                counts.bytes += quint64(it->size);
        }
    }
    counts.files = std::max<qint64>(files, 1);
    return counts;
}

// The device paths that already hold something, as the agent reads them: the uploaded item's own
// name, and below a folder the names joined with "/".
QStringList conflicts(const UploadReplacementSnapshot& snapshot, const QString& topName) {
    QStringList paths;
    for (auto it = snapshot.entries.cbegin(); it != snapshot.entries.cend(); ++it) {
        if (it->isAbsent())
            continue;
        paths.append(it.key().isEmpty() ? topName : topName + u'/' + it.key());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

QString yesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

void resumeOnMainThreadLater(std::coroutine_handle<> flow) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [flow] { flow.resume(); }, Qt::QueuedConnection);
}

bool agentSourcePassesThroughLink(const QString& path) {
    return resolvedPath(path) != QDir::cleanPath(path);
}

bool AgentCommands::sameConnection(const MTPDeviceSession* session, quint64 generation) const {
    const std::shared_ptr<MTPDeviceSession> current = currentSession();
    return current && current.get() == session && connectionGeneration() == generation;
}

bool AgentCommands::commitAccessHolds(const QString& source, const QString& destination) const {
    const AgentAccessStore& access = services_.accessStore;
    if (!access.permits(AgentBridgeMethod::transferCommit, source, destination))
        return false;
    const QString resolved = resolvedPath(source);
    return !resolved.isEmpty() && access.permits(AgentBridgeMethod::transferCommit, resolved, destination);
}

QCoro::Task<bool> AgentCommands::sourceIsUnchanged(AgentTransferRequest request) {
    auto checking = runOnWorker([request = std::move(request), stop = runtimeStop_.get_token()] {
        return request.sourceIsUnchanged(stop);
    });
    co_return co_await std::move(checking);
}

void AgentCommands::publishHeldPlans() {
    if (!services_.operationStore)
        return;
    const QList<QString> keys = agentPreparedPlans.keys();
    services_.operationStore->setHeldPlans(QSet<QString>(keys.cbegin(), keys.cend()));
}

void AgentCommands::releaseCommandClaim(const QString& requestID) {
    if (agentCommandOperationID == requestID && !services_.model.hasOperationTask())
        agentCommandOperationID.reset();
}

void AgentCommands::endReResolution(const QString& requestID) {
    if (agentTransferResolutionOwnerID != requestID)
        return;
    agentParentResolutionTask.reset();
    agentTransferResolutionOwnerID.reset();
    agentTransferResolutionActive = false;
    if (const std::optional<AppModel::OperationToken> token = services_.model.operationToken())
        services_.model.finishOperation(*token, std::nullopt);
}

// --- Planning ---

QCoro::Task<AgentIPCResponse> AgentCommands::planAgentTransfer(AgentBridgeRequest request) {
    AppModel& model = services_.model;
    DeviceSessionController& controller = model.sessionController();
    const quint64 generation = connectionGeneration();
    const std::shared_ptr<MTPDeviceSession> session = currentSession();
    if (!session || model.connectionState().kind() != ConnectionState::Kind::connected || model.isDemoMode())
        refuse(Code::noDevice, "Connect a Switch before planning a transfer.");
    const QList<MTPStorage> storages = controller.snapshot().storages;
    const auto storage = std::find_if(storages.cbegin(), storages.cend(), [&](const MTPStorage& candidate) {
        return request.params.storageID && candidate.id == *request.params.storageID;
    });
    if (storage == storages.cend() || storage->accessCapability != 0)
        refuse(Code::badRequest, "Choose a writable storageID returned by device.status.");
    const MTPStorage target = *storage;
    const std::optional<AppModel::OperationToken> admission =
        model.beginOperation(AppModel::OperationKind::read);
    if (!admission)
        refuse(Code::busy, "Kestrune is busy; wait before planning a transfer.");

    QPointer<AppModel> guard(&model);
    const auto release = [guard, token = *admission] {
        if (guard)
            guard->finishOperation(token, std::nullopt);
    };
    try {
        auto decoding = runOnWorker([request, stop = runtimeStop_.get_token()] {
            return AgentRequestValidator::decodeTransferCommand(request, stop);
        });
        const AgentTransferRequest transfer = co_await std::move(decoding);
        if (!services_.accessStore.permits(AgentBridgeMethod::transferPlan, transfer.source,
                                           transfer.destination))
            refuse(Code::unauthorized, "The transfer is outside the configured agent scope.");
        const QString resolved = resolvedPath(transfer.source);
        if (resolved != QDir::cleanPath(transfer.source) ||
            !services_.accessStore.permits(AgentBridgeMethod::transferPlan, resolved, transfer.destination))
            refuse(Code::unauthorized, "The source path is outside the configured agent scope.");

        // LayeredFS looks for the atmosphere folder at the card's root: that folder is planned and
        // uploaded, whether the request names it or the package folder holding it.
        QStringList names;
        QString uploadSource = transfer.source;
        if (transfer.kind == AgentTransferKind::layeredfs)
            uploadSource = agentAtmosphereFolder(transfer.source);
        else
            names = parentNames(transfer.destination);
        auto resolving = resolveAgentParent(names, target.id, session);
        const quint32 parent = co_await std::move(resolving);

        auto reading = runOnWorker([uploadSource, stop = runtimeStop_.get_token()] {
            return SafeUpload::sourceTree(uploadSource, stop);
        });
        const std::optional<UploadSourceTree> tree = co_await std::move(reading);
        auto capturing = runOnDevice(
            [session, uploadSource, storageID = target.id, parent, stop = runtimeStop_.get_token()] {
                UploadReplacementSnapshot snapshot;
                session->captureUploadReplacementSnapshot(uploadSource, storageID, parent, QString(),
                                                          snapshot, stop);
                return snapshot;
            });
        const UploadReplacementSnapshot snapshot = co_await std::move(capturing);
        if (!sameConnection(session.get(), generation))
            refuse(Code::noDevice, "The device connection changed while planning.");
        if (transfer.kind == AgentTransferKind::layeredfs &&
            DBIStorageClassifier::role(target, MTPDeviceProfile::dbi) != DBIStorageRole::sdCard)
            refuse(Code::badRequest, "LayeredFS requires the DBI SD card storage.");

        const QString prefix = uploadSource == transfer.source
                                   ? QString()
                                   : QDir(transfer.source).relativeFilePath(uploadSource) + u'/';
        const UploadCounts counts = uploadCounts(transfer, prefix);
        const bool requiresConfirmation =
            services_.engine.confirmations().requiresSensitiveWriteConfirmation(target) ||
            !services_.accessStore.permitsUnattendedTransfer(transfer.source, transfer.destination,
                                                             snapshot.requiresConfirmation);
        AgentPreparedPlan plan;
        plan.request = transfer;
        plan.session = session;
        plan.storage = target;
        plan.parentID = parent;
        plan.replacementSnapshot = snapshot;
        plan.sourceTree = tree;
        plan.deviceIdentity = connectedDeviceIdentity();
        plan.connectionGeneration = connectionGeneration();
        plan.uploadSource = uploadSource;
        plan.fileCount = counts.files;
        plan.folderCount = counts.folders;
        plan.byteCount = counts.bytes;
        agentPreparedPlans.insert(request.id, plan);
        publishHeldPlans();

        const QString nextAction = AgentPlanSummary::nextActionText(requiresConfirmation);
        const QString kind = rawValue(transfer.kind);
        AgentIPCResponse reply = AgentIPCResponse::success(request.id, QStringLiteral("planned"));
        reply.result->operationId = request.id;
        reply.result->planId = request.id;
        reply.result->details = AgentDetails{
            {QStringLiteral("files"), decimal(quint64(counts.files))},
            {QStringLiteral("folders"), decimal(quint64(counts.folders))},
            {QStringLiteral("bytes"), decimal(counts.bytes)},
            {QStringLiteral("replacements"), yesNo(snapshot.requiresConfirmation)},
            {QStringLiteral("device"), plan.deviceIdentity},
            {QStringLiteral("storage"), target.displayName()},
            {QStringLiteral("destination"), transfer.destination},
            {QStringLiteral("source"), transfer.source},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("requiresConfirmation"),
             requiresConfirmation ? QStringLiteral("true") : QStringLiteral("false")},
            {QStringLiteral("nextAction"), nextAction},
        };
        AgentPlanSummary summary;
        summary.source = transfer.source;
        summary.kind = kind;
        summary.deviceId = plan.deviceIdentity;
        summary.connectionId = decimal(plan.connectionGeneration);
        summary.storageId = target.id;
        summary.destination = transfer.destination;
        summary.fileCount = counts.files;
        summary.folderCount = counts.folders;
        summary.sizeBytes = counts.bytes;
        summary.conflicts = conflicts(snapshot, QFileInfo(uploadSource).fileName());
        summary.requiresConfirmation = requiresConfirmation;
        summary.nextAction = nextAction;
        reply.result->plan = summary;
        release();
        co_return reply;
    } catch (...) {
        release();
        throw;
    }
}

// --- Commit ---

QCoro::Task<AgentIPCResponse> AgentCommands::commitAgentTransfer(AgentBridgeRequest request) {
    const AgentBridgeParameters& params = request.params;
    if (!params.confirm.value_or(false) || !params.planID)
        refuse(Code::badRequest, "The transfer plan is missing or not confirmed.");
    const QString planID = *params.planID;
    // A plan is committed once: every later commit gets the first one's answer.
    if (services_.operationStore) {
        const std::optional<AgentOperationRecord> bound = services_.operationStore->recordForPlanID(planID);
        if (bound && bound->requestID != request.id)
            co_return bound->replay(request.id);
    }
    const QString id = request.id;
    try {
        auto committing = commitPlan(std::move(request), planID);
        co_return co_await std::move(committing);
    } catch (...) {
        // Whatever ended the commit, a re-resolution it started ends with it.
        endReResolution(id);
        throw;
    }
}

QCoro::Task<AgentIPCResponse> AgentCommands::commitPlan(AgentBridgeRequest request, QString planID) {
    AppModel& model = services_.model;
    const QString id = request.id;
    const auto found = agentPreparedPlans.constFind(planID);
    if (model.hasOperationTask() || agentCommandOperationID || found == agentPreparedPlans.cend() ||
        !sameConnection(found->session.get(), found->connectionGeneration) ||
        connectedDeviceIdentity() != found->deviceIdentity)
        refuse(Code::badRequest, "The transfer plan is missing, stale, or not confirmed.");
    const AgentPreparedPlan plan = *found;
    const AgentTransferRequest& transfer = plan.request;
    const MTPDeviceSession* session = plan.session.get();

    bool unchanged = co_await sourceIsUnchanged(transfer);
    if (agentSourcePassesThroughLink(transfer.source) ||
        !commitAccessHolds(transfer.source, transfer.destination) || !unchanged ||
        !sameConnection(session, plan.connectionGeneration) || model.hasOperationTask() ||
        agentCommandOperationID)
        refuse(Code::sourceChanged,
               "The approved transfer source or access scope changed. Create a new plan.");

    QStringList names;
    if (transfer.kind == AgentTransferKind::layeredfs)
        (void)agentAtmosphereFolder(transfer.source);
    else
        names = parentNames(transfer.destination);

    // An approval that could not be shown must not be recorded as the user's refusal: with another
    // confirmation open the plan stays unbound, and the agent may simply try again.
    if (pendingAgentTransfer_ || activeAgentTransferID)
        refuse(Code::busy, "Kestrune is busy.");
    if (!services_.operationStore || !services_.operationStore->bindPlan(planID, id))
        refuse(Code::internalError, "The transfer plan could not be durably claimed.");
    // Until the approval is asked, a one-step request must wait its turn.
    approvalReservedBy_ = id;
    const auto freeReservation = [this, id] {
        if (approvalReservedBy_ == id)
            approvalReservedBy_.reset();
    };

    try {
        unchanged = co_await sourceIsUnchanged(transfer);
    } catch (...) {
        freeReservation();
        throw;
    }
    if (!sameConnection(session, plan.connectionGeneration) || model.hasOperationTask() ||
        agentCommandOperationID || !commitAccessHolds(transfer.source, transfer.destination) || !unchanged) {
        freeReservation();
        refuse(Code::unauthorized, "The approved transfer scope changed. Create a new plan.");
    }
    agentCommandOperationID = id;

    UploadApproval approval{UploadApproval::Kind::unattended, planID};
    if (services_.engine.confirmations().requiresSensitiveWriteConfirmation(plan.storage) ||
        !services_.accessStore.permitsUnattendedTransfer(transfer.source, transfer.destination,
                                                         plan.replacementSnapshot.requiresConfirmation)) {
        const AgentDetails details{
            {QStringLiteral("device"), plan.deviceIdentity},
            {QStringLiteral("storage"), plan.storage.displayName()},
            {QStringLiteral("files"), decimal(quint64(plan.fileCount))},
            {QStringLiteral("folders"), decimal(quint64(plan.folderCount))},
            {QStringLiteral("bytes"), decimal(plan.byteCount)},
            {QStringLiteral("replacements"), yesNo(plan.replacementSnapshot.requiresConfirmation)},
        };
        freeReservation();
        auto asking = requestAgentPlanApproval(planID, transfer, id, details);
        const PlanApproval answer = co_await std::move(asking);
        if (answer != PlanApproval::approved)
            releaseCommandClaim(id);
        switch (answer) {
        case PlanApproval::approved:
            break;
        case PlanApproval::declined:
            refuse(Code::cancelled, "Transfer plan was not approved in Kestrune.");
        case PlanApproval::cancelledByAgent:
            // The agent withdrew its own request; the user refused nothing.
            throw CancellationError{};
        case PlanApproval::closing:
            refuse(Code::cancelled, "Kestrune closed before the agent transfer completed.");
        }
        approval.kind = UploadApproval::Kind::userConfirmed;
    }
    freeReservation();
    if (runtimeStop_.stop_requested() || agentCommandOperationID != id) {
        releaseCommandClaim(id);
        throw CancellationError{};
    }

    const std::optional<AppModel::OperationToken> admission =
        model.beginOperation(AppModel::OperationKind::mutate);
    if (!admission) {
        releaseCommandClaim(id);
        refuse(Code::busy, "Kestrune is busy.");
    }
    agentTransferResolutionActive = true;
    agentTransferResolutionOwnerID = id;
    model.claimOperation(*admission);

    agentParentResolutionTask = std::stop_source{};
    const std::stop_token resolutionStop = agentParentResolutionTask->get_token();
    quint32 handle = 0;
    try {
        auto resolving = resolveAgentParent(names, plan.storage.id, plan.session);
        handle = co_await std::move(resolving);
        if (resolutionStop.stop_requested())
            throw CancellationError{};
    } catch (...) {
        endReResolution(id);
        releaseCommandClaim(id);
        throw;
    }
    if (handle != plan.parentID) {
        endReResolution(id);
        releaseCommandClaim(id);
        refuse(Code::sourceChanged, "The approved destination changed. Create a new plan.");
    }
    unchanged = co_await sourceIsUnchanged(transfer);
    if (!sameConnection(session, plan.connectionGeneration) || agentCommandOperationID != id ||
        !commitAccessHolds(transfer.source, transfer.destination) || !unchanged) {
        endReResolution(id);
        releaseCommandClaim(id);
        refuse(Code::noDevice, "The device connection changed before transfer.");
    }
    const std::optional<AppModel::OperationToken> token =
        finishAgentResolution(id, session, plan.connectionGeneration, false);
    if (!token) {
        endReResolution(id);
        releaseCommandClaim(id);
        refuse(Code::noDevice, "The Switch connection changed before transfer.");
    }
    if (!model.ownsOperation(*token)) {
        model.finishOperation(*token, std::nullopt);
        releaseCommandClaim(id);
        refuse(Code::noDevice, "The Switch operation changed before transfer.");
    }
    if (runtimeStop_.stop_requested()) {
        model.finishOperation(*token, std::nullopt);
        releaseCommandClaim(id);
        throw CancellationError{};
    }

    agentCommandOperationID = id;
    UploadCommands::Arguments arguments;
    arguments.localPaths = QStringList{plan.uploadSource};
    arguments.destinationStorage = plan.storage;
    arguments.parentID = handle;
    arguments.purpose = TransferQueueItem::Purpose::fileTransfer;
    arguments.remoteParentPath = names;
    arguments.preparedReplacementSnapshots =
        QList<std::optional<UploadReplacementSnapshot>>{plan.replacementSnapshot};
    arguments.preparedSourceTrees = QList<std::optional<UploadSourceTree>>{plan.sourceTree};
    arguments.admission = *token;
    arguments.agentApproval = approval;
    arguments.agentAccessCheck = [self = QPointer<AgentCommands>(this), source = transfer.source,
                                  destination = transfer.destination] {
        if (!self || !self->commitAccessHolds(source, destination))
            refuse(Code::unauthorized, "The transfer is outside the configured agent scope.");
    };
    const bool queued = services_.upload && services_.upload(std::move(arguments));
    if (!queued) {
        model.finishOperation(*token, std::nullopt);
        agentCommandOperationID.reset();
        refuse(Code::cancelled, "Transfer was not queued in Kestrune.");
    }
    agentPreparedPlans.remove(planID);
    publishHeldPlans();

    AgentIPCResponse reply = AgentIPCResponse::success(id, QStringLiteral("queued"));
    reply.result->operationId = id;
    reply.result->planId = planID;
    reply.result->details = AgentDetails{
        {QStringLiteral("source"), transfer.source},
        {QStringLiteral("destination"), transfer.destination},
        {QStringLiteral("device"), plan.deviceIdentity},
        {QStringLiteral("storage"), plan.storage.displayName()},
        {QStringLiteral("bytes"), decimal(plan.byteCount)},
    };
    co_return reply;
}

std::optional<AppModel::OperationToken> AgentCommands::finishAgentResolution(const QString& ownerID,
                                                                             const MTPDeviceSession* session,
                                                                             quint64 generation,
                                                                             bool releaseToken) {
    AppModel& model = services_.model;
    const std::optional<AppModel::OperationToken> token = model.operationToken();
    if (agentTransferResolutionOwnerID != ownerID || agentCommandOperationID != ownerID ||
        !sameConnection(session, generation) || !token)
        return std::nullopt;
    agentTransferResolutionOwnerID.reset();
    agentTransferResolutionActive = false;
    agentTransferResolutionTask.reset();
    agentParentResolutionTask.reset();
    if (releaseToken)
        model.finishOperation(*token, std::nullopt);
    return token;
}

void AgentCommands::updateAgentOperation(const QString& operationID, AgentOperationState state,
                                         const std::optional<QString>& message) {
    if (!services_.operationStore)
        return;
    const std::optional<AgentOperationRecord> record = services_.operationStore->record(operationID);
    std::optional<QString> planID;
    if (record) {
        planID = record->planID;
        if (!planID && record->response && record->response->result)
            planID = record->response->result->planId;
    }
    AgentIPCResponse reply;
    if (state == AgentOperationState::failed && message) {
        reply = AgentIPCResponse::failure(operationID, AgentIPCError(Code::internalError, *message));
    } else {
        reply = AgentIPCResponse::success(operationID, rawValue(state));
        reply.result->operationId = operationID;
        reply.result->planId = planID;
    }
    if (!services_.operationStore->update(operationID, state, reply)) {
        KestruneLog::error(AgentIPCError(Code::internalError,
                                         QStringLiteral("Agent operation state could not be persisted.")),
                           QStringLiteral("agent-operation.update.failed id=") + operationID);
    }
}

// --- The upload driver's seam ---

bool AgentCommands::checkApprovedPlan(const ApprovedUploadFacts& facts) const {
    const auto plan = agentPreparedPlans.constFind(facts.approval.planID);
    if (plan == agentPreparedPlans.cend() || !agentCommandOperationID || !services_.operationStore)
        return false;
    const std::optional<AgentOperationRecord> record =
        services_.operationStore->record(*agentCommandOperationID);
    return record && record->planID == facts.approval.planID && plan->session == facts.session &&
           plan->connectionGeneration == facts.connectionGeneration &&
           plan->replacementSnapshot == facts.replacementSnapshot;
}

UploadAgentSeam AgentCommands::uploadSeam(std::function<AgentCommands*()> commands) {
    UploadAgentSeam seam;
    seam.commandOperationID = [commands]() -> std::optional<QString> {
        const AgentCommands* agent = commands();
        return agent ? agent->agentCommandOperationID : std::nullopt;
    };
    seam.clearCommandOperationID = [commands] {
        if (AgentCommands* agent = commands())
            agent->agentCommandOperationID.reset();
    };
    seam.updateOperation = [commands](const QString& operationID, UploadAgentState state,
                                      std::optional<QString> message) {
        AgentCommands* agent = commands();
        if (!agent)
            return;
        switch (state) {
        case UploadAgentState::completed:
            agent->updateAgentOperation(operationID, AgentOperationState::completed, std::nullopt);
            break;
        case UploadAgentState::cancelled:
            agent->updateAgentOperation(operationID, AgentOperationState::cancelled, std::nullopt);
            break;
        case UploadAgentState::failed:
            agent->updateAgentOperation(operationID, AgentOperationState::failed, message);
            break;
        case UploadAgentState::interrupted:
            agent->updateAgentOperation(operationID, AgentOperationState::interrupted, message);
            break;
        }
    };
    seam.checkApprovedPlan = [commands](const ApprovedUploadFacts& facts) {
        const AgentCommands* agent = commands();
        return agent && agent->checkApprovedPlan(facts);
    };
    seam.checkItemScope = [commands](const QString& source, const QString& destination) {
        const AgentCommands* agent = commands();
        if (!agent ||
            !agent->services_.accessStore.permits(AgentBridgeMethod::transferCommit, source, destination))
            refuse(Code::unauthorized, "The transfer is outside the configured agent scope.");
    };
    return seam;
}

} // namespace kestrune
