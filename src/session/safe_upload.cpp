/*
 * Runs one upload and keeps the batch's view of the device folders it touches. run checks the
 * source, obtains the source tree and replacement snapshot and passes them to uploadItem, or sends
 * a DBI package directly. folder answers looks by joining the channel's kept listing with objects
 * read afresh, and checked_ holds the kept revision this batch last verified for a folder.
 * deleteObject and rename change the device first and then call acknowledge, which carries that
 * revision forward so that the next look need not list the folder again.
 */
#include "session/safe_upload.h"

#include "base/errors.h"
#include "base/localization.h"
#include "base/macos_metadata.h"
#include "base/package_file_types.h"
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_protocol_error.h"
#include "session/local_items.h"
#include "session/name_rules.h"
#include "session/object_creation.h"
#include "session/object_edits.h"
#include "session/object_listing.h"

#include <QSet>
#include <algorithm>

namespace kestrune {

// The channel is held by reference and must outlive this object; the facts and both callbacks are
// held by value.
SafeUpload::SafeUpload(MTPTransactionChannel& channel, MTPDeviceFacts facts, ProgressCallback progress,
                       std::function<void()> authorization)
    : channel_(channel)
    , facts_(std::move(facts))
    , progress_(std::move(progress))
    , authorization_(std::move(authorization)) {}

// The callback returns nothing, so it can refuse only by throwing; without one the upload goes on.
void SafeUpload::authorize() const {
    if (authorization_)
        authorization_();
}

UploadResult SafeUpload::run(const UploadRequest& request, const std::stop_token& token,
                             CheckedListings* checked) {
    const QString& localPath = request.localPath;
    keepSessionOnStop_ = request.keepSessionOnStop;
    ownWrites_ = request.ownWrites;
    // Worked on as a copy and handed back after uploadItem returns, so an exception leaves the
    // caller's record as it was.
    if (checked)
        checked_ = *checked;
    authorize();
    if (isMacMetadataName(localitems::lastPathComponent(localPath)))
        throw MTPProtocolError::unsupported(QT_TRID_NOOP("macOS metadata files are excluded from uploads."));
    if (request.expectedSource && !request.expectedSource->matchesCurrentItem(localPath))
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP("The upload source changed after the transfer was prepared. Start a new upload."));

    if (request.mode == UploadMode::dbiPackageInstall) {
        uploadDBIPackage(request, token);
        return result_;
    }

    // A tree handed in reveals changes since the transfer was prepared; one taken here reveals
    // only changes from now on. A plain file has none.
    const std::optional<UploadSourceTree> tree =
        request.expectedSourceTree ? request.expectedSourceTree : sourceTree(localPath, token);
    UploadReplacementSnapshot snapshot;
    // Without a snapshot from the caller, it is captured through this object's own folder looks,
    // so the folders checked on the way stay checked for the upload that follows.
    if (request.replacementSnapshot)
        snapshot = afterOwnWrites(*request.replacementSnapshot, localPath, request.storageID,
                                  request.parentID, token);
    else
        captureSnapshot(
            [&](quint32 storage, quint32 parent, const QString& name) {
                return folder(storage, parent, Look::keptWhenChecked, {name, std::nullopt, {}}, token)
                    .named(name);
            },
            localPath, request.storageID, request.parentID, QString(), snapshot, token);
    uploadItem(localPath, request.storageID, request.parentID, QString(), request.expectedSource, tree,
               snapshot, token);
    if (checked)
        *checked = checked_;
    return result_;
}

// Sends the package once under its own file name, with no temporary name, snapshot or rename. All
// checks of destination and source therefore come before the send.
void SafeUpload::uploadDBIPackage(const UploadRequest& request, const std::stop_token& token) {
    const QString& localPath = request.localPath;
    const MTPStorage* storage = facts_.storage(request.storageID);
    // An unknown storage yields null, and the first operand stops the chain before it is
    // dereferenced.
    const bool installer =
        storage && DBIStorageClassifier::role(*storage, facts_.profile) == DBIStorageRole::installer &&
        storage->accessCapability == 0 && facts_.supports(MTPOperation::sendObjectInfo) &&
        facts_.supports(MTPOperation::sendObject);
    if (!installer)
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP("The destination does not support DBI package installation."));

    const QString sourceName = localitems::lastPathComponent(localPath);
    if (!SwitchPackageFormat::fromFileName(sourceName))
        throw MTPProtocolError::unsupported(QT_TRID_NOOP("Unsupported DBI package: %1"), {sourceName});
    const localitems::LocalItem item = localitems::readLocalItem(localPath);
    if (!item.isRegularFile)
        throw MTPProtocolError::unsupported(QT_TRID_NOOP("Unsupported or unreadable package: %1"),
                                            {sourceName});

    MTPUploadInfo info;
    info.storageID = request.storageID;
    info.parentID = request.parentID;
    info.name = sourceName;
    // A missing or negative size becomes 0; without the clamp, -1 would turn into
    // 18446744073709551615.
    info.size = quint64(std::max<qint64>(item.size.value_or(0), 0));
    info.isFolder = false;
    info.createdAt = item.createdAt;
    info.modifiedAt = item.modifiedAt;

    const std::optional<LocalFileFingerprint>& expectedSource = request.expectedSource;
    // Compared again because the checks and the item read above took time since run's own
    // comparison.
    if (expectedSource && !expectedSource->matchesCurrentItem(localPath))
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP("The upload source changed before it could be sent. Start a new upload."));
    try {
        creation::sendFileObject(channel_, info, localPath, std::nullopt, progress_, token,
                                 keepSessionOnStop_);
    } catch (const ObjectSourceEndedEarly&) {
        // Cancelled before its end, the package is not installed.
        throw sourceChangedWhileRead();
    }
    // The data has already gone out, so this failure sends the user to the console instead of
    // simply asking for a new upload.
    if (expectedSource && !expectedSource->matchesCurrentItem(localPath))
        throw MTPProtocolError::unsupported(QT_TRID_NOOP(
            "The upload source changed while it was being sent. DBI accepted the transfer; installation "
            "status is unverified. Check the console before retrying."));
}

