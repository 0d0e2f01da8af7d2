#include "agent/agent_commands.h"
#include "agent/agent_package_folder.h"
#include "base/errors.h"
#include "connection/app_model.h"
#include "connection/async.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_sentinels.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"

#include <QFileInfo>

namespace kestrune {

namespace {

using Code = AgentIPCError::Code;

constexpr quint16 folderFormat = 0x3001;

QString text(const char* message) {
    return QString::fromUtf8(message);
}

// The first storage DBI calls its SD card that can be written.
std::optional<MTPStorage> sdCardStorage(const QList<MTPStorage>& storages) {
    for (const MTPStorage& storage : storages) {
        if (storage.accessCapability == 0 &&
            DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::sdCard)
            return storage;
    }
    return std::nullopt;
}

AgentIPCResponse failureReply(const QString& id, Code code, const QString& message) {
    return AgentIPCResponse::failure(id, AgentIPCError(code, message));
}

} // namespace

// --- The sheet ---

void AgentCommands::setPending(std::optional<AgentTransferRequest> request, std::optional<QString> planID,
                               AgentDetails details) {
    pendingAgentTransfer_ = std::move(request);
    agentApprovalPlanID_ = std::move(planID);
    agentApprovalDetails_ = std::move(details);
    emit pendingAgentTransferChanged();
}

void AgentCommands::confirmPendingTransfer() {
    if (agentApprovalPlanID_)
        confirmAgentPlanApproval();
    else
        confirmAgentTransfer();
}

void AgentCommands::cancelPendingTransfer() {
    if (agentApprovalPlanID_)
        cancelAgentPlanApproval();
    else
        cancelAgentTransfer();
}

// --- Plan approval ---

QCoro::Task<AgentCommands::PlanApproval>
AgentCommands::requestAgentPlanApproval(QString planID, AgentTransferRequest request, QString requestID,
                                        std::optional<AgentDetails> details) {
    if (runtimeStop_.stop_requested())
        co_return PlanApproval::closing;
    if (pendingAgentTransfer_ || activeAgentTransferID || services_.model.hasOperationTask())
        co_return PlanApproval::declined;
    agentApprovalRequestID = requestID;
    agentApprovalContinuation_.emplace();
    const AgentContinuation<PlanApproval> answer = *agentApprovalContinuation_;
    setPending(std::move(request), std::move(planID), details.value_or(AgentDetails{}));
    if (options_.bringToFront)
        options_.bringToFront();
    co_return co_await answer;
}

void AgentCommands::confirmAgentPlanApproval() {
    resolvePlanApproval(PlanApproval::approved);
}

void AgentCommands::cancelAgentPlanApproval() {
    resolvePlanApproval(PlanApproval::declined);
}

void AgentCommands::resolvePlanApproval(PlanApproval answer) {
    if (!agentApprovalPlanID_ || !agentApprovalContinuation_)
        return;
    agentApprovalRequestID.reset();
    setPending(std::nullopt, std::nullopt, AgentDetails{});
    AgentContinuation<PlanApproval> waiting = std::move(*agentApprovalContinuation_);
    agentApprovalContinuation_.reset();
    waiting.resume(answer);
}

// --- The one-step transfer ---

QCoro::Task<AgentIPCResponse> AgentCommands::acceptAgentTransfer(AgentTransferRequest request) {
    // A commit that has bound its plan asks for approval next; the sheet is promised to it.
    if (pendingAgentTransfer_ || activeAgentTransferID || approvalReservedBy_)
        co_return failureReply(request.id, Code::busy, text("Another Kestrune transfer is already active."));
    if (runtimeStop_.stop_requested())
        co_return failureReply(request.id, Code::cancelled,
                               text("Agent transfer cancelled while Kestrune was stopping."));
    activeAgentTransfer = request;
    activeAgentTransferID = request.id;
    agentResponseContinuation_.emplace();
    const AgentContinuation<AgentIPCResponse> reply = *agentResponseContinuation_;
    setPending(std::move(request), std::nullopt, AgentDetails{});
    if (options_.bringToFront)
        options_.bringToFront();
    co_return co_await reply;
}

void AgentCommands::confirmAgentTransfer() {
    if (!pendingAgentTransfer_ || agentApprovalPlanID_)
        return;
    AgentTransferRequest request = *pendingAgentTransfer_;
    // The sheet closes before anything is checked.
    setPending(std::nullopt, std::nullopt, AgentDetails{});
    confirmationFlow(this, std::move(request));
}

QCoro::Task<void> AgentCommands::confirmationFlow(QPointer<AgentCommands> self,
                                                  AgentTransferRequest request) {
    const QString id = request.id;
    std::optional<AgentIPCError> failure;
    try {
        auto checking = runOnWorker([request, stop = self->runtimeStop_.get_token()] {
            return request.sourceIsUnchanged(stop) && !agentSourcePassesThroughLink(request.source);
        });
        const bool unchanged = co_await std::move(checking);
        // Answered meanwhile (cancelled, unplugged, quitting): nothing more to say.
        if (!self || self->activeAgentTransferID != id)
            co_return;
        if (!unchanged)
            throw AgentIPCError(Code::sourceChanged, text("Source changed before confirmation."));
        self->confirmChecked(request);
    } catch (const AgentIPCError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = AgentIPCError(Code::internalError, describeError(error));
    }
    if (!self)
        co_return;
    if (failure)
        self->failAgentTransfer(id, *failure);
    if (!self->services_.model.hasOperationTask() && self->agentCommandOperationID == id)
        self->agentCommandOperationID.reset();
}

void AgentCommands::confirmChecked(const AgentTransferRequest& request) {
    AppModel& model = services_.model;
    DeviceSessionController& controller = model.sessionController();
    const bool connected = model.connectionState().kind() == ConnectionState::Kind::connected;
    if (!connected)
        throw AgentIPCError(Code::noDevice, text("Connect Switch in DBI before transferring."));
    const std::shared_ptr<MTPDeviceSession> session = currentSession();
    if (model.isDemoMode() || controller.snapshot().profile != MTPDeviceProfile::dbi ||
        model.hasOperationTask() || !session)
        throw AgentIPCError(Code::busy, text("Kestrune is busy or cannot write to this device."));

    if (request.kind == AgentTransferKind::layeredfs) {
        QString atmosphere;
        try {
            atmosphere = agentAtmosphereFolder(request.source);
        } catch (const std::exception& error) {
            throw AgentIPCError(Code::invalidPackage, describeError(error));
        }
        const std::optional<MTPStorage> card = sdCardStorage(controller.snapshot().storages);
        if (!card)
            throw AgentIPCError(Code::noDevice, text("Writable DBI SD card storage is unavailable."));
        if (!services_.accessStore.permits(AgentBridgeMethod::transferCommit, request.source,
                                           request.destination))
            throw AgentIPCError(Code::unauthorized,
                                text("The transfer is outside the configured agent scope."));
        agentCommandOperationID = request.id;
        UploadCommands::Arguments arguments;
        arguments.localPaths = QStringList{atmosphere};
        arguments.destinationStorage = *card;
        arguments.parentID = mtp::rootParent;
        arguments.purpose = TransferQueueItem::Purpose::fileTransfer;
        arguments.successKey =
            QString::fromUtf8(QT_TRID_NOOP("Translation files were copied to the Switch. Restart the game."));
        arguments.remoteParentPath = QStringList{};
        if (!services_.upload || !services_.upload(std::move(arguments)))
            throw AgentIPCError(Code::cancelled, text("Transfer was not queued in Kestrune."));
        completeAgentTransfer(AgentIPCResponse::success(request.id, QStringLiteral("queued")));
        return;
    }

    QStringList pieces = request.destination.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces.last() != QFileInfo(request.source).fileName())
        throw AgentIPCError(Code::badRequest, text("Invalid destination filename."));
    pieces.removeLast();
    const std::optional<MTPStorage> card = sdCardStorage(controller.snapshot().storages);
    if (!card)
        throw AgentIPCError(Code::noDevice, text("Writable DBI SD card storage is unavailable."));
    const std::optional<AppModel::OperationToken> token =
        model.beginOperation(AppModel::OperationKind::mutate);
    if (!token)
        throw AgentIPCError(Code::busy, text("Kestrune is busy."));
    agentCommandOperationID = request.id;
    agentTransferResolutionOwnerID = request.id;
    agentTransferResolutionActive = true;
    const quint64 generation = connectionGeneration();
    std::stop_source stop;
    agentTransferResolutionTask = stop;
    auto resolution =
        resolveAgentTransfer(this, request, pieces, session, *card, generation, stop.get_token());
    model.bindOperationTask(std::move(resolution), *token, stop);
}

