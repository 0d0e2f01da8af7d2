#include "transfer_commands/journal_restoration.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/local_file_fingerprint.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "session/local_items.h"
#include "session/mtp_device_session.h"
#include "session/object_edits.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"
#include "transfers/transfer_request.h"

#include <QFileInfo>
#include <algorithm>
#include <memory>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Reason = ReliabilityWarning::RecoveryReason;

constexpr quint32 storageRoot = 0xFFFFFFFF;

bool sameNameIgnoringCase(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

QString itemText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// One device step of an item's restoration: a cancellation goes on up, to end the whole run; any
// other failure is logged for the item and answers nothing, which leaves the item without a request.
template <typename T> QCoro::Task<std::optional<T>> logged(QCoro::Task<T> step, QUuid id) {
    try {
        co_return co_await std::move(step);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        KestruneLog::error(error, QStringLiteral("transfer-journal.resolve.failed item=") + itemText(id));
    }
    co_return std::nullopt;
}

// Whatever was left of an interrupted upload beside its destination, put back or removed.
QCoro::Task<leftovers::Outcome> settleLeftovers(std::shared_ptr<MTPDeviceSession> session,
                                                TransferJournalRequest request, quint32 storageID,
                                                quint32 parentID, std::stop_token stop) {
    leftovers::InterruptedUpload upload;
    upload.storageID = storageID;
    upload.parentID = parentID;
    upload.name = edits::validatedName(localitems::lastPathComponent(request.localPath));
    upload.size = request.localFingerprint.size;
    if (request.localFingerprint.modifiedAt)
        upload.modifiedAt = request.localFingerprint.modifiedAt->toDateTime();
    auto settling =
        runOnDevice([session, upload, stop] { return session->settleUploadLeftovers(upload, stop); });
    co_return co_await std::move(settling);
}

ReliabilityWarning recoveryWarning(const QUuid& transferID, Reason reason, ReliabilityWarning::Kind kind,
                                   QString title, QString message, QString solution) {
    return ReliabilityWarning::make(kind, std::move(title), std::move(message), std::move(solution),
                                    ReliabilityWarning::Recovery{transferID, reason});
}

ReliabilityWarning refusal(const QUuid& transferID, Reason reason, const QString& itemName) {
    const auto refuse = [&](QString title, QString message, QString solution) {
        return recoveryWarning(transferID, reason, ReliabilityWarning::Kind::ambiguousConflict,
                               std::move(title), std::move(message), std::move(solution));
    };
    switch (reason) {
    case Reason::unknownParentPath:
        return refuse(
            localized("Transfer recovery needs an explicit destination"),
            localized("This saved transfer has no verified remote parent path, so Kestrune will not "
                      "retry it at the device root."),
            localized("Start a new transfer from the intended folder."));
    case Reason::unconfirmedDevice:
        return refuse(localized("Transfer recovery needs the same device"),
                      localized("Kestrune could not confirm that this is the physical device saved in the "
                                "transfer journal."),
                      localized("Automatic retry is disabled. Inspect both devices and start a new transfer "
                                "from the intended source or destination."));
    case Reason::unverifiedSource:
        return refuse(localized("Upload recovery needs a verified source"),
                      localizedFormat("“%1” does not have a complete, matching file snapshot in the transfer "
                                      "journal.")
                          .arg(itemName),
                      localized("Start a new transfer from the current file. Kestrune will not automatically "
                                "retry an old or changed source."));
    case Reason::changedDestination:
    case Reason::missingParentPath:
        break;
    }
    return refuse(
        localized("Download recovery needs destination review"),
        localizedFormat("“%1” no longer matches the destination state saved in the transfer journal.")
            .arg(itemName),
        localized("Inspect the existing item and start a new download. Kestrune will not overwrite "
                  "or merge it automatically."));
}

// A file that existed must be fully described to be recognised again.
bool describesAFile(const LocalFileFingerprint& fingerprint) {
    return fingerprint.isDirectory == std::optional<bool>(false) && fingerprint.size &&
           fingerprint.modifiedAt;
}

// Whether a listed object is the one the journal describes by name, kind, size and date.
bool matchesJournalledRemote(const MTPObject& object, const TransferJournalRequest& request) {
    if (!request.remoteIsFolder || !sameNameIgnoringCase(object.name, request.remoteName.value_or(QString())))
        return false;
    if (object.isFolder() != *request.remoteIsFolder)
        return false;
    if (!*request.remoteIsFolder && (!request.remoteSize || *request.remoteSize != object.size))
        return false;
    const std::optional<QDateTime>& date =
        request.remoteModifiedAt ? request.remoteModifiedAt : request.remoteCreatedAt;
    if (!date)
        return true;
    return TransferFingerprint::timestampsMatch(object.modifiedAt ? object.modifiedAt : object.createdAt,
                                                date);
}

TransferRequestBinding rebuiltBinding(const TransferJournalRequest& request,
                                      const DeviceSessionSnapshot& snapshot) {
    TransferRequestBinding binding;
    binding.deviceIdentity = deviceIdentity(snapshot);
    binding.connectionGeneration = snapshot.token ? snapshot.token->rawValue : 0;
    binding.remoteParentPath = request.parentPathNames;
    if (request.kind == TransferJournalRequest::Kind::download) {
        binding.backupManifestPath = request.backupManifestPath;
        binding.backupManifestID = request.backupManifestID;
        binding.backupManifestDigest = request.backupManifestDigest;
        binding.backupManifestEntryID = request.backupManifestEntryID;
    }
    binding.agentOperationID = request.agentOperationID;
    binding.expectedSourceTree = request.expectedSourceTree;
    return binding;
}

} // namespace