// Uses the same case-blind key as add; an unknown name gives an empty list.
QList<MTPObject> SafeUpload::FolderLook::named(const QString& name) const {
    return byName_.value(nameKeyIgnoringCase(name));
}

// The hash is keyed by name, so an id needs a scan; a look holds only the looked-up objects, which
// keeps it short.
std::optional<MTPObject> SafeUpload::FolderLook::object(quint32 objectID) const {
    for (const QList<MTPObject>& named : byName_)
        for (const MTPObject& object : named)
            if (object.id == objectID)
                return object;
    return std::nullopt;
}

// Duplicates are not filtered: an object added twice would appear as two of the same name, which
// captureSnapshot refuses. Callers must add each object once.
void SafeUpload::FolderLook::add(const MTPObject& object) {
    byName_[nameKeyIgnoringCase(object.name)].append(object);
}

// Two routes lead to the result. If the kept listing still stands at the revision this batch
// checked, only judged objects are read again. Otherwise the handles are listed afresh and
// compared with the kept ones, and objects are read where they are unknown or judged.
SafeUpload::FolderLook SafeUpload::folder(quint32 storageID, quint32 parentID, Look look,
                                          const Judged& judged, const std::stop_token& token) {
    KeptListings& kept = channel_.keptListings();
    // The parent passes through listableParent here as in checked, acknowledge and rename, so all
    // of them address the same entry.
    const QPair<quint32, quint32> key{storageID, listing::listableParent(parentID)};
    const QString judgedName = judged.name.isEmpty() ? QString() : nameKeyIgnoringCase(judged.name);
    QSet<QString> nameKeys = judged.unreadNamed;
    if (!judgedName.isEmpty())
        nameKeys.insert(judgedName);
    QSet<quint32> handles;
    if (judged.objectID)
        handles.insert(*judged.objectID);
    // Only what was looked up by name or handle is judged: every other object stands as kept.
    const auto isJudged = [&](const MTPObject& object) {
        // An empty optional equals no id, so without a judged handle this test is simply false.
        if (judged.objectID == object.id)
            return true;
        const QString name = nameKeyIgnoringCase(object.name);
        // Example: with a and b in unreadNamed and a's object already read by this batch, a stands
        // as kept and b is read again. An object of the judged name is read again in either case.
        return name == judgedName || (!readByBatch_.contains(object.id) && judged.unreadNamed.contains(name));
    };
    // Wider than isJudged: it decides what enters the result, including objects that may stand as
    // kept.
    const auto isLookedUp = [&](const MTPObject& object) {
        return judged.objectID == object.id || nameKeys.contains(nameKeyIgnoringCase(object.name));
    };

    FolderLook found;
    QList<MTPObject> read;
    const auto readAfresh = [&](quint32 handle) {
        checkCancellation(token);
        read.append(listing::objectInfo(channel_, handle, token));
        // Tested after the read because the object may come back under another name. It then stays
        // out of the result but still reaches the kept listing through read.
        if (isLookedUp(read.last()))
            found.add(read.last());
    };
    // Runs once all reads have succeeded; if one throws, none of this look's objects count as read
    // by the batch.
    const auto remember = [&] {
        for (const MTPObject& object : read)
            readByBatch_.insert(object.id);
    };

    if (look == Look::keptWhenChecked) {
        const std::optional<KeptListings::Judged> known = kept.judged(storageID, parentID, nameKeys, handles);
        // Example: checked at revision 5 while the kept listing is at 6 means something else
        // changed it, so the look falls through to the full comparison.
        if (known && checked_.value(key) == known->revision) {
            for (const MTPObject& object : known->objects) {
                if (isJudged(object))
                    readAfresh(object.id);
                else
                    found.add(object);
            }
            remember();
            kept.refresh(storageID, parentID, read);
            return found;
        }
    }

    // Taken before the handles are requested, so keep can tell changes noted during the listing
    // from earlier ones.
    const quint64 noted = kept.changesNoted();
    const QList<quint32> current = listing::objectHandles(channel_, storageID, parentID, token);
    const KeptListings::Comparison compared = kept.compare(storageID, parentID, current, nameKeys, handles);
    // Example: the device lists 10, 11 and 12, where 12 is not kept and 10 bears the judged name.
    // Then 12 and 10 are read, while 11 is neither read nor returned.
    QList<quint32> fresh = compared.unknown;
    QList<MTPObject> standing;
    for (const MTPObject& object : compared.judged) {
        if (isJudged(object))
            fresh.append(object.id);
        else
            standing.append(object);
    }
    // Property lists read the whole folder afresh in a fixed number of requests: worth it once more
    // objects need reading than that.
    std::optional<QList<MTPObject>> listed;
    if (facts_.supports(MTPOperation::getObjectPropList) &&
        fresh.size() > listing::propertyListRequestCount())
        listed = listing::objectsFromPropertyLists(channel_, storageID, parentID, current, token);
    // The property lists cover the whole folder, so the standing objects are not needed. Without a
    // list, the objects are read one by one.
    if (listed) {
        read = std::move(*listed);
        for (const MTPObject& object : read)
            if (isLookedUp(object))
                found.add(object);
    } else {
        for (const MTPObject& object : standing)
            found.add(object);
        for (const quint32 handle : fresh)
            readAfresh(handle);
    }
    remember();
    // When keep gives no revision the entry is dropped, so an older number cannot vouch for the
    // folder and the next look lists it again.
    if (const std::optional<quint64> revision =
            kept.keep(storageID, parentID, current, read, noted, &compared))
        checked_.insert(key, *revision);
    else
        checked_.remove(key);
    return found;
}