QCoro::Task<void> AgentCommands::resolveAgentTransfer(QPointer<AgentCommands> self,
                                                      AgentTransferRequest request, QStringList components,
                                                      std::shared_ptr<MTPDeviceSession> session,
                                                      MTPStorage storage, quint64 generation,
                                                      std::stop_token stop) {
    if (!self)
        co_return;
    const QString id = request.id;
    const auto current = [&] { return self && !stop.stop_requested() && self->activeAgentTransferID == id; };
    std::optional<AgentIPCError> failure;
    try {
        if (!current())
            throw CancellationError{};
        quint32 parent = mtp::rootParent;
        for (const QString& component : components) {
            auto listing = runOnDevice(
                [session, storageID = storage.id, parent] { return session->list(storageID, parent); });
            const QList<MTPObject> children = co_await std::move(listing);
            if (!current())
                throw CancellationError{};
            if (!self->sameConnection(session.get(), generation))
                throw AgentIPCError(Code::noDevice,
                                    text("The Switch connection changed while resolving the destination."));
            std::optional<quint32> kept;
            int matches = 0;
            for (const MTPObject& child : children) {
                if (child.format == folderFormat && namesEqualIgnoringCase(child.name, component)) {
                    kept = child.id;
                    ++matches;
                }
            }
            if (matches != 1)
                throw AgentIPCError(Code::badRequest, text("Switch destination folder does not exist: /") +
                                                          components.join(u'/'));
            parent = *kept;
        }
        if (!current() || !self->sameConnection(session.get(), generation))
            throw CancellationError{};
        // The source is read again, and refused when it now passes through a link.
        auto checking = runOnWorker([request, stop] {
            return request.sourceIsUnchanged(stop) && !agentSourcePassesThroughLink(request.source);
        });
        const bool unchanged = co_await std::move(checking);
        if (!current())
            throw CancellationError{};
        if (!unchanged)
            throw AgentIPCError(Code::sourceChanged, text("Source changed while resolving the destination."));
        if (!self->sameConnection(session.get(), generation) ||
            !self->services_.accessStore.permits(AgentBridgeMethod::transferCommit, request.source,
                                                 request.destination))
            throw AgentIPCError(Code::unauthorized,
                                text("The transfer is outside the configured agent scope."));
        const std::optional<AppModel::OperationToken> token =
            self->finishAgentResolution(id, session.get(), generation, false);
        if (!token)
            throw AgentIPCError(Code::noDevice, text("The Switch connection changed before transfer."));
        AppModel& model = self->services_.model;
        if (model.ownsOperation(*token)) {
            UploadCommands::Arguments arguments;
            arguments.localPaths = QStringList{request.source};
            arguments.destinationStorage = storage;
            arguments.parentID = parent;
            arguments.purpose = TransferQueueItem::Purpose::fileTransfer;
            arguments.remoteParentPath = components;
            arguments.admission = *token;
            if (self->services_.upload && self->services_.upload(std::move(arguments))) {
                self->completeAgentTransfer(AgentIPCResponse::success(id, QStringLiteral("queued")));
                co_return;
            }
        }
        // The token goes back when this task ends: it is still bound to it.
        model.finishOperation(*token, std::nullopt);
        throw AgentIPCError(Code::cancelled, text("Transfer was not queued in Kestrune."));
    } catch (const AgentIPCError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = AgentIPCError(Code::internalError, describeError(error));
    }
    if (!self)
        co_return;
    if (self->agentTransferResolutionOwnerID == id) {
        self->agentTransferResolutionTask.reset();
        self->agentTransferResolutionOwnerID.reset();
        self->agentTransferResolutionActive = false;
        if (self->agentCommandOperationID == id)
            self->agentCommandOperationID.reset();
    }
    self->failAgentTransfer(id, *failure);
}