// One restoration: the session and token it started on, and what it could not settle.
struct JournalRestoration::Run {
    SessionLease lease;
    std::stop_token stop;
    std::optional<ConnectionToken> token;
    std::shared_ptr<MTPDeviceSession> session;
    QStringList unsettled;

    // Still the same task, session and connection.
    bool isCurrent(const QPointer<JournalRestoration>& self) const {
        return self && !stop.stop_requested() && self->controller_.isCurrent(lease) &&
               self->controller_.snapshot().token == token;
    }
    void checkCurrent(const QPointer<JournalRestoration>& self) const {
        if (!isCurrent(self))
            throw CancellationError();
    }
};

JournalRestoration::JournalRestoration(AppModel& model, TransferEngine& engine,
                                       DeviceSessionController& controller, QObject* parent)
    : JournalRestoration(model, engine, controller, Options(), parent) {}

JournalRestoration::JournalRestoration(AppModel& model, TransferEngine& engine,
                                       DeviceSessionController& controller, Options options, QObject* parent)
    : QObject(parent)
    , model_(model)
    , engine_(engine)
    , controller_(controller)
    , makeUUID_(options.makeUUID ? std::move(options.makeUUID) : [] { return QUuid::createUuid(); }) {}

JournalRestoration::~JournalRestoration() = default;

void JournalRestoration::restoreQueue() {
    QList<TransferQueueItem> items = engine_.transferJournalStore().recoverLatestQueue();
    if (items.isEmpty())
        return;
    const bool interrupted = std::any_of(items.cbegin(), items.cend(), [](const TransferQueueItem& item) {
        return item.state == State::interrupted;
    });
    // The store itself: the launcher's progress has nothing to show for a queue that is not running.
    engine_.transferQueueStore().setItems(std::move(items));
    engine_.setTransferQueuePresented(true);
    if (!interrupted)
        return;
    model_.appendReliabilityWarning(ReliabilityWarning::make(
        ReliabilityWarning::Kind::cancelRecovery, localized("Interrupted transfer recovered"),
        localized("Kestrune restored unresolved transfer jobs and marked unfinished items as interrupted."),
        localized("Reconnect the same physical device, inspect the destination, then retry interrupted items "
                  "from the beginning.")));
}

void JournalRestoration::presentRecoveryWarning(const ReliabilityWarning& warning) {
    if (!warning.recovery)
        return;
    const QUuid& id = warning.recovery->transferID;
    engine_.removeTransferRequest(id);
    if (const TransferQueueItem* item = engine_.queueItem(id); item && item->error != warning.message)
        engine_.markQueueItem(id, item->state, warning.message);
    model_.presentReliabilityWarning(warning);
}