bool SafeUpload::checked(quint32 storageID, quint32 parentID) const {
    const std::optional<quint64> revision = channel_.keptListings().revision(storageID, parentID);
    return revision && checked_.value({storageID, listing::listableParent(parentID)}) == *revision;
}

// wasChecked must be determined before the change. A folder checked at 5 that the batch's own
// delete moves to 6 is then recorded at 6; one that was not checked loses its entry, since a
// change of one's own says nothing about the rest of the folder.
void SafeUpload::acknowledge(quint32 storageID, quint32 parentID, quint64 noted, bool wasChecked,
                             const std::optional<MTPObject>& object, std::optional<quint32> removed) {
    const std::optional<quint64> revision =
        channel_.keptListings().acknowledge(storageID, parentID, noted, object, removed);
    const QPair<quint32, quint32> key{storageID, listing::listableParent(parentID)};
    if (revision && wasChecked)
        checked_.insert(key, *revision);
    else
        checked_.remove(key);
}

void SafeUpload::deleteObject(quint32 objectID, quint32 storageID, quint32 parentID) {
    // Both values are taken before the device command, because acknowledging compares against the
    // state the change started from.
    const bool wasChecked = checked(storageID, parentID);
    const quint64 noted = channel_.keptListings().changesNoted();
    edits::deleteObject(channel_, objectID, {});
    // Forgotten so that an object later found under the same handle is not taken for one this
    // batch has read.
    readByBatch_.remove(objectID);
    acknowledge(storageID, parentID, noted, wasChecked, std::nullopt, objectID);
}

// Takes the object and the holders of the new name from the kept listing if it still stands as
// checked, and from a fresh look otherwise. The kept copy is then updated with the new name
// instead of being read back.
void SafeUpload::rename(quint32 objectID, const QString& newName, quint32 storageID, quint32 parentID) {
    const QString name = edits::validatedName(newName);
    // The folder was judged by the step that renames; the kept listing carries the batch's own
    // changes since. Only the object and the objects of its new name count.
    const QSet<QString> nameKeys{nameKeyIgnoringCase(name)};
    const std::optional<KeptListings::Judged> known =
        channel_.keptListings().judged(storageID, parentID, nameKeys, {objectID});
    const bool wasChecked =
        known && checked_.value({storageID, listing::listableParent(parentID)}) == known->revision;
    FolderLook look;
    if (wasChecked) {
        for (const MTPObject& object : known->objects)
            look.add(object);
    } else {
        // The empty stop token can never request a stop, so this look runs to its end.
        look = folder(storageID, parentID, Look::recheck, {name, objectID, {}}, {});
    }
    std::optional<MTPObject> object = look.object(objectID);
    // Asked again rather than reusing wasChecked, since the look above may just have renewed the
    // folder's entry.
    const bool checkedNow = checked(storageID, parentID);
    const quint64 noted = channel_.keptListings().changesNoted();
    edits::renameWithin(channel_, facts_, objectID, name, look.named(name), {});
    // The commit gives the temporary object its final name, or moves a failed one aside under a
    // fresh temporary name.
    channel_.uploadTemporaries().noteRenamed(objectID, storageID, parentID, name);
    if (object)
        object->name = name;
    // If the object was not found, there is no copy to record under the new name, so the folder
    // loses its checked state and is listed again at the next look.
    acknowledge(storageID, parentID, noted, checkedNow && object, object);
}

} // namespace kestrune
