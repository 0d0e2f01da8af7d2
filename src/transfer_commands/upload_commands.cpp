/*
 * Starts uploads to the connected console from paths a caller passes, the user picks or a drop
 * delivers. Choosing and dropping only gather paths and, for a drop, the destination; both end in
 * upload(), which does all the checking. It filters the paths, pins storage, session and
 * fingerprints, then takes the model's operation, queues one request per path and binds the
 * runUpload task to that operation. The order matters: checks made before the operation is held
 * can simply return, while later ones must finish it too. Session state is captured as a lease and
 * compared again after steps during which it may have moved.
 */
#include "transfer_commands/upload_commands.h"

#include "base/errors.h"
#include "base/local_file_fingerprint.h"
#include "base/localization.h"
#include "base/macos_metadata.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "dialogs/file_dialogs.h"
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_sentinels.h"
#include "transfer_commands/command_support.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/upload_execution.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/transfer_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace kestrune {

namespace {

using Purpose = TransferQueueItem::Purpose;

// Element i of a prepared list belongs to URL i: the kept indices take their elements along. False
// when the list's length is not the URLs'.
template <typename T>
bool keepIndices(std::optional<QList<T>>& list, qsizetype pathCount, const QList<qsizetype>& kept) {
    // An absent list means the caller prepared nothing and passes as it is; a list that is present
    // has to match the paths.
    if (!list)
        return true;
    // Compared before filtering, as at(index) relies on it. With three paths and kept {0, 2}, the
    // list [a, b, c] becomes [a, c].
    if (list->size() != pathCount)
        return false;
    QList<T> filtered;
    filtered.reserve(kept.size());
    for (qsizetype index : kept)
        filtered.append(list->at(index));
    *list = std::move(filtered);
    return true;
}

quint64 connectionGeneration(const DeviceSessionSnapshot& snapshot) {
    return snapshot.token ? snapshot.token->rawValue : 0;
}

} // namespace

// Where a drop lands, taken when it is delivered.
struct UploadCommands::DropDestination {
    // Lease, generation and request ID serve only for the comparison in handleDrop; storage,
    // parent and path also become the upload's arguments.
    SessionLease lease;
    quint64 connectionGeneration = 0;
    quint64 requestID = 0;
    MTPStorage storage;
    quint32 parentID = mtp::rootParent;
    QStringList remoteParentPath;
};

