/*
 * Rebuilds the transfer queue from the journal, then gives its failed and interrupted items
 * something they can be retried with. restoreQueue loads the saved items, sweeps partial downloads
 * and shows a card; it touches no device. restoreRequests needs a live session: run collects the
 * candidates, and restoreItem takes each through record checks, path resolution and either upload
 * settlement or a remote lookup, ending in a new request, a completed item, a warning or no
 * change. Run carries cached listings and folder settlements from one item to the next. Handles
 * are looked up afresh, and every card's recipe is kept in recipes_ so that followLanguage can
 * write it again.
 */
#include "transfer_commands/journal_restoration.h"

#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipts.h"
#include "base/errors.h"
#include "base/failure_reason.h"
#include "base/kestrune_log.h"
#include "base/local_file_fingerprint.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "base/settings_store.h"
#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_sentinels.h"
#include "session/folder_leftovers.h"
#include "session/local_items.h"
#include "session/mtp_device_session.h"
#include "session/object_edits.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"
#include "transfers/transfer_request.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <memory>

namespace kestrune {

namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Reason = ReliabilityWarning::RecoveryReason;

// The parent from which resolvePath starts on a storage. For an empty saved path it is also the
// result, so the transfer goes to the storage's top level.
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
        // When T is itself an optional, as for resolvePath, the two levels mean different things:
        // an empty outer value is a failure logged here, an empty inner one is the step's own
        // answer.
        co_return co_await std::move(step);
    } catch (const CancellationError&) {
        // This handler stands before the general one so that a cancellation is not logged as the
        // item's failure and does not let the run go on to the next item.
        throw;
    } catch (const std::exception& error) {
        KestruneLog::error(error, QStringLiteral("transfer-journal.resolve.failed item=") + itemText(id));
    }
    co_return std::nullopt;
}

// What an interrupted upload was sending, as its folder's settlement needs it.
leftovers::SentItem interruptedUpload(const TransferJournalRequest& request, quint32 storageID,
                                      quint32 parentID) {
    // An exception from here ends differently by caller: for the item being restored it reaches
    // logged through settleFolder, while for another upload to the same folder settleFolder leaves
    // that upload out.
    leftovers::SentItem sent;
    leftovers::InterruptedUpload& upload = sent.upload;
    upload.storageID = storageID;
    upload.parentID = parentID;
    upload.name = edits::validatedName(localitems::lastPathComponent(request.localPath));
    upload.size = request.localFingerprint.size;
    if (request.localFingerprint.modifiedAt)
        upload.modifiedAt = request.localFingerprint.modifiedAt->toDateTime();
    const QFileInfo source(request.localPath);
    // A source of unrecorded kind is treated as a possible folder and the disk decides. A file, a
    // missing source or a link to a folder leaves localFolder unset.
    if (request.localFingerprint.isDirectory.value_or(true) && source.isDir() && !source.isSymLink())
        sent.localFolder = request.localPath;
    return sent;
}

// Listings are compared by name ignoring letter case; the key finds the candidates.
QString caseKey(const QString& name) {
    return name.toCaseFolded();
}

// Ties the card to a transfer through its Recovery part. presentRecoveryWarning needs that part to
// find the queue item, and does nothing for a card without it.
ReliabilityWarning recoveryWarning(const QUuid& transferID, Reason reason, ReliabilityWarning::Kind kind,
                                   QString title, QString message, QString solution) {
    return ReliabilityWarning::make(kind, std::move(title), std::move(message), std::move(solution),
                                    ReliabilityWarning::Recovery{transferID, reason});
}

// Called again by a stored recipe when the language changes, so the texts have to be looked up
// inside the call and not handed in ready-made. Only the source and destination texts use
// itemName.
ReliabilityWarning refusal(const QUuid& transferID, Reason reason, const QString& itemName) {
    const auto refuse = [&](QString title, QString message, QString solution) {
        return recoveryWarning(transferID, reason, ReliabilityWarning::Kind::ambiguousConflict,
                               std::move(title), std::move(message), std::move(solution));
    };
    // Each case returns its own card except the last two, which leave the switch for the
    // destination text at the end. There is no default, so a compiler can point out a reason added
    // to the enum and not handled here.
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
    // resolvePath makes its own stale-path card for a missing folder, with the name that failed;
    // this shared text is only what refusal itself would say for that reason.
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
    // The comparison is with an optional holding false, so a fingerprint whose kind was not
    // recorded is refused just like a folder.
    return fingerprint.isDirectory == std::optional<bool>(false) && fingerprint.size &&
           fingerprint.modifiedAt;
}

// An upload source is recognised again as the same file, or as the same folder by its identity and
// date; the upload itself then checks every file it reads.
bool describesASource(const LocalFileFingerprint& fingerprint) {
    // A folder needs only its kind and date here, with no size asked for. An unrecorded kind fails
    // both halves.
    return describesAFile(fingerprint) ||
           (fingerprint.isDirectory == std::optional<bool>(true) && fingerprint.modifiedAt);
}