std::optional<MTPStorage> JournalRestoration::matchStorage(const QString& name, quint64 capacity,
                                                           const QList<MTPStorage>& storages) {
    std::optional<MTPStorage> found;
    for (const MTPStorage& storage : storages) {
        if (!sameNameIgnoringCase(storage.displayName(), name))
            continue;
        if (found)
            return std::nullopt;
        found = storage;
    }
    if (!found || (capacity != 0 && found->capacity != 0 && found->capacity != capacity))
        return std::nullopt;
    return found;
}

QCoro::Task<void> JournalRestoration::restoreRequests(SessionLease lease) {
    return run(this, lease, {});
}

QCoro::Task<void> JournalRestoration::restoreRequests(SessionLease lease, std::stop_token stop) {
    return run(this, lease, std::move(stop));
}

QCoro::Task<void> JournalRestoration::run(QPointer<JournalRestoration> self, SessionLease lease,
                                          std::stop_token stop) {
    if (!self)
        co_return;
    Run run{
        lease, std::move(stop), self->controller_.snapshot().token, self->controller_.mtpSession(lease), {}};
    if (!run.session || !run.isCurrent(self))
        co_return;
    QList<QUuid> candidates;
    for (const TransferQueueItem& item : self->engine_.transferQueue())
        if (item.state == State::failed || item.state == State::interrupted)
            candidates.append(item.id);

    for (const QUuid& id : std::as_const(candidates)) {
        if (!run.isCurrent(self))
            break;
        std::exception_ptr stopped;
        try {
            auto restoring = restoreItem(self, run, id);
            co_await std::move(restoring);
        } catch (const CancellationError&) {
            stopped = std::current_exception();
        }
        if (stopped)
            break;
    }
    if (!self || run.unsettled.isEmpty())
        co_return;
    self->model_.presentReliabilityWarning(ReliabilityWarning::make(
        ReliabilityWarning::Kind::cancelRecovery, localized("Interrupted upload left items on the device"),
        localizedFormat("Kestrune could not put back or remove “%1” after an interrupted upload.")
            .arg(run.unsettled.join(QStringLiteral("”, “"))),
        localized("Open that folder on the device, keep the version you want and delete the rest before "
                  "retrying.")));
}

QCoro::Task<std::optional<quint32>> JournalRestoration::resolvePath(QPointer<JournalRestoration> self,
                                                                    Run& run, QStringList names,
                                                                    quint32 storageID, QUuid transferID) {
    quint32 parent = storageRoot;
    for (const QString& name : std::as_const(names)) {
        auto listing = runOnDevice([session = run.session, storageID, parent, stop = run.stop] {
            return session->list(storageID, parent, stop);
        });
        const QList<MTPObject> objects = co_await std::move(listing);
        run.checkCurrent(self);
        QList<quint32> folders;
        for (const MTPObject& object : objects)
            if (object.isFolder() && sameNameIgnoringCase(object.name, name))
                folders.append(object.id);
        if (folders.size() != 1) {
            self->presentRecoveryWarning(recoveryWarning(
                transferID, Reason::missingParentPath, ReliabilityWarning::Kind::stalePath,
                localized("Saved destination moved or disappeared"),
                localizedFormat("Kestrune discarded stale MTP handles and could not resolve “%1”.").arg(name),
                localized("Open the destination again from the nearest live folder before retrying. No file "
                          "was sent to an old handle.")));
            co_return std::nullopt;
        }
        parent = folders.first();
    }
    co_return parent;
}