// The engine, executor, browser and dialogs are borrowed and must outlive this object; the agent's
// functions are taken over from the options.
UploadCommands::UploadCommands(TransferEngine& engine, ItemExecutor& executor, TransferBrowser& browser,
                               FileDialogs& fileDialogs, Options options, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , executor_(executor)
    , browser_(browser)
    , fileDialogs_(fileDialogs)
    , agent_(std::move(options.agent)) {}

UploadCommands::~UploadCommands() = default;

// Changes the purpose only for a DBI console's installer storage with access capability 0.
// Otherwise the requested purpose is returned untouched, so a caller asking for dbiInstall keeps
// it.
UploadCommands::Purpose UploadCommands::resolvedUploadPurpose(Purpose requested, MTPDeviceProfile profile,
                                                              const MTPStorage& storage) {
    if (profile == MTPDeviceProfile::dbi && storage.accessCapability == 0 &&
        DBIStorageClassifier::role(storage, profile) == DBIStorageRole::installer)
        return Purpose::dbiInstall;
    return requested;
}

// cleanPath drops a trailing slash first: "src/Album/" would otherwise give an empty file name
// instead of "Album".
bool UploadCommands::isMetadataSource(const QString& path) {
    return isMacMetadataName(QFileInfo(QDir::cleanPath(path)).fileName());
}

std::optional<MTPStorage> UploadCommands::browserStorage() const {
    return commands::browsedStorage(browser_, engine_.model().sessionController().snapshot());
}

// A seam without this function counts as no agent command running, so uploads outside agent
// commands need no agent feature.
std::optional<QString> UploadCommands::agentCommandOperationID() const {
    return agent_.commandOperationID ? agent_.commandOperationID() : std::nullopt;
}

// True means the run has been bound and started, not that anything has been sent yet; its outcome
// comes later through the engine and the model.
bool UploadCommands::upload(Arguments arguments) {
    AppModel& model = engine_.model();
    DeviceSessionController& controller = model.sessionController();

    // Indices are collected rather than paths, because up to three prepared lists run parallel to
    // the paths and must lose the same elements.
    QList<qsizetype> kept;
    for (qsizetype index = 0; index < arguments.localPaths.size(); ++index)
        if (!isMetadataSource(arguments.localPaths.at(index)))
            kept.append(index);
    // The count before filtering: the prepared lists still have an element for each metadata file.
    const qsizetype pathCount = arguments.localPaths.size();
    if (!keepIndices(arguments.preparedReplacementSnapshots, pathCount, kept) ||
        !keepIndices(arguments.preparedSourceTrees, pathCount, kept) ||
        !keepIndices(arguments.preparedSourceFingerprints, pathCount, kept))
        return false;
    QStringList localPaths;
    for (qsizetype index : kept)
        localPaths.append(arguments.localPaths.at(index));

    // Runs after the filter, so a film passed together with a metadata file still counts as one
    // source. These checks come first because the facts below dereference the first snapshot.
    if (arguments.agentApproval) {
        // The approved plan names one source and the destination as it was reviewed.
        if (localPaths.size() != 1 || !arguments.preparedReplacementSnapshots ||
            arguments.preparedReplacementSnapshots->isEmpty() ||
            !arguments.preparedReplacementSnapshots->first())
            return false;
        // An approval is refused, not waved through, when nothing can check it or no agent command
        // is running.
        if (!agent_.checkApprovedPlan || !agentCommandOperationID())
            return false;
        const std::optional<SessionLease> lease = controller.capturedLease();
        auto session = lease ? controller.mtpSession(*lease) : nullptr;
        if (!session)
            return false;
        // The facts carry the session and generation of this moment, so the plan is checked
        // against the present connection and not the one it was made on.
        const ApprovedUploadFacts facts{*arguments.agentApproval, session,
                                        connectionGeneration(controller.snapshot()),
                                        *arguments.preparedReplacementSnapshots->first()};
        if (!agent_.checkApprovedPlan(facts))
            return false;
    }

    if (localPaths.isEmpty()) {
        model.showNotice(localized("macOS metadata files are excluded from uploads."),
                         NoticeKind::information);
        return false;
    }
    // A caller with an admission already holds the operation, so a running one is expected;
    // whether it is really the owner is checked further down.
    if (!arguments.admission && model.hasOperationTask())
        return false;
    const std::optional<MTPStorage> storage =
        arguments.destinationStorage ? arguments.destinationStorage : browserStorage();
    // In MTP an access capability of 0 means read-write; any other value rules the storage out.
    if (!storage || storage->accessCapability != 0)
        return false;
    const std::optional<SessionLease> lease = controller.capturedLease();
    if (!lease)
        return false;
    const auto session = controller.mtpSession(*lease);
    if (!session)
        return false;
    if (!engine_.confirmations().confirmSensitiveWriteIfNeeded(localized("upload files"), *storage))
        return false;
    const Purpose purpose = resolvedUploadPurpose(arguments.purpose, controller.snapshot().profile, *storage);
    const quint32 parentID = arguments.parentID.value_or(model.currentParentID());

    QList<LocalFileFingerprint> fingerprints;
    if (arguments.preparedSourceFingerprints) {
        fingerprints = *arguments.preparedSourceFingerprints;
    } else {
        for (const QString& localPath : localPaths)
            fingerprints.append(LocalFileFingerprint::read(localPath));
    }
    // Prepared fingerprints may be older than the files, so each is compared with what is on disk
    // now. One mismatch refuses the whole upload, before the operation is taken or anything is
    // queued.
    for (qsizetype index = 0; index < localPaths.size(); ++index)
        if (!fingerprints.at(index).matchesCurrentItem(localPaths.at(index)))
            return false;

    std::optional<QStringList> remoteParentPath = arguments.remoteParentPath;
    // The browser's path is used only when the parent also came from the browser. With a parent
    // given by the caller it could name a different folder, so the path then stays unset.
    if (!remoteParentPath && !arguments.parentID) {
        const std::optional<BrowserLocation> location = browser_.location();
        if (location && location->storageID == storage->id)
            remoteParentPath = location->pathNames();
    }

    TransferRequestBinding binding;
    binding.deviceIdentity = deviceIdentity(controller.snapshot());
    binding.connectionGeneration = connectionGeneration(controller.snapshot());
    binding.remoteParentPath = remoteParentPath;
    binding.agentOperationID = agentCommandOperationID();
    QList<TransferQueueRequest> requests;
    for (qsizetype index = 0; index < localPaths.size(); ++index) {
        // Copied per item, since the expected source tree differs from path to path while the rest
        // of the binding is shared.
        TransferRequestBinding itemBinding = binding;
        if (arguments.preparedSourceTrees)
            itemBinding.expectedSourceTree = arguments.preparedSourceTrees->at(index);
        requests.append(TransferQueueRequest::Upload{localPaths.at(index), storage->id, parentID,
                                                     fingerprints.at(index), std::move(itemBinding)});
    }

    OperationToken token;
    if (!arguments.admission) {
        const std::optional<OperationToken> taken = model.beginOperation(AppModel::OperationKind::mutate);
        if (!taken)
            return false;
        token = *taken;
    } else {
        if (!model.ownsOperation(*arguments.admission))
            return false;
        token = *arguments.admission;
    }
    // The operation is held from here on, so every refusal has to finish it, an admission handed
    // in by the caller included; otherwise the model would stay busy.
    const auto refuse = [&] {
        model.finishOperation(token, std::nullopt);
        return false;
    };
    if (!controller.isCurrent(*lease))
        return refuse();
    // Without an explicit destination the browser is asked again: if it shows another storage than
    // the one confirmed above, the upload is refused.
    const std::optional<MTPStorage> storageNow =
        arguments.destinationStorage ? arguments.destinationStorage : browserStorage();
    if (!storageNow || storageNow->id != storage->id)
        return refuse();
    // One ID is expected per request; fewer means that the queue did not take them all.
    const QList<QUuid> ids = engine_.prepareTransferQueue(requests, purpose);
    if (ids.size() != requests.size())
        return refuse();
    const std::optional<quint64> generation = engine_.beginTransfer(AppModel::OperationKind::mutate, token);
    if (!generation)
        return refuse();
    // The run and its task are bound to the token the model holds after beginTransfer, not to the
    // one passed into it.
    const std::optional<OperationToken> bound = model.operationToken();
    if (!bound)
        return refuse();

    UploadRun run;
    if (arguments.agentApproval)
        run.accessCheck = arguments.agentAccessCheck;
    // Paths, IDs, fingerprints and the prepared lists share one index: element i of each belongs
    // to the same source.
    run.localPaths = localPaths;
    run.purpose = purpose;
    run.preparedSourceTrees = std::move(arguments.preparedSourceTrees);
    run.lease = *lease;
    run.session = session;
    run.preparedReplacementSnapshots = std::move(arguments.preparedReplacementSnapshots);
    run.storage = *storage;
    run.parentID = parentID;
    run.approval = arguments.agentApproval;
    run.ids = ids;
    run.agentOperationID = agentCommandOperationID();
    run.fingerprints = std::move(fingerprints);
    run.token = *bound;
    run.generation = *generation;
    run.successKey = std::move(arguments.successKey);
    // The task gets the token and the model the source of the same stop state, so a stop requested
    // through the model reaches the run.
    std::stop_source stop;
    model.bindOperationTask(
        runUpload(&engine_, &executor_, &browser_, agent_, std::move(run), stop.get_token()), *bound, stop);
    return true;
}

// --- File choice and drops ---

void UploadCommands::chooseFilesToUpload() {
    if (!engine_.model().canAttemptWrite())
        return;
    RememberedChooserFolder folder(
        Setting<QString>(FileChooserKeys::uploadSourceFolder, engine_.model().defaults()));
    const std::optional<QStringList> chosen = fileDialogs_.ask(FileDialogs::ChooseUploadSources{
        localized("Choose files or folders"), localized("Upload"), folder.startFolder()});
    if (!chosen)
        return;
    // Remembered only after a choice, so a dismissed dialog leaves the start folder as it was.
    folder.remember(*chosen);
    // No storage or parent is set, so upload() takes those the browser shows once the dialog has
    // closed.
    Arguments arguments;
    arguments.localPaths = *chosen;
    upload(std::move(arguments));
}

// True means the drop was taken, not that an upload began: handleDrop may still abandon it on the
// next turn.
bool UploadCommands::acceptDrop(const QList<QUrl>& urls) {
    AppModel& model = engine_.model();
    if (!model.canAttemptWrite())
        return false;
    DeviceSessionController& controller = model.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    if (!lease || !controller.mtpSession(*lease))
        return false;
    const std::optional<MTPStorage> storage = browserStorage();
    const std::optional<BrowserLocation> location = browser_.location();
    if (!storage || !location)
        return false;
    auto destination = std::make_shared<DropDestination>();
    destination->lease = *lease;
    destination->connectionGeneration = connectionGeneration(controller.snapshot());
    destination->requestID = browser_.requestID();
    destination->storage = *storage;
    destination->parentID = model.currentParentID();
    destination->remoteParentPath = location->pathNames();

    // Only files of this computer can be sent; links, remote places and text are not.
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    if (paths.isEmpty())
        return false;
    // The returned task is dropped on purpose of the flow: a QCoro task starts at once and runs on
    // without being awaited.
    handleDrop(this, std::move(paths), std::move(destination));
    return true;
}

// The parameters are held by value because they must survive the suspension, and the QPointer
// turns null if the commands are destroyed meanwhile.
QCoro::Task<void> UploadCommands::handleDrop(QPointer<UploadCommands> self, QStringList paths,
                                             std::shared_ptr<DropDestination> destination) {
    // The drop's delivery ends first; the URLs are handled on the next turn of the event loop.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    if (!self)
        co_return;
    AppModel& model = self->engine_.model();
    const DeviceSessionController& controller = model.sessionController();
    // Anything that changed since the drop (connection, navigation, folder) abandons it silently.
    if (!controller.isCurrent(destination->lease) ||
        connectionGeneration(controller.snapshot()) != destination->connectionGeneration ||
        self->browser_.requestID() != destination->requestID)
        co_return;
    // The storage and folder must still be those of the drop, or the files would land somewhere
    // the user no longer sees.
    const std::optional<BrowserLocation> location = self->browser_.location();
    if (!location || location->storageID != destination->storage.id ||
        model.currentParentID() != destination->parentID)
        co_return;
    // The captured destination is passed in full: with a parent set, upload() would not look up
    // the remote path itself.
    Arguments arguments;
    arguments.localPaths = std::move(paths);
    arguments.destinationStorage = destination->storage;
    arguments.parentID = destination->parentID;
    arguments.remoteParentPath = destination->remoteParentPath;
    self->upload(std::move(arguments));
}

} // namespace kestrune