// ".kestrune-" and an upper-case UUID, nothing more: a download's file before it is moved into place.
const QRegularExpression& partialDownloadPattern() {
    // Static, so the expression is built once for all the names tested. Both ends are anchored and
    // only upper-case digits count: ".kestrune-" with a lower-case UUID, or with an extension
    // after it, is not a match and its file is kept.
    static const QRegularExpression pattern(
        QStringLiteral("^\\.kestrune-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern;
}

// Whether a listed object is the one the journal describes by name, kind, size and date.
bool matchesJournalledRemote(const MTPObject& object, const TransferJournalRequest& request) {
    // Without a recorded kind nothing matches, which also makes the dereferences of remoteIsFolder
    // below valid.
    if (!request.remoteIsFolder || !sameNameIgnoringCase(object.name, request.remoteName.value_or(QString())))
        return false;
    if (object.isFolder() != *request.remoteIsFolder)
        return false;
    // Size counts for files only. A file whose size was not recorded is refused, since its name
    // alone could belong to different contents.
    if (!*request.remoteIsFolder && (!request.remoteSize || *request.remoteSize != object.size))
        return false;
    // The modification date is preferred and the creation date stands in for it. The listed
    // object's date is chosen in the same way below.
    const std::optional<QDateTime>& date =
        request.remoteModifiedAt ? request.remoteModifiedAt : request.remoteCreatedAt;
    // With no date in the journal, name, kind and, for a file, size are enough.
    if (!date)
        return true;
    return TransferFingerprint::timestampsMatch(object.modifiedAt ? object.modifiedAt : object.createdAt,
                                                date);
}

// Ties a saved request to the present connection: identity and generation come from the snapshot,
// while the path, manifest, operation and source tree come from the journal. Callers take the
// snapshot anew, right when they make the request.
TransferRequestBinding rebuiltBinding(const TransferJournalRequest& request,
                                      const DeviceSessionSnapshot& snapshot) {
    TransferRequestBinding binding;
    binding.deviceIdentity = deviceIdentity(snapshot);
    binding.connectionGeneration = snapshot.token ? snapshot.token->rawValue : 0;
    binding.remoteParentPath = request.parentPathNames;
    // Manifest fields are carried over for downloads only; an upload's binding keeps them at their
    // defaults.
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

// The checks that need no device, in the order in which they decide: a refusal, or the storage
// the record's folder is on (none: the item is passed over).
struct Checked {
    std::optional<Reason> refusal;
    std::optional<MTPStorage> storage;
};

Checked checkRecord(const TransferJournalRecord& record, const DeviceSessionSnapshot& snapshot) {
    // A record that does not say whether its path is known counts as unknown. This comes first
    // because an empty path would otherwise resolve to the storage's top level.
    if (!record.request.parentPathKnown.value_or(false))
        return {Reason::unknownParentPath, std::nullopt};
    // The device must be confirmed now, be the one in the record and have the same profile. A
    // failure of any of the three gives the same refusal.
    if (!isDeviceIdentityConfirmed(snapshot) || record.deviceIdentity != deviceIdentity(snapshot) ||
        record.profile != snapshot.profile.rawValue())
        return {Reason::unconfirmedDevice, std::nullopt};
    // A storage that cannot be matched is not a refusal: restoreItem then leaves without a card or
    // a request, and the item keeps its state.
    return {std::nullopt, JournalRestoration::matchStorage(
                              record.request.storageName, record.request.storageCapacity, snapshot.storages)};
}

// The folder a record's path resolves to on its storage, as a key: equal paths ignoring letter
// case resolve alike.
QString folderKey(const MTPStorage& storage, const QStringList& names) {
    // The null character keeps the parts apart. On storage 65537 the paths "ab", "c" and "a", "bc"
    // give different keys, where plain joining would make both "65537abc" and settle two folders
    // as one.
    QString key = QString::number(storage.id);
    for (const QString& name : names)
        key += QChar(0) + caseKey(name);
    return key;
}

} // namespace

// One restoration: the session and token it started on, what it could not settle, and what it
// learnt of the device on the way.
struct JournalRestoration::Run {
    SessionLease lease;
    std::stop_token stop;
    // The token at the start of the run. Handles and listings gathered during the run belong to
    // that connection, so isCurrent ends the run when the controller has another one.
    std::optional<ConnectionToken> token;
    std::shared_ptr<MTPDeviceSession> session;
    QStringList unsettled;
    // The failed and interrupted items, in queue order.
    QList<QUuid> candidates;
    // Folder listings, each good while the session's contents generation is the one it was read at.
    QHash<QPair<quint32, quint32>, Listing> listings;
    // The settled uploads: one settlement covers every upload of the run into the same folder.
    QHash<QUuid, leftovers::Outcome> settled;
    // The uploads with leftovers to settle, by the folder they went to, in queue order.
    QHash<QUuid, QString> uploadFolderOf;
    // The way back from a folder key to its uploads. settleFolder goes from an item to its key and
    // from there to the others it can settle in the same step.
    QHash<QString, QList<QUuid>> uploadFolders;
    // Something was removed or renamed on the device.
    bool changedDevice = false;

    // Still the same task, session and connection.
    bool isCurrent(const QPointer<JournalRestoration>& self) const {
        // The pointer is tested first because the restoration may have been destroyed while the
        // coroutine was suspended; the later terms reach through it.
        return self && !stop.stop_requested() && self->controller_.isCurrent(lease) &&
               self->controller_.snapshot().token == token;
    }
    // Called after a device step and before its result or self is used. It throws instead of
    // returning a value so that logged passes it on and the loop in run ends.
    void checkCurrent(const QPointer<JournalRestoration>& self) const {
        if (!isCurrent(self))
            throw CancellationError();
    }
};

// Looks up the folded name, then compares for real within that bucket. More than one object can
// come back, for instance "Saves" and "SAVES" on a device that tells them apart, so callers that
// need a single object check the count.
QList<MTPObject> JournalRestoration::Listing::named(const QString& name) const {
    QList<MTPObject> found;
    for (const qsizetype index : byName.value(caseKey(name)))
        if (sameNameIgnoringCase(objects.at(index).name, name))
            found.append(objects.at(index));
    return found;
}

JournalRestoration::JournalRestoration(AppModel& model, TransferEngine& engine,
                                       DeviceSessionController& controller, QObject* parent)
    : JournalRestoration(model, engine, controller, Options(), parent) {}

// options.makeUUID replaces the source of the identifiers used for recovery folder names; when it
// is empty, random ones are made.
JournalRestoration::JournalRestoration(AppModel& model, TransferEngine& engine,
                                       DeviceSessionController& controller, Options options, QObject* parent)
    : QObject(parent)
    , model_(model)
    , engine_(engine)
    , controller_(controller)
    , makeUUID_(options.makeUUID ? std::move(options.makeUUID) : [] { return QUuid::createUuid(); }) {
    // Texts made before a change of language are written again in the new one.
    if (const std::shared_ptr<SettingsStore> settings = interfaceSettingsStore())
        connect(settings.get(), &SettingsStore::valueChanged, this, [this](const QString& key) {
            if (key == QLatin1String(SettingKeys::language.name))
                followLanguage();
        });
}

JournalRestoration::~JournalRestoration() = default;

// The order matters: partial files go before the queue is installed, and the queue is installed
// before followRecoveredItems reads the interrupted items from it. With nothing to recover, the
// present queue is left as it is.
void JournalRestoration::restoreQueue() {
    QList<TransferQueueItem> items = engine_.transferJournalStore().recoverLatestQueue();
    if (items.isEmpty())
        return;
    // Worked out now because items is moved into the store below and must not be read after that.
    const bool interrupted = std::any_of(items.cbegin(), items.cend(), [](const TransferQueueItem& item) {
        return item.state == State::interrupted;
    });
    // Nothing runs yet, so no partial file found now can belong to a live download.
    removePartialDownloads(items);
    // The store itself: the launcher's progress has nothing to show for a queue that is not running.
    engine_.transferQueueStore().setItems(std::move(items));
    engine_.setTransferQueuePresented(true);
    if (!interrupted)
        return;
    // A recipe and not a finished card: inEveryLanguage uses it here and followLanguage calls it
    // again after a change of language.
    const auto make = [] {
        return ReliabilityWarning::make(
            ReliabilityWarning::Kind::cancelRecovery, localized("Interrupted transfer recovered"),
            localized(
                "Kestrune restored unresolved transfer jobs and marked unfinished items as interrupted."),
            localized("Reconnect the same physical device, inspect the destination, then retry interrupted "
                      "items from the beginning."));
    };
    const ReliabilityWarning recovered = ReliabilityWarning::inEveryLanguage(make);
    recipes_.insert(recovered.id, make);
    model_.appendReliabilityWarning(recovered);
    // Comes after the card is in the model, since the watch takes a card it cannot find there for
    // one that was dismissed, and ends.
    followRecoveredItems(recovered.id);
}

// Remembers which items are interrupted now and watches only those; an item interrupted later does
// not keep this card alive.
void JournalRestoration::followRecoveredItems(const QUuid& warningID) {
    QSet<QUuid> interrupted;
    for (const TransferQueueItem& item : engine_.transferQueue())
        if (item.state == State::interrupted)
            interrupted.insert(item.id);
    // The card speaks of these items: once none of them is interrupted or running any more (retried,
    // cleared), it has nothing left to say.
    auto* watch = new QObject(this);
    // Captures the set by value because it runs on later signals, long after this function has
    // returned.
    const auto settle = [this, watch, warningID, interrupted] {
        const bool pending = std::any_of(interrupted.cbegin(), interrupted.cend(), [this](const QUuid& id) {
            const TransferQueueItem* item = engine_.queueItem(id);
            // An item no longer in the queue counts as dealt with. One that is retried stays
            // pending until it reaches a final state other than interrupted: with two items, one
            // completed and one still running, the card stays.
            return item && (item->state == State::interrupted || !item->isFinal());
        });
        // The card may have been dismissed elsewhere, in which case only the watch is left to end.
        const bool shown =
            std::any_of(model_.reliabilityWarnings().cbegin(), model_.reliabilityWarnings().cend(),
                        [&](const ReliabilityWarning& warning) { return warning.id == warningID; });
        if (pending && shown)
            return;
        if (shown)
            model_.dismissReliabilityWarning(warningID);
        // Deleted later and not at once, because this code is running in a slot whose context
        // object is watch. Deleting it drops both connections.
        watch->deleteLater();
    };
    // Both signals are needed: the queue tells when the items are settled, the model when the card
    // itself has gone. As a child of this object, watch also ends with it.
    connect(&engine_.transferQueueStore(), &TransferQueueStore::itemsChanged, watch, settle);
    connect(&model_, &AppModel::reliabilityWarningsChanged, watch, settle);
}

// The recipe outlives this call in recipes_, so it must hold its values by copy, as the callers'
// lambdas do with the id, reason and name. It is stored under the id of the card made from it.
void JournalRestoration::presentRecoveryWarning(const std::function<ReliabilityWarning()>& make) {
    const ReliabilityWarning warning = ReliabilityWarning::inEveryLanguage(make);
    recipes_.insert(warning.id, make);
    presentRecoveryWarning(warning);
}

void JournalRestoration::followLanguage() {
    // The cards this restoration made, and the item texts they set.
    const QList<ReliabilityWarning> shown = model_.reliabilityWarnings();
    // Collects the recipes of cards still shown and replaces recipes_ at the end, so recipes of
    // dismissed cards do not pile up.
    QHash<QUuid, std::function<ReliabilityWarning()>> kept;
    for (const ReliabilityWarning& warning : shown) {
        // A card without a recipe was not made here and is left alone.
        const auto recipe = recipes_.constFind(warning.id);
        if (recipe == recipes_.cend())
            continue;
        kept.insert(warning.id, *recipe);
        // The item's error is replaced only while it still equals the card's old message. If the
        // item has since failed for another reason, that text is kept.
        ReliabilityWarning fresh = (*recipe)();
        // The new card takes the old id, by which the model, recipes_ and the watch of
        // followRecoveredItems know it.
        fresh.id = warning.id;
        // An item with every form of its text is written again below.
        if (warning.recovery)
            if (const TransferQueueItem* item = engine_.queueItem(warning.recovery->transferID);
                item && item->errorInLanguages.isEmpty() && item->error == warning.message &&
                fresh.message != warning.message)
                engine_.markQueueItem(item->id, item->state, fresh.message);
        model_.retextReliabilityWarning(fresh);
    }
    recipes_ = kept;
    // The items' own texts: the form of now of a text kept in every language, else a fixed text
    // recognised in any.
    const QList<TransferQueueItem> items = engine_.transferQueue();
    // Goes through a copy of the queue, because markQueueItem changes items of the queue itself
    // during the loop.
    for (const TransferQueueItem& item : items) {
        // Items still waiting or running, and those without an error text, have nothing to write
        // again.
        if (!item.isFinal() || !item.error)
            continue;
        if (!item.errorInLanguages.isEmpty()) {
            const QString current = textInCurrentLanguage(*item.error, item.errorInLanguages);
            // Marking only on a real difference avoids changing the queue for a text that already
            // reads right. The full set of languages goes along so that the next change works too.
            if (current != *item.error)
                engine_.markQueueItem(item.id, item.state, ReasonText{current, item.errorInLanguages});
            continue;
        }
        // Answers nothing for a text that is not one of the fixed ones, and such a text stays in
        // the language it was written in.
        const std::optional<QString> current = knownTextInCurrentLanguage(*item.error, fixedItemTexts());
        if (current && *current != *item.error)
            engine_.markQueueItem(item.id, item.state, *current);
    }
}

void JournalRestoration::presentRecoveryWarning(const ReliabilityWarning& warning) {
    // A card without a transfer is dropped entirely here, which is why run hands its card about
    // leftovers straight to the model.
    if (!warning.recovery)
        return;
    // The item is given up with the card's own message as its reason, and only then is the card
    // shown, so the queue and the card say the same. followLanguage relies on that equality.
    engine_.abandonRecovery(warning.recovery->transferID, warning.messageReason());
    model_.presentReliabilityWarning(warning);
}

// Finds the storage by name, as its id may differ between connections, and answers one only when
// the name is unambiguous and the capacities do not contradict each other.
std::optional<MTPStorage> JournalRestoration::matchStorage(const QString& name, quint64 capacity,
                                                           const QList<MTPStorage>& storages) {
    std::optional<MTPStorage> found;
    for (const MTPStorage& storage : storages) {
        if (!sameNameIgnoringCase(storage.displayName(), name))
            continue;
        // A second storage of the same name ends the search at once: with two called "SD Card"
        // there is no telling which one the record meant.
        if (found)
            return std::nullopt;
        found = storage;
    }
    // Zero means an unknown capacity on either side and is not held against the match. A saved 0
    // accepts a storage of 32000000000, while a saved 64000000000 does not.
    if (!found || (capacity != 0 && found->capacity != 0 && found->capacity != capacity))
        return std::nullopt;
    return found;
}

// The default stop token never asks for a stop, but a lost lease, another connection or the end of
// this object still ends the run.
QCoro::Task<void> JournalRestoration::restoreRequests(SessionLease lease) {
    return run(this, lease, {});
}

QCoro::Task<void> JournalRestoration::restoreRequests(SessionLease lease, std::stop_token stop) {
    return run(this, lease, std::move(stop));
}

// Called by restoreItem only once isSaveBackupRun has accepted the request, since the manifest
// path is dereferenced here. It ends in a refusal, a completed item or a new download request.
void JournalRestoration::restoreBackupRun(const QUuid& id, const QString& name,
                                          const TransferJournalRequest& request, const MTPStorage& storage) {
    // The run's manifest, as it stands, says which saves are still to come; the run goes on only
    // with the manifest it was planned with. The saves it names are its own: none is a review.
    std::optional<SaveBackupManifest> manifest;
    try {
        manifest = SaveBackupManifestStore::loadManifest(*request.backupManifestPath);
        // Both the id and the digest must agree with the journal. A mismatch empties the manifest,
        // so it is refused in the same way as one that could not be loaded.
        if (manifest->id != request.backupManifestID ||
            SaveBackupManifestStore::receiptContextDigest(*manifest) != request.backupManifestDigest)
            manifest.reset();
    } catch (const std::exception& error) {
        KestruneLog::error(error, QStringLiteral("transfer-journal.resolve.failed item=") + itemText(id));
        manifest.reset();
    }
    if (!manifest) {
        presentRecoveryWarning(
            [id, reason = Reason::changedDestination, name] { return refusal(id, reason, name); });
        return;
    }
    if (std::all_of(manifest->files.cbegin(), manifest->files.cend(),
                    [](const SaveBackupManifest::Entry& entry) {
                        // The completed state alone does not count: the entry must also have its
                        // byte count and hash. One entry lacking either sends the whole run back
                        // for a request. A manifest without files passes as complete.
                        return entry.state == SaveBackupManifest::Entry::State::completed &&
                               entry.actualBytes && entry.sha256;
                    })) {
        // Every save has its receipt: the run ended before it could say so.
        engine_.removeTransferRequest(id);
        // The recorded byte counts and hashes are what allow localBytesVerified here, where an
        // upload found complete on the device is marked notVerified.
        engine_.markQueueItem(id, State::completed, std::nullopt, false, Verification::localBytesVerified);
        return;
    }
    // Stands for the storage's top folder and is filled in by hand, without a listing. Which saves
    // to fetch comes from the manifest named in the binding, not from this object.
    MTPObject root;
    root.id = mtp::rootParent;
    root.storageID = storage.id;
    root.format = MTPObjectFormat::association;
    root.name = storage.displayName();
    // The destination is fingerprinted as it is now. An ordinary download is held to the
    // journalled state instead, but here the run's own earlier saves may already have changed the
    // folder.
    engine_.setTransferRequest(
        id, TransferQueueRequest::Download{root, request.localPath, false,
                                           LocalFileFingerprint::read(request.localPath),
                                           rebuiltBinding(request, controller_.snapshot())});
}

bool JournalRestoration::isPartialDownloadName(const QString& name) {
    return partialDownloadPattern().match(name).hasMatch();
}

// Works from the journal's destinations, before any device is connected. The folders are gathered
// in sets, so one shared by several items is swept once.
void JournalRestoration::removePartialDownloads(const QList<TransferQueueItem>& items) const {
    // A file's partial data lies beside it; a folder's below it, beside each of its files.
    QSet<QString> besideFiles;
    QSet<QString> withinFolders;
    for (const TransferQueueItem& item : items) {
        if (item.state != State::failed && item.state != State::interrupted)
            continue;
        // Items without a record, uploads and records without a local path name no place to look
        // in, and are passed over.
        const TransferJournalRecord* record = engine_.transferJournalStore().findRecord(item.id);
        // A backup run's temporaries are its folder's, swept by the backup's own leftovers at start.
        if (!record || record->request.kind != TransferJournalRequest::Kind::download ||
            record->request.localPath.isEmpty() || isSaveBackupRun(record->request))
            continue;
        const QString destination = LocalFileFingerprint::standardizedPath(record->request.localPath);
        // A file saved as "/d/a.bin" leads to a sweep of "/d" alone, without its subfolders; a
        // folder saved as "/d/Mods" to one of "/d/Mods" and all below it. An unrecorded kind is
        // treated as a file, the narrower sweep.
        if (record->request.remoteIsFolder.value_or(false))
            withinFolders.insert(destination);
        else
            besideFiles.insert(QFileInfo(destination).path());
    }
    const auto removeIn = [](const QString& folder, QDirIterator::IteratorFlags flags) {
        // A destination that is missing, is not a folder or is a link is not entered, so a link
        // cannot lead the removal somewhere else.
        const QFileInfo info(folder);
        if (!info.isDir() || info.isSymLink())
            return;
        // The wildcard only narrows the listing; isPartialDownloadName decides. Hidden has to be
        // asked for because names that begin with a dot are hidden on Unix systems.
        QDirIterator entries(folder, {QStringLiteral(".kestrune-*")},
                             QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, flags);
        while (entries.hasNext()) {
            const QString path = entries.next();
            const QFileInfo entry = entries.fileInfo();
            if (!isPartialDownloadName(entry.fileName()) || entry.isSymLink() || !entry.isFile())
                continue;
            // A file that cannot be removed is logged and left, and the queue is restored all the
            // same.
            if (QFile::remove(path))
                KestruneLog::info(
                    LogLine(QStringLiteral("transfer-journal.partial-download-removed")).field("path", path));
            else
                KestruneLog::warn(
                    LogLine(QStringLiteral("transfer-journal.partial-download-kept")).field("path", path));
        }
    };
    for (const QString& folder : std::as_const(besideFiles))
        removeIn(folder, QDirIterator::NoIteratorFlags);
    for (const QString& folder : std::as_const(withinFolders))
        removeIn(folder, QDirIterator::Subdirectories);
}

// Works through a QPointer because this object may be destroyed at any suspension; after each one
// it has to be tested before use.
QCoro::Task<void> JournalRestoration::run(QPointer<JournalRestoration> self, SessionLease lease,
                                          std::stop_token stop) {
    if (!self)
        co_return;
    Run run;
    run.lease = lease;
    run.stop = std::move(stop);
    // Taken before the first check, as isCurrent compares the controller's present token with it.
    run.token = self->controller_.snapshot().token;
    run.session = self->controller_.mtpSession(lease);
    if (!run.session || !run.isCurrent(self))
        co_return;
    // This reference is used only in the loop below, which does not suspend. Later steps ask the
    // controller again and do not rely on it.
    const DeviceSessionSnapshot& snapshot = self->controller_.snapshot();
    // All candidates are gathered before any is restored, so that the first upload settled in a
    // folder already knows the others that went there.
    for (const TransferQueueItem& item : self->engine_.transferQueue()) {
        if (item.state != State::failed && item.state != State::interrupted)
            continue;
        // Ids are kept and not pointers, since the queue can change while a device step is
        // awaited; restoreItem looks each one up again.
        run.candidates.append(item.id);
        // A package sent to DBI never carries a temporary or backup name.
        const TransferJournalRecord* record = self->engine_.transferJournalStore().findRecord(item.id);
        if (!record || record->request.kind != TransferJournalRequest::Kind::upload ||
            item.purpose == TransferQueueItem::Purpose::dbiInstall)
            continue;
        const Checked checked = checkRecord(*record, snapshot);
        // Passed over without a word here: restoreItem makes the same check on the item's turn and
        // shows the refusal then.
        if (checked.refusal || !checked.storage)
            continue;
        const QString folder = folderKey(*checked.storage, record->request.parentPathNames);
        run.uploadFolderOf.insert(item.id, folder);
        run.uploadFolders[folder].append(item.id);
    }

    for (const QUuid& id : std::as_const(run.candidates)) {
        if (!run.isCurrent(self))
            break;
        // A cancellation ends the loop but is not passed on to the caller, so what was already
        // done is still announced below.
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
    if (!self)
        co_return;
    // Sent whenever there were candidates, even if the run was cut short or no item got a request.
    if (!run.candidates.isEmpty())
        emit self->requestsChanged();
    if (run.changedDevice)
        emit self->deviceContentsChanged();
    if (run.unsettled.isEmpty())
        co_return;
    // The separator closes one quotation and opens the next, and the message supplies the
    // outermost marks: Saves and Mods come out as “Saves”, “Mods”.
    const auto make = [unsettled = run.unsettled.join(QStringLiteral("”, “"))] {
        return ReliabilityWarning::make(
            ReliabilityWarning::Kind::cancelRecovery,
            localized("Interrupted upload left items on the device"),
            localizedFormat("Kestrune could not put back or remove “%1” after an interrupted upload.")
                .arg(unsettled),
            localized("Open that folder on the device, keep the version you want and delete the rest before "
                      "retrying."));
    };
    const ReliabilityWarning unsettled = make();
    self->recipes_.insert(unsettled.id, make);
    self->model_.presentReliabilityWarning(unsettled);
}

// Gives a cached listing when the session's contents have not changed since, and otherwise reads
// the folder again. Items that share parent folders thus cost one listing for each folder.
QCoro::Task<JournalRestoration::Listing> JournalRestoration::listFolder(QPointer<JournalRestoration> self,
                                                                        Run& run, quint32 storageID,
                                                                        quint32 parentID) {
    const QPair<quint32, quint32> key(storageID, parentID);
    // Read before the listing: a change made meanwhile makes the next use list again.
    const quint64 generation = run.session->contentsGeneration();
    if (const auto found = run.listings.constFind(key);
        found != run.listings.constEnd() && found->generation == generation)
        co_return *found;
    // The lambda holds its own reference to the session and a copy of the stop token, so both stay
    // valid for as long as the device work takes.
    auto listing = runOnDevice([session = run.session, storageID, parentID, stop = run.stop] {
        return session->list(storageID, parentID, stop);
    });
    Listing listed;
    listed.generation = generation;
    listed.objects = co_await std::move(listing);
    // Checked before the result is stored: a listing that arrives after a reconnection holds
    // handles of the former connection.
    run.checkCurrent(self);
    // Objects whose names differ only in letter case land under one key, so each key holds a list
    // of positions in listing order.
    for (qsizetype index = 0; index < listed.objects.size(); ++index)
        listed.byName[caseKey(listed.objects.at(index).name)].append(index);
    // Replaces an entry of an older generation under the same key.
    run.listings.insert(key, listed);
    co_return listed;
}

// Walks the saved names down from the top of the storage. For "Games", "Saves" it lists the top,
// finds Games with handle 12, lists 12, finds Saves with handle 40 and answers 40. An empty answer
// means that the card has already been shown.
QCoro::Task<std::optional<quint32>> JournalRestoration::resolvePath(QPointer<JournalRestoration> self,
                                                                    Run& run, QStringList names,
                                                                    quint32 storageID, QUuid transferID) {
    quint32 parent = storageRoot;
    for (const QString& name : std::as_const(names)) {
        auto listing = listFolder(self, run, storageID, parent);
        const Listing listed = co_await std::move(listing);
        QList<quint32> folders;
        for (const MTPObject& object : listed.named(name))
            if (object.isFolder())
                folders.append(object.id);
        // No folder of that name and two of them are refused alike, because picking one of two
        // could send the transfer to the wrong place. A file of the same name does not count.
        if (folders.size() != 1) {
            self->presentRecoveryWarning([transferID, name] {
                return recoveryWarning(
                    transferID, Reason::missingParentPath, ReliabilityWarning::Kind::stalePath,
                    localized("Saved destination moved or disappeared"),
                    localizedFormat("Kestrune discarded stale MTP handles and could not resolve “%1”.")
                        .arg(name),
                    localized(
                        "Open the destination again from the nearest live folder before retrying. No file "
                        "was sent to an old handle."));
            });
            co_return std::nullopt;
        }
        parent = folders.first();
    }
    co_return parent;
}

// Settles what interrupted uploads left in one folder and answers the outcome for the item asked
// about. The results for the others are kept in run.settled until their turn.
QCoro::Task<leftovers::Outcome> JournalRestoration::settleFolder(QPointer<JournalRestoration> self, Run& run,
                                                                 QUuid id, quint32 storageID,
                                                                 quint32 parentID) {
    // An earlier upload to the same folder has already had this one settled, and the device is not
    // asked again.
    if (const auto found = run.settled.constFind(id); found != run.settled.constEnd())
        co_return *found;
    const TransferJournalRecord* record = self->engine_.transferJournalStore().findRecord(id);
    if (!record)
        co_return leftovers::Outcome{};
    // The other uploads of this run into the same folder share the one listing and settlement.
    QList<QUuid> ids{id};
    // The item asked about goes first, so its outcome is the first one answered. The two lists
    // must stay in step, as outcomes are matched to ids by position.
    QList<leftovers::SentItem> uploads{interruptedUpload(record->request, storageID, parentID)};
    for (const QUuid& other : run.uploadFolders.value(run.uploadFolderOf.value(id))) {
        const TransferJournalRecord* sibling = self->engine_.transferJournalStore().findRecord(other);
        if (other == id || run.settled.contains(other) || !sibling)
            continue;
        try {
            // Built before either list grows: if it throws, neither the upload nor its id is
            // added, and the positions still agree.
            uploads.append(interruptedUpload(sibling->request, storageID, parentID));
            ids.append(other);
        } catch (const std::exception&) {
            // Settled, and its failure logged, when its own turn comes.
        }
    }
    auto settling = runOnDevice([session = run.session, uploads, stop = run.stop] {
        return leftovers::settleFolder(session->channel(), session->facts(), uploads, stop);
    });
    const QList<leftovers::Outcome> outcomes = co_await std::move(settling);
    run.checkCurrent(self);
    // Bounded by both lengths. Should fewer outcomes come back than uploads went in, the remaining
    // ids are not marked settled and are tried on their own turn.
    for (qsizetype index = 0; index < ids.size() && index < outcomes.size(); ++index) {
        const leftovers::Outcome& outcome = outcomes.at(index);
        run.settled.insert(ids.at(index), outcome);
        run.unsettled.append(outcome.unsettled);
        // Once true it stays true for the run, and makes run announce the changed contents at the
        // end.
        run.changedDevice = run.changedDevice || !outcome.removed.isEmpty() || !outcome.restored.isEmpty();
    }
    co_return outcomes.value(0);
}

// Ends in one of four ways: a request set, the item completed, a card shown, or nothing changed
// because a step failed or found no clear match.
QCoro::Task<void> JournalRestoration::restoreItem(QPointer<JournalRestoration> self, Run& run, QUuid id) {
    const TransferQueueItem* queued = self->engine_.queueItem(id);
    const TransferJournalRecord* record = self->engine_.transferJournalStore().findRecord(id);
    if (!queued || !record)
        co_return;
    // The item and its request are copied because the pointers lead into stores that may change
    // during the waits below. The request is not const, as a folder download may be redirected
    // later on.
    const TransferQueueItem item = *queued;
    TransferJournalRequest request = record->request;

    const Checked checked = checkRecord(*record, self->controller_.snapshot());
    if (checked.refusal) {
        self->presentRecoveryWarning(
            [id, reason = *checked.refusal, name = item.name] { return refusal(id, reason, name); });
        co_return;
    }
    if (!checked.storage)
        co_return;
    const MTPStorage storage = *checked.storage;

    auto resolving = logged(resolvePath(self, run, request.parentPathNames, storage.id, id), id);
    const std::optional<std::optional<quint32>> resolved = co_await std::move(resolving);
    // The outer value is missing when the device step failed and was logged, the inner one when
    // resolvePath has already shown its card. Neither leaves anything to do here.
    if (!resolved || !*resolved)
        co_return;
    const quint32 handle = **resolved;
    run.checkCurrent(self);

    if (request.kind == TransferJournalRequest::Kind::upload) {
        // A package sent to DBI never carries a temporary or backup name.
        if (item.purpose != TransferQueueItem::Purpose::dbiInstall) {
            // Leftovers are settled before the upload gets a request, so that a retry does not
            // start beside a half-sent item. If the settlement fails, there is no request either.
            auto settling = logged(settleFolder(self, run, id, storage.id, handle), id);
            const std::optional<leftovers::Outcome> outcome = co_await std::move(settling);
            if (!outcome)
                co_return;
            run.checkCurrent(self);
            // The device has what was being sent: nothing is left to retry, though nobody verified it.
            if (outcome->uploadComplete && item.state == State::interrupted) {
                // Only an interrupted item is closed this way. One that had failed goes on to the
                // source checks even when its upload is found complete.
                self->engine_.removeTransferRequest(id);
                self->engine_.markQueueItem(id, State::completed, std::nullopt, false,
                                            Verification::notVerified);
                KestruneLog::info(LogLine(QStringLiteral("transfer-journal.upload-found-complete"))
                                      .field("item", itemText(id)));
                co_return;
            }
        }
        // Without a recorded state of the source, its fingerprint says nothing that the present
        // file could be compared with.
        if (!request.localExistenceKnown) {
            self->presentRecoveryWarning([id, reason = Reason::unverifiedSource, name = item.name] {
                return refusal(id, reason, name);
            });
            co_return;
        }
        const LocalFileFingerprint source = request.localFingerprint;
        // The source must have existed, be described well enough to be recognised and still match
        // what is on disk. A file edited since the interruption is refused and not sent in place
        // of the original.
        if (!source.exists || !describesASource(source) || !source.matchesCurrentItem(request.localPath)) {
            self->presentRecoveryWarning([id, reason = Reason::unverifiedSource, name = item.name] {
                return refusal(id, reason, name);
            });
            co_return;
        }
        // The storage id and parent handle are those found in this run, while the fingerprint is
        // the journalled one, so the upload is still held to the source first chosen.
        self->engine_.setTransferRequest(
            id, TransferQueueRequest::Upload{request.localPath, storage.id, handle, source,
                                             rebuiltBinding(request, self->controller_.snapshot())});
        co_return;
    }

    // Branches off before the lookup by name, since a backup run takes its saves from a manifest
    // and not from one remote object.
    if (isSaveBackupRun(request)) {
        self->restoreBackupRun(id, item.name, request, storage);
        co_return;
    }

    // Often answered from the cache, when another item of the run has already listed the same
    // folder.
    auto listing = logged(listFolder(self, run, storage.id, handle), id);
    const std::optional<Listing> found = co_await std::move(listing);
    if (!found)
        co_return;
    run.checkCurrent(self);
    QList<MTPObject> matching;
    for (const MTPObject& object : found->named(request.remoteName.value_or(QString())))
        if (matchesJournalledRemote(object, request))
            matching.append(object);
    // None or several matches leave the item without a request, and without a card.
    if (matching.size() != 1)
        co_return;
    const MTPObject object = matching.first();
    QString destination = request.localPath;
    const QFileInfo present(destination);
    // isSymLink is asked as well because exists follows a link and is false when its target is
    // missing; such a link still occupies the name.
    if (object.isFolder() && (present.exists() || present.isSymLink())) {
        // A partial folder stays as it is; the retry fills a fresh sibling.
        const QString recovery = TransferCommands::recoveryFolder(destination, self->makeUUID_());
        // The new destination goes into the journal before it is used. A later recovery then
        // starts from the folder that was really written to.
        const TransferJournalRequest redirected = request.replacingLocalDestination(recovery);
        bool stored = false;
        try {
            stored = self->engine_.transferJournalStore().updateRequest(redirected, id);
        } catch (const std::exception&) {
            stored = false;
        }
        // Without the journal's agreement the download gets no request, as its record would still
        // name the old folder.
        if (!stored) {
            self->model_.presentJournalPersistenceWarning();
            co_return;
        }
        // The checks below must read the redirected request, so that the destination state they
        // use belongs to the new folder.
        request = redirected;
        destination = recovery;
    }
    if (!request.localExistenceKnown) {
        self->presentRecoveryWarning([id, reason = Reason::changedDestination, name = item.name] {
            return refusal(id, reason, name);
        });
        co_return;
    }
    const LocalFileFingerprint expected = request.localFingerprint;
    // Where something existed, it must be a fully described file, so a journalled folder is
    // refused here. Where nothing existed, no description is needed and only the comparison with
    // the disk counts.
    if ((expected.exists && !describesAFile(expected)) || !expected.matchesCurrentItem(destination)) {
        self->presentRecoveryWarning([id, reason = Reason::changedDestination, name = item.name] {
            return refusal(id, reason, name);
        });
        co_return;
    }
    // The object comes from the present listing and so carries a handle of this connection. The
    // journalled fingerprint goes along as the expected state of the destination.
    self->engine_.setTransferRequest(
        id, TransferQueueRequest::Download{object, destination, request.replaceExisting, expected,
                                           rebuiltBinding(request, self->controller_.snapshot())});
}

} // namespace kestrune