void AgentCommands::failAgentTransfer(const QString& requestID, const AgentIPCError& error) {
    // Already answered: the later failure is nobody's news.
    if (activeAgentTransferID != requestID)
        return;
    services_.model.setErrorMessage(error.message());
    completeAgentTransfer(AgentIPCResponse::failure(requestID, error));
}

void AgentCommands::cancelAgentTransfer() {
    if (!activeAgentTransfer)
        return;
    if (agentTransferResolutionActive) {
        if (agentTransferResolutionTask)
            agentTransferResolutionTask->request_stop();
        if (agentParentResolutionTask)
            agentParentResolutionTask->request_stop();
    }
    completeAgentTransfer(
        failureReply(activeAgentTransfer->id, Code::cancelled, text("Transfer cancelled in Kestrune.")));
}

void AgentCommands::completeAgentTransfer(const AgentIPCResponse& reply) {
    if (!activeAgentTransferID || *activeAgentTransferID != reply.id)
        return;
    activeAgentTransfer.reset();
    activeAgentTransferID.reset();
    agentTransferResolutionActive = false;
    if (pendingAgentTransfer_ && !agentApprovalPlanID_)
        setPending(std::nullopt, std::nullopt, AgentDetails{});
    if (agentResponseContinuation_) {
        AgentContinuation<AgentIPCResponse> waiting = std::move(*agentResponseContinuation_);
        agentResponseContinuation_.reset();
        waiting.resume(reply);
    }
}

// --- Ends from outside ---

void AgentCommands::stopRuntime() {
    runtimeStop_.request_stop();
    if (agentTransferResolutionTask)
        agentTransferResolutionTask->request_stop();
    if (agentParentResolutionTask)
        agentParentResolutionTask->request_stop();
    if (agentApprovalContinuation_)
        resolvePlanApproval(PlanApproval::closing);
    if (agentResponseContinuation_) {
        AgentContinuation<AgentIPCResponse> waiting = std::move(*agentResponseContinuation_);
        agentResponseContinuation_.reset();
        waiting.resume(failureReply(activeAgentTransferID.value_or(QString()), Code::cancelled,
                                    text("Kestrune closed before the agent transfer completed.")));
        if (pendingAgentTransfer_)
            setPending(std::nullopt, std::nullopt, AgentDetails{});
    }
}

void AgentCommands::invalidateConnection() {
    cancelAgentTransfer();
    cancelAgentPlanApproval();
    agentPreparedPlans.clear();
    publishHeldPlans();
    agentCommandOperationID.reset();
    agentTransferResolutionOwnerID.reset();
    agentTransferResolutionActive = false;
    keptFolders_.clear();
}

} // namespace kestrune
