#include "agent/agent_commands.h"

#include "base/errors.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "session/object_listing.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_journal_store.h"

#include <QLocale>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace kestrune {

namespace {

constexpr quint16 folderFormat = 0x3001;

using Code = AgentIPCError::Code;

[[noreturn]] void refuse(Code code, const char* message) {
    throw AgentIPCError(code, QString::fromUtf8(message));
}

QString decimal(quint64 value) {
    return QString::number(value);
}

// A floating-point value as agents have always read it: the shortest exact form, with ".0" when
// it is whole.
QString floatingText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

QString joinedPath(const QStringList& names) {
    return QStringLiteral("/") + names.join(u'/');
}

bool isValidName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(u'/') && !name.contains(QChar(0));
}

AgentFile agentFile(const MTPObject& object, quint32 storageID, const QStringList& pathNames) {
    return AgentFile{object.id,           object.name, storageID, pathNames, object.format == folderFormat,
                     decimal(object.size)};
}

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString roleName(DBIStorageRole role) {
    switch (role) {
    case DBIStorageRole::sdCard:
        return QStringLiteral("sdCard");
    case DBIStorageRole::installer:
        return QStringLiteral("installer");
    case DBIStorageRole::installedGames:
        return QStringLiteral("installedGames");
    case DBIStorageRole::saves:
        return QStringLiteral("saves");
    case DBIStorageRole::album:
        return QStringLiteral("album");
    case DBIStorageRole::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

AgentIPCResponse completed(const AgentBridgeRequest& request,
                           const QString& state = QStringLiteral("completed")) {
    return AgentIPCResponse::success(request.id, state);
}

// The one storage of the snapshot with that display name; none when there is none or several.
std::optional<MTPStorage> uniqueStorageNamed(const QList<MTPStorage>& storages, const QString& name) {
    std::optional<MTPStorage> found;
    for (const MTPStorage& storage : storages) {
        if (storage.displayName() != name)
            continue;
        if (found)
            return std::nullopt;
        found = storage;
    }
    return found;
}

} // namespace

AgentFolderListing agentFolderListing(const QList<MTPObject>& objects) {
    AgentFolderListing listing;
    listing.entries.reserve(objects.size());
    listing.sortedHandles.reserve(objects.size());
    for (const MTPObject& object : objects) {
        if (object.format == folderFormat)
            ++listing.folders;
        else
            listing.bytes += object.size;
        if (isValidName(object.name))
            listing.entries.append(object);
        listing.sortedHandles.append(object.id);
    }
    listing.omittedInvalidNames = quint64(objects.size() - listing.entries.size());
    std::sort(listing.sortedHandles.begin(), listing.sortedHandles.end());
    return listing;
}

AgentFolderPage agentFolderPage(const AgentFolderListing& listing, quint32 storageID,
                                const QStringList& pathNames, quint32 limit, quint32 offset) {
    const QList<MTPObject>& valid = listing.entries;
    AgentFolderPage page;
    for (qsizetype index = offset; index < valid.size() && page.files.size() < qsizetype(limit); ++index)
        page.files.append(agentFile(valid[index], storageID, pathNames));
    page.details = AgentDetails{
        {QStringLiteral("count"), decimal(quint64(valid.size()))},
        {QStringLiteral("offset"), decimal(offset)},
        {QStringLiteral("limit"), decimal(limit)},
        {QStringLiteral("omittedInvalidNames"), decimal(listing.omittedInvalidNames)},
        {QStringLiteral("bytes"), decimal(listing.bytes)},
        {QStringLiteral("folders"), decimal(listing.folders)},
        {QStringLiteral("truncated"),
         quint64(offset) + limit < quint64(valid.size()) ? QStringLiteral("yes") : QStringLiteral("no")},
    };
    return page;
}

AgentFolderPage agentFolderPage(const QList<MTPObject>& objects, quint32 storageID,
                                const QStringList& pathNames, quint32 limit, quint32 offset) {
    return agentFolderPage(agentFolderListing(objects), storageID, pathNames, limit, offset);
}

AgentCommands::AgentCommands(Services services, Options options, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , options_(std::move(options)) {
    if (!options_.now)
        options_.now = [] { return std::chrono::steady_clock::now(); };
    // The model emits this only for the current connection (or none): a newer one keeps its plans.
    connect(&services_.model, &AppModel::connectionFeaturesInvalidated, this,
            [this] { invalidateConnection(); });
}

bool AgentCommands::isCanonicalRemotePath(const QString& path) {
    if (!path.startsWith(u'/') || path.contains(QChar(0)) || path.contains(QStringLiteral("//")))
        return false;
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    return std::none_of(pieces.begin(), pieces.end(), [](const QString& piece) {
        return piece == QStringLiteral(".") || piece == QStringLiteral("..");
    });
}

std::shared_ptr<MTPDeviceSession> AgentCommands::currentSession() const {
    DeviceSessionController& controller = services_.model.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    return lease ? controller.mtpSession(*lease) : nullptr;
}

quint64 AgentCommands::connectionGeneration() const {
    const std::optional<ConnectionToken>& token = services_.model.sessionController().snapshot().token;
    return token ? token->rawValue : 0;
}

QString AgentCommands::connectedDeviceIdentity() const {
    return deviceIdentity(services_.model.sessionController().snapshot());
}

QCoro::Task<AgentIPCResponse> AgentCommands::handleAgentCommand(AgentBridgeRequest request) {
    const QString id = request.id;
    try {
        co_return co_await dispatch(std::move(request));
    } catch (const AgentIPCError& error) {
        co_return AgentIPCResponse::failure(id, error);
    } catch (const CancellationError&) {
        co_return AgentIPCResponse::failure(
            id, AgentIPCError(Code::cancelled, QStringLiteral("Agent operation cancelled.")));
    } catch (const KestruneError& error) {
        co_return AgentIPCResponse::failure(id, AgentIPCError(Code::internalError, error.errorDescription()));
    } catch (const std::exception& error) {
        co_return AgentIPCResponse::failure(
            id, AgentIPCError(Code::internalError, QString::fromUtf8(error.what())));
    } catch (...) {
        co_return AgentIPCResponse::failure(
            id, AgentIPCError(Code::internalError, QStringLiteral("The operation couldn’t be completed.")));
    }
}

QCoro::Task<AgentIPCResponse> AgentCommands::dispatch(AgentBridgeRequest request) {
    const AgentBridgeParameters& params = request.params;
    // "path" names the folder the request works on; "destination" only stands in for it.
    const std::optional<QString> destination = params.path ? params.path : params.destination;
    if (!services_.accessStore.permits(request.method, params.source, destination))
        co_return services_.accessStore.denial(request);
    if (params.deviceID && *params.deviceID != connectedDeviceIdentity())
        refuse(Code::badRequest, "deviceID does not match the connected device.");
    if (params.connectionID && *params.connectionID != decimal(connectionGeneration()))
        refuse(Code::noDevice, "connectionID no longer matches the active device connection.");

    switch (request.method) {
    case AgentBridgeMethod::deviceStatus:
        co_return deviceStatus(request);
    case AgentBridgeMethod::operationCancel:
        co_return cancelOperation(request);
    case AgentBridgeMethod::transferEnqueue:
        refuse(Code::badRequest, "This method is handled by the Agent Bridge transport.");
    case AgentBridgeMethod::transferPlan: {
        auto planning = planAgentTransfer(std::move(request));
        co_return co_await std::move(planning);
    }
    case AgentBridgeMethod::transferCommit: {
        auto committing = commitAgentTransfer(std::move(request));
        co_return co_await std::move(committing);
    }
    default:
        break;
    }
    co_return co_await handleAgentBrowserCommand(std::move(request));
}

AgentIPCResponse AgentCommands::deviceStatus(const AgentBridgeRequest& request) const {
    const DeviceSessionSnapshot& snapshot = services_.model.sessionController().snapshot();
    AgentIPCResponse reply = completed(request);
    reply.result->details = AgentDetails{
        {QStringLiteral("connected"),
         services_.model.connectionState().kind() == ConnectionState::Kind::connected
             ? QStringLiteral("true")
             : QStringLiteral("false")},
        {QStringLiteral("device"), deviceIdentity(snapshot)},
        {QStringLiteral("connection"), decimal(connectionGeneration())},
        {QStringLiteral("storages"), decimal(quint64(snapshot.storages.size()))},
    };
    QList<AgentStorage> storages;
    for (const MTPStorage& storage : snapshot.storages) {
        // The role as DBI would name it, whatever the connected profile.
        storages.append(AgentStorage{storage.id, storage.displayName(), storage.accessCapability == 0,
                                     decimal(storage.capacity), decimal(storage.freeSpace),
                                     roleName(DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi))});
    }
    reply.result->storages = storages;
    reply.result->access = AgentAccessStore::summary(services_.accessStore.snapshot());
    return reply;
}

AgentIPCResponse AgentCommands::cancelOperation(const AgentBridgeRequest& request) {
    if (!request.params.operationID)
        refuse(Code::badRequest, "operation.cancel requires operationID.");
    const QString id = *request.params.operationID;
    const bool ownsEngine = agentCommandOperationID == id;
    if (!ownsEngine && activeAgentTransferID != id)
        refuse(Code::badRequest, "Operation is not cancellable by this client.");

    AgentIPCResponse reply = completed(request, QStringLiteral("cancelled"));
    reply.result->operationId = id;
    if (ownsEngine && services_.engine.isTransferring() && services_.model.hasOperationTask()) {
        // The transfer's own ending writes the journal; the agent follows it with operation.get.
        services_.engine.cancelTransfer();
        reply.result->details = AgentDetails{{QStringLiteral("targetState"), QStringLiteral("cancelling")}};
        return reply;
    }
    if (activeAgentTransferID == id) {
        cancelAgentTransfer();
    } else if (agentApprovalRequestID == id) {
        resolvePlanApproval(PlanApproval::cancelledByAgent);
    } else {
        if (services_.model.hasOperationTask())
            services_.model.cancelOperationTask();
        if (agentTransferResolutionActive) {
            if (agentTransferResolutionTask)
                agentTransferResolutionTask->request_stop();
            agentCommandOperationID.reset();
        } else {
            agentCommandOperationID.reset();
            services_.engine.cancelPendingQueueItems();
        }
    }
    updateAgentOperation(id, AgentOperationState::cancelled, std::nullopt);
    return reply;
}

QCoro::Task<AgentIPCResponse> AgentCommands::handleAgentBrowserCommand(AgentBridgeRequest request) {
    const quint32 limit = request.params.limit.value_or(defaultPageLimit);
    const quint32 offset = request.params.offset.value_or(0);
    if (limit < 1 || limit > maximumPageLimit || offset > maximumPageOffset)
        refuse(Code::badRequest, "Use a limit from 1 to 200 and an offset up to 100000.");

    switch (request.method) {
    case AgentBridgeMethod::operationsList:
        co_return operationsList(request, limit);
    case AgentBridgeMethod::operationGet:
        co_return operationGet(request);
    case AgentBridgeMethod::favoritesList:
        co_return favoritesList(request, limit, offset);
    case AgentBridgeMethod::filesList:
    case AgentBridgeMethod::filesSearch:
    case AgentBridgeMethod::browserOpen:
        co_return co_await deviceFolder(std::move(request), limit, offset);
    default:
        break;
    }
    refuse(Code::badRequest, "Unsupported browser method.");
}

AgentIPCResponse AgentCommands::operationsList(const AgentBridgeRequest& request, quint32 limit) const {
    AgentIPCResponse reply = completed(request);
    QList<AgentOperationSummary> operations;
    if (services_.operationStore) {
        for (const AgentOperationRecord& record : services_.operationStore->recentTransfers(limit))
            operations.append(agentOperationSummary(record));
    }
    reply.result->operations = operations;
    return reply;
}

AgentIPCResponse AgentCommands::operationGet(const AgentBridgeRequest& request) const {
    const AgentBridgeParameters& params = request.params;
    std::optional<AgentOperationRecord> record;
    if (!params.deviceID && !params.connectionID && params.operationID && services_.operationStore)
        record = services_.operationStore->record(*params.operationID);
    if (!record)
        refuse(Code::badRequest,
               "operation.get requires a known operationID and no device or connection claims.");

    const AgentOperationSummary summary = agentOperationSummary(*record);
    const std::optional<AgentIPCResponse::Result> stored =
        record->response ? record->response->result : std::nullopt;
    AgentIPCResponse reply = completed(request, summary.state);
    reply.result->operationId = record->operationID;
    reply.result->planId = record->planID ? record->planID : (stored ? stored->planId : std::nullopt);
    reply.result->details = summary.details;
    reply.result->operations = QList<AgentOperationSummary>{summary};
    if (stored && stored->plan)
        reply.result->plan = stored->plan;
    return reply;
}

AgentOperationSummary AgentCommands::agentOperationSummary(const AgentOperationRecord& record) const {
    AgentOperationSummary summary;
    summary.id = record.operationID;
    summary.method = record.method;
    if (record.response && !record.response->ok && record.response->error)
        summary.message = record.response->error->message;
    if (record.response && record.response->result && record.response->result->details)
        summary.details = *record.response->result->details;
    summary.details[QStringLiteral("method")] = record.method;
    summary.details[QStringLiteral("awaitingUserConfirmation")] =
        agentApprovalRequestID == record.operationID ? QStringLiteral("true") : QStringLiteral("false");

    QList<const TransferQueueItem*> bound;
    for (const TransferQueueItem& item : services_.engine.transferQueue()) {
        const TransferJournalRecord* journalRecord = services_.transferJournal.findRecord(item.id);
        if (journalRecord && journalRecord->request.agentOperationID == record.operationID)
            bound.append(&item);
    }
    bool transferring = false;
    if (!bound.isEmpty()) {
        QStringList names;
        QStringList verifications;
        quint64 completedBytes = 0;
        quint64 totalBytes = 0;
        for (const TransferQueueItem* item : bound) {
            names.append(item->name);
            verifications.append(TransferQueueItem::rawValue(item->verification));
            completedBytes += item->completed;
            totalBytes += item->total;
            transferring = transferring || item->state == TransferQueueItem::State::transferring;
        }
        summary.details[QStringLiteral("names")] = names.join(QStringLiteral(", "));
        summary.details[QStringLiteral("completedBytes")] = decimal(completedBytes);
        summary.details[QStringLiteral("totalBytes")] = decimal(totalBytes);
        summary.details[QStringLiteral("verification")] = verifications.join(QStringLiteral(", "));
        const auto active = std::find_if(bound.begin(), bound.end(),
                                         [](const TransferQueueItem* item) { return !item->isFinal(); });
        if (active != bound.end()) {
            if ((*active)->bytesPerSecond)
                summary.details[QStringLiteral("bytesPerSecond")] = floatingText(*(*active)->bytesPerSecond);
            if ((*active)->estimatedSecondsRemaining)
                summary.details[QStringLiteral("etaSeconds")] =
                    floatingText(*(*active)->estimatedSecondsRemaining);
        }
    }
    // The journal says "queued" until the engine reports back; a moving item says more.
    if (isFinal(record.state))
        summary.state = rawValue(record.state);
    else if (transferring)
        summary.state = QStringLiteral("running");
    else
        summary.state = rawValue(record.state);
    return summary;
}

AgentIPCResponse AgentCommands::favoritesList(const AgentBridgeRequest& request, quint32 limit,
                                              quint32 offset) const {
    const QList<FavoriteLocation> all =
        services_.favorites ? services_.favorites() : QList<FavoriteLocation>{};
    QList<FavoriteLocation> eligible;
    for (const FavoriteLocation& favorite : all) {
        const QString path = joinedPath(favorite.pathNames);
        if (isCanonicalRemotePath(path) && services_.accessStore.permits(request.method, std::nullopt, path))
            eligible.append(favorite);
    }
    const DeviceSessionSnapshot& snapshot = services_.model.sessionController().snapshot();
    const bool connected = services_.model.connectionState().kind() == ConnectionState::Kind::connected &&
                           !services_.model.isDemoMode();
    QList<AgentFavorite> page;
    for (qsizetype index = offset; index < eligible.size() && page.size() < qsizetype(limit); ++index) {
        const FavoriteLocation& favorite = eligible[index];
        const std::optional<MTPStorage> storage = uniqueStorageNamed(snapshot.storages, favorite.storageName);
        const bool available = connected && favorite.profile == snapshot.profile.rawValue() && storage;
        AgentFavorite entry;
        entry.id = favorite.id.toString(QUuid::WithoutBraces).toUpper();
        entry.title = favorite.pathNames.isEmpty() ? favorite.storageName : favorite.pathNames.last();
        entry.profile = favorite.profile;
        entry.storageName = favorite.storageName;
        if (available)
            entry.storageID = storage->id;
        entry.pathNames = favorite.pathNames;
        entry.available = available;
        entry.writable = available && storage->accessCapability == 0;
        page.append(entry);
    }
    AgentIPCResponse reply = completed(request);
    reply.result->details = AgentDetails{{QStringLiteral("count"), decimal(quint64(eligible.size()))}};
    reply.result->favorites = page;
    return reply;
}

AgentCommands::Location AgentCommands::agentBrowserLocation(const AgentBridgeRequest& request) const {
    const AgentBridgeParameters& params = request.params;
    const DeviceSessionSnapshot& snapshot = services_.model.sessionController().snapshot();
    Location location;
    QStringList names;
    if (params.favoriteID) {
        const char* const wrongFavorite =
            "Choose an existing favorite for the connected profile, without a second destination.";
        if (params.storageID || params.destination || params.parentPath || params.path)
            refuse(Code::badRequest, wrongFavorite);
        const QUuid id = QUuid::fromString(*params.favoriteID);
        if (id.isNull())
            refuse(Code::badRequest, wrongFavorite);
        const QList<FavoriteLocation> favorites =
            services_.favorites ? services_.favorites() : QList<FavoriteLocation>{};
        const auto favorite =
            std::find_if(favorites.begin(), favorites.end(),
                         [&](const FavoriteLocation& candidate) { return candidate.id == id; });
        if (favorite == favorites.end() || favorite->profile != snapshot.profile.rawValue())
            refuse(Code::badRequest, wrongFavorite);
        const std::optional<MTPStorage> storage =
            uniqueStorageNamed(snapshot.storages, favorite->storageName);
        if (!storage)
            refuse(Code::noDevice, "Connect the matching storage for this favorite.");
        location.storage = *storage;
        names = favorite->pathNames;
    } else {
        const auto storage =
            params.storageID
                ? std::find_if(snapshot.storages.begin(), snapshot.storages.end(),
                               [&](const MTPStorage& candidate) { return candidate.id == *params.storageID; })
                : snapshot.storages.end();
        if (storage == snapshot.storages.end() || (!params.path && !params.destination))
            refuse(Code::badRequest, "Provide a real storageID from device.status and path (root is /).");
        const QString requested = params.path ? *params.path : *params.destination;
        names = requested.split(u'/', Qt::SkipEmptyParts);
        if (requested != joinedPath(names) || (params.parentPath && *params.parentPath != names) ||
            (params.destination && *params.destination != requested))
            refuse(Code::badRequest, "path must match any legacy destination and parentPath.");
        location.storage = *storage;
    }
    location.path = names;
    location.destination = joinedPath(names);
    if (!std::all_of(names.begin(), names.end(), isValidName) ||
        !isCanonicalRemotePath(location.destination) ||
        !services_.accessStore.permits(request.method, std::nullopt, location.destination))
        refuse(Code::unauthorized, "This device path is outside the configured access scope.");
    return location;
}

void AgentCommands::checkAgentBrowserSession(const AgentBridgeRequest& request,
                                             const MTPDeviceSession* session, quint64 generation,
                                             const QString& destination) const {
    const std::shared_ptr<MTPDeviceSession> current = currentSession();
    const std::optional<ConnectionToken>& token = services_.model.sessionController().snapshot().token;
    const bool sameToken = token ? token->rawValue == generation : generation == 0;
    if (!current || current.get() != session || !sameToken)
        refuse(Code::noDevice, "The device connection changed during this request.");
    if (!services_.accessStore.permits(request.method, std::nullopt, destination))
        refuse(Code::unauthorized, "Access was revoked during this request.");
}

QCoro::Task<quint32> AgentCommands::resolveAgentParent(QStringList names, quint32 storageID,
                                                       std::shared_ptr<MTPDeviceSession> session) {
    quint32 parent = mtp::rootParent;
    for (const QString& name : names) {
        auto listing = runOnDevice([session, storageID, parent] { return session->list(storageID, parent); });
        const QList<MTPObject> children = co_await std::move(listing);
        if (currentSession() != session)
            refuse(Code::noDevice, "The device connection changed while resolving the destination.");
        std::optional<quint32> kept;
        int matches = 0;
        for (const MTPObject& child : children) {
            if (child.format == folderFormat && namesEqualIgnoringCase(child.name, name)) {
                kept = child.id;
                ++matches;
            }
        }
        if (matches != 1)
            throw AgentIPCError(Code::badRequest,
                                QStringLiteral("Switch destination folder is missing or ambiguous: ") +
                                    joinedPath(names));
        parent = *kept;
    }
    co_return parent;
}

QCoro::Task<AgentIPCResponse> AgentCommands::deviceFolder(AgentBridgeRequest request, quint32 limit,
                                                          quint32 offset) {
    AppModel& model = services_.model;
    const std::shared_ptr<MTPDeviceSession> session = currentSession();
    const bool connected = model.connectionState().kind() == ConnectionState::Kind::connected;
    if (!connected || model.isDemoMode() || !session || model.hasOperationTask())
        throw AgentIPCError(connected ? Code::busy : Code::noDevice,
                            QStringLiteral("Connect a device and wait for the current operation to finish."));
    const Location location = agentBrowserLocation(request);
    const quint64 generation = connectionGeneration();
    const std::optional<AppModel::OperationToken> token = model.beginOperation(AppModel::OperationKind::read);
    if (!token)
        refuse(Code::busy, "Kestrune is busy or this feature is unavailable.");

    QPointer<AppModel> guard(&model);
    // The token goes back on every way out, the error ones included.
    const auto release = [guard, token = *token] {
        if (guard)
            guard->finishOperation(token, std::nullopt);
    };
    try {
        if (request.method == AgentBridgeMethod::filesList && offset > 0) {
            auto keeping = keptFolderPage(request, location, session, generation, limit, offset);
            if (std::optional<AgentIPCResponse> kept = co_await std::move(keeping)) {
                release();
                co_return std::move(*kept);
            }
        }
        const quint32 handle = co_await resolveAgentParent(location.path, location.storage.id, session);
        checkAgentBrowserSession(request, session.get(), generation, location.destination);
        if (request.params.parentID && *request.params.parentID != handle)
            refuse(Code::badRequest, "parentID does not match the resolved device path.");
        AgentIPCResponse reply;
        if (request.method == AgentBridgeMethod::browserOpen)
            reply = browserOpen(request, location);
        else if (request.method == AgentBridgeMethod::filesList)
            reply = co_await filesList(request, location, handle, session, generation, limit, offset);
        else
            reply = co_await filesSearch(request, location, handle, session, generation, limit, offset);
        release();
        co_return reply;
    } catch (...) {
        release();
        throw;
    }
}

QCoro::Task<std::optional<AgentIPCResponse>>
AgentCommands::keptFolderPage(AgentBridgeRequest request, Location location,
                              std::shared_ptr<MTPDeviceSession> session, quint64 generation, quint32 limit,
                              quint32 offset) {
    const quint32 storageID = location.storage.id;
    const auto sameFolder = [&](const KeptFolder& candidate) {
        return candidate.session == session.get() && candidate.generation == generation &&
               candidate.storageID == storageID && candidate.path == location.path;
    };
    const auto found = std::find_if(keptFolders_.cbegin(), keptFolders_.cend(), sameFolder);
    if (found == keptFolders_.cend())
        co_return std::nullopt;
    const KeptFolder kept = *found;
    // Briefly, and never past a change the session sent itself: such a listing is dropped for good.
    if (options_.now() - kept.listedAt >= keptPageDuration ||
        session->contentsGeneration() != kept.listing->contentsGeneration ||
        (request.params.parentID && *request.params.parentID != kept.handle)) {
        keptFolders_.removeIf(sameFolder);
        co_return std::nullopt;
    }
    // One GetObjectHandles tells whether the console added or removed anything meanwhile. A folder
    // that is gone is refused by the device; the fresh path then says what became of it.
    const quint32 handle = kept.handle;
    auto checking =
        runOnDevice([session, storageID, handle]() -> std::optional<std::pair<quint64, QList<quint32>>> {
            const quint64 contents = session->contentsGeneration();
            QList<quint32> handles;
            try {
                handles = listing::objectHandles(session->channel(), storageID, handle, {});
            } catch (const MTPProtocolError& failure) {
                if (failure.errorCase() != MTPProtocolError::Case::response)
                    throw;
                return std::nullopt;
            }
            std::sort(handles.begin(), handles.end());
            return std::pair{contents, std::move(handles)};
        });
    const std::optional<std::pair<quint64, QList<quint32>>> checked = co_await std::move(checking);
    checkAgentBrowserSession(request, session.get(), generation, location.destination);
    keptFolders_.removeIf(sameFolder);
    if (!checked || checked->first != kept.listing->contentsGeneration ||
        checked->second != kept.listing->sortedHandles)
        co_return std::nullopt;
    keptFolders_.prepend(kept);

    AgentIPCResponse reply = completed(request);
    const AgentFolderPage page = agentFolderPage(*kept.listing, storageID, location.path, limit, offset);
    reply.result->files = page.files;
    reply.result->details = page.details;
    co_return reply;
}

QCoro::Task<AgentIPCResponse> AgentCommands::filesList(AgentBridgeRequest request, Location location,
                                                       quint32 handle,
                                                       std::shared_ptr<MTPDeviceSession> session,
                                                       quint64 generation, quint32 limit, quint32 offset) {
    const quint32 storageID = location.storage.id;
    const std::chrono::steady_clock::time_point listedAt = options_.now();
    auto listingFolder = runOnDevice([session, storageID, handle] {
        // Read before the listing: a change sent while it runs makes the next page list again.
        const quint64 contents = session->contentsGeneration();
        auto made =
            std::make_shared<AgentFolderListing>(agentFolderListing(session->list(storageID, handle)));
        made->contentsGeneration = contents;
        return std::shared_ptr<const AgentFolderListing>(std::move(made));
    });
    const std::shared_ptr<const AgentFolderListing> folder = co_await std::move(listingFolder);
    checkAgentBrowserSession(request, session.get(), generation, location.destination);
    keptFolders_.removeIf([&](const KeptFolder& candidate) {
        return candidate.session == session.get() && candidate.generation == generation &&
               candidate.storageID == storageID && candidate.path == location.path;
    });
    keptFolders_.prepend(
        KeptFolder{session.get(), generation, storageID, location.path, handle, listedAt, folder});
    if (keptFolders_.size() > keptFolderCount)
        keptFolders_.removeLast();

    AgentIPCResponse reply = completed(request);
    const AgentFolderPage page = agentFolderPage(*folder, storageID, location.path, limit, offset);
    reply.result->files = page.files;
    reply.result->details = page.details;
    co_return reply;
}

QCoro::Task<AgentIPCResponse> AgentCommands::filesSearch(AgentBridgeRequest request, Location location,
                                                         quint32 handle,
                                                         std::shared_ptr<MTPDeviceSession> session,
                                                         quint64 generation, quint32 limit, quint32 offset) {
    const QString query = request.params.query.value_or(QString()).trimmed();
    const qsizetype length = graphemeCount(query);
    if (length < 1 || length > searchQueryLimit || offset != 0)
        refuse(Code::badRequest, "Search requires a query from 1 to 256 characters and no offset.");

    struct Entry {
        quint32 handle;
        QStringList names;
    };
    const std::chrono::steady_clock::time_point deadline = options_.now() + searchDuration;
    QList<Entry> queue{Entry{handle, location.path}};
    qsizetype index = 0;
    QSet<quint32> visited;
    QList<AgentFile> results;
    bool leftOut = false;
    const quint32 storageID = location.storage.id;
    while (true) {
        if (options_.now() >= deadline)
            break;
        const Entry entry = queue[index];
        if (!visited.contains(entry.handle)) {
            visited.insert(entry.handle);
            const QString folder = joinedPath(entry.names);
            checkAgentBrowserSession(request, session.get(), generation, folder);
            const quint32 parent = entry.handle;
            auto listing =
                runOnDevice([session, storageID, parent] { return session->list(storageID, parent); });
            const QList<MTPObject> objects = co_await std::move(listing);
            checkAgentBrowserSession(request, session.get(), generation, folder);
            for (const MTPObject& object : objects) {
                if (!isValidName(object.name))
                    continue;
                // Case is ignored; accents and other marks still tell names apart.
                if (object.name.contains(query, Qt::CaseInsensitive) && results.size() < qsizetype(limit))
                    results.append(agentFile(object, storageID, entry.names));
                if (object.format != folderFormat)
                    continue;
                if (entry.names.size() > searchDepthLimit || queue.size() > searchQueueLimit)
                    leftOut = true;
                else
                    queue.append(Entry{object.id, entry.names + QStringList{object.name}});
            }
        }
        ++index;
        if (index >= queue.size() || visited.size() >= searchFolderLimit ||
            results.size() >= qsizetype(limit))
            break;
    }
    const bool truncated = leftOut || index < queue.size() || results.size() == qsizetype(limit);
    AgentIPCResponse reply = completed(request);
    reply.result->files = results;
    reply.result->details = AgentDetails{
        {QStringLiteral("truncated"), truncated ? QStringLiteral("yes") : QStringLiteral("no")},
        {QStringLiteral("scannedFolders"), decimal(quint64(visited.size()))},
    };
    co_return reply;
}

AgentIPCResponse AgentCommands::browserOpen(const AgentBridgeRequest& request, const Location& location) {
    emit browserRevealRequested();
    if (services_.browser)
        services_.browser->openFavorite(location.storage.id, location.path);
    if (options_.bringToFront)
        options_.bringToFront();
    AgentIPCResponse reply = completed(request);
    reply.result->details = AgentDetails{
        {QStringLiteral("destination"), location.destination},
        {QStringLiteral("storage"), location.storage.displayName()},
    };
    return reply;
}

} // namespace kestrune