QCoro::Task<void> JournalRestoration::restoreItem(QPointer<JournalRestoration> self, Run& run, QUuid id) {
    const TransferQueueItem* queued = self->engine_.queueItem(id);
    const TransferJournalRecord* record = self->engine_.transferJournalStore().findRecord(id);
    if (!queued || !record)
        co_return;
    const TransferQueueItem item = *queued;
    const QString recordIdentity = record->deviceIdentity;
    const QString recordProfile = record->profile;
    TransferJournalRequest request = record->request;

    if (!request.parentPathKnown.value_or(false)) {
        self->presentRecoveryWarning(refusal(id, Reason::unknownParentPath, item.name));
        co_return;
    }
    const DeviceSessionSnapshot& snapshot = self->controller_.snapshot();
    if (!isDeviceIdentityConfirmed(snapshot) || recordIdentity != deviceIdentity(snapshot) ||
        recordProfile != snapshot.profile.rawValue()) {
        self->presentRecoveryWarning(refusal(id, Reason::unconfirmedDevice, item.name));
        co_return;
    }
    const std::optional<MTPStorage> storage =
        matchStorage(request.storageName, request.storageCapacity, snapshot.storages);
    if (!storage)
        co_return;

    auto resolving = logged(resolvePath(self, run, request.parentPathNames, storage->id, id), id);
    const std::optional<std::optional<quint32>> resolved = co_await std::move(resolving);
    if (!resolved || !*resolved)
        co_return;
    const std::optional<quint32> handle = *resolved;
    run.checkCurrent(self);

    if (request.kind == TransferJournalRequest::Kind::upload) {
        // A package sent to DBI never carries a temporary or backup name.
        if (item.purpose != TransferQueueItem::Purpose::dbiInstall) {
            auto settling = logged(settleLeftovers(run.session, request, storage->id, *handle, run.stop), id);
            const std::optional<leftovers::Outcome> outcome = co_await std::move(settling);
            if (!outcome)
                co_return;
            const leftovers::Outcome& settled = *outcome;
            run.checkCurrent(self);
            run.unsettled.append(settled.unsettled);
            // The device has what was being sent: nothing is left to retry, though nobody verified it.
            if (settled.uploadComplete && item.state == State::interrupted) {
                self->engine_.removeTransferRequest(id);
                self->engine_.markQueueItem(id, State::completed, std::nullopt, false,
                                            Verification::notVerified);
                KestruneLog::info(LogLine(QStringLiteral("transfer-journal.upload-found-complete"))
                                      .field("item", itemText(id)));
                co_return;
            }
        }
        if (!request.localExistenceKnown) {
            self->presentRecoveryWarning(refusal(id, Reason::unverifiedSource, item.name));
            co_return;
        }
        const LocalFileFingerprint source = request.localFingerprint;
        if (!source.exists || !describesAFile(source) || !source.matchesCurrentItem(request.localPath)) {
            self->presentRecoveryWarning(refusal(id, Reason::unverifiedSource, item.name));
            co_return;
        }
        self->engine_.setTransferRequest(
            id, TransferQueueRequest::Upload{request.localPath, storage->id, *handle, source,
                                             rebuiltBinding(request, self->controller_.snapshot())});
        co_return;
    }

    auto listing = logged(runOnDevice([session = run.session, storageID = storage->id, parent = *handle,
                                       stop = run.stop] { return session->list(storageID, parent, stop); }),
                          id);
    const std::optional<QList<MTPObject>> found = co_await std::move(listing);
    if (!found)
        co_return;
    const QList<MTPObject> listed = *found;
    run.checkCurrent(self);
    QList<MTPObject> matching;
    for (const MTPObject& object : std::as_const(listed))
        if (matchesJournalledRemote(object, request))
            matching.append(object);
    if (matching.size() != 1)
        co_return;
    const MTPObject& object = matching.first();

    QString destination = request.localPath;
    const QFileInfo present(destination);
    if (object.isFolder() && (present.exists() || present.isSymLink())) {
        // A partial folder stays as it is; the retry fills a fresh sibling.
        const QString recovery = TransferCommands::recoveryFolder(destination, self->makeUUID_());
        const TransferJournalRequest redirected = request.replacingLocalDestination(recovery);
        bool stored = false;
        try {
            stored = self->engine_.transferJournalStore().updateRequest(redirected, id);
        } catch (const std::exception&) {
            stored = false;
        }
        if (!stored) {
            self->model_.presentJournalPersistenceWarning();
            co_return;
        }
        request = redirected;
        destination = recovery;
    }
    if (!request.localExistenceKnown) {
        self->presentRecoveryWarning(refusal(id, Reason::changedDestination, item.name));
        co_return;
    }
    const LocalFileFingerprint expected = request.localFingerprint;
    if ((expected.exists && !describesAFile(expected)) || !expected.matchesCurrentItem(destination)) {
        self->presentRecoveryWarning(refusal(id, Reason::changedDestination, item.name));
        co_return;
    }
    self->engine_.setTransferRequest(
        id, TransferQueueRequest::Download{object, destination, request.replaceExisting, expected,
                                           rebuiltBinding(request, self->controller_.snapshot())});
}

} // namespace kestrune
