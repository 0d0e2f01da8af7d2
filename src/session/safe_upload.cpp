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

SafeUpload::SafeUpload(MTPTransactionChannel& channel, MTPDeviceFacts facts, ProgressCallback progress,
                       std::function<void()> authorization)
    : channel_(channel)
    , facts_(std::move(facts))
    , progress_(std::move(progress))
    , authorization_(std::move(authorization)) {}

void SafeUpload::authorize() const {
    if (authorization_)
        authorization_();
}

UploadResult SafeUpload::run(const UploadRequest& request, const std::stop_token& token) {
    const QString& localPath = request.localPath;
    authorize();
    if (isMacMetadataName(localitems::lastPathComponent(localPath)))
        throw MTPProtocolError::unsupported(localized("macOS metadata files are excluded from uploads."));
    if (request.expectedSource && !request.expectedSource->matchesCurrentItem(localPath))
        throw MTPProtocolError::unsupported(
            localized("The upload source changed after the transfer was prepared. Start a new upload."));

    if (request.mode == UploadMode::dbiPackageInstall) {
        uploadDBIPackage(request, token);
        return result_;
    }

    const std::optional<UploadSourceTree> tree =
        request.expectedSourceTree ? request.expectedSourceTree : sourceTree(localPath, token);
    UploadReplacementSnapshot snapshot;
    if (request.replacementSnapshot)
        snapshot = *request.replacementSnapshot;
    else
        captureSnapshot(
            [&](quint32 storage, quint32 parent, const QString& name) {
                return folder(storage, parent, Look::keptWhenChecked, {name, std::nullopt, {}}, token);
            },
            localPath, request.storageID, request.parentID, QString(), snapshot, token);
    uploadItem(localPath, request.storageID, request.parentID, QString(), request.expectedSource, tree,
               snapshot, token);
    return result_;
}

void SafeUpload::uploadDBIPackage(const UploadRequest& request, const std::stop_token& token) {
    const QString& localPath = request.localPath;
    const MTPStorage* storage = facts_.storage(request.storageID);
    const bool installer =
        storage && DBIStorageClassifier::role(*storage, facts_.profile) == DBIStorageRole::installer &&
        storage->accessCapability == 0 && facts_.supports(MTPOperation::sendObjectInfo) &&
        facts_.supports(MTPOperation::sendObject);
    if (!installer)
        throw MTPProtocolError::unsupported(
            localized("The destination does not support DBI package installation."));

    const QString sourceName = localitems::lastPathComponent(localPath);
    if (!SwitchPackageFormat::fromFileName(sourceName))
        throw MTPProtocolError::unsupported(localizedFormat("Unsupported DBI package: %1").arg(sourceName));
    const localitems::LocalItem item = localitems::readLocalItem(localPath);
    if (!item.isRegularFile)
        throw MTPProtocolError::unsupported(
            localizedFormat("Unsupported or unreadable package: %1").arg(sourceName));

    MTPUploadInfo info;
    info.storageID = request.storageID;
    info.parentID = request.parentID;
    info.name = sourceName;
    info.size = quint64(std::max<qint64>(item.size.value_or(0), 0));
    info.isFolder = false;
    info.createdAt = item.createdAt;
    info.modifiedAt = item.modifiedAt;

    const std::optional<LocalFileFingerprint>& expectedSource = request.expectedSource;
    if (expectedSource && !expectedSource->matchesCurrentItem(localPath))
        throw MTPProtocolError::unsupported(
            localized("The upload source changed before it could be sent. Start a new upload."));
    creation::sendFileObject(channel_, info, localPath, std::nullopt, progress_, token);
    if (expectedSource && !expectedSource->matchesCurrentItem(localPath))
        throw MTPProtocolError::unsupported(localized(
            "The upload source changed while it was being sent. DBI accepted the transfer; installation "
            "status is unverified. Check the console before retrying."));
}

QList<MTPObject> SafeUpload::folder(quint32 storageID, quint32 parentID, Look look, const Judged& judged,
                                    const std::stop_token& token) {
    KeptListings& kept = channel_.keptListings();
    const QPair<quint32, quint32> key{storageID, listing::listableParent(parentID)};
    std::optional<KeptListings::Folder> known = kept.find(storageID, parentID);
    const bool keptAlone = look == Look::keptWhenChecked && known && checked_.value(key) == known->revision;
    const quint64 noted = kept.changesNoted();
    const QList<quint32> handles =
        keptAlone ? known->objects.keys() : listing::objectHandles(channel_, storageID, parentID, token);

    const QString judgedName = judged.name.isEmpty() ? QString() : nameKeyIgnoringCase(judged.name);
    const auto isJudged = [&](const MTPObject& object) {
        if (judged.objectID == object.id)
            return true;
        if (judgedName.isEmpty() && judged.unreadNamed.isEmpty())
            return false;
        const QString name = nameKeyIgnoringCase(object.name);
        return name == judgedName || (!readByBatch_.contains(object.id) && judged.unreadNamed.contains(name));
    };
    QList<bool> fresh(handles.size());
    qsizetype freshCount = 0;
    for (qsizetype i = 0; i < handles.size(); ++i) {
        if (known) {
            const auto found = known->objects.constFind(handles[i]);
            fresh[i] = found == known->objects.cend() || isJudged(*found);
        } else {
            fresh[i] = true;
        }
        freshCount += fresh[i] ? 1 : 0;
    }
    // Property lists read the whole folder afresh in a fixed number of requests: worth it once more
    // objects need reading than that.
    std::optional<QList<MTPObject>> listed;
    if (!keptAlone && facts_.supports(MTPOperation::getObjectPropList) &&
        freshCount > listing::propertyListRequestCount())
        listed = listing::objectsFromPropertyLists(channel_, storageID, parentID, handles, token);

    // Callers look objects up by handle or name, so the device's order stands.
    QList<MTPObject> result;
    result.reserve(handles.size());
    QList<MTPObject> read;
    for (qsizetype i = 0; i < handles.size(); ++i) {
        checkCancellation(token);
        if (listed) {
            result.append((*listed)[i]);
            read.append((*listed)[i]);
        } else if (fresh[i]) {
            result.append(listing::objectInfo(channel_, handles[i], token));
            read.append(result.last());
        } else {
            result.append(known->objects.value(handles[i]));
        }
    }
    // The kept listing changes below; a copy still held would be copied whole.
    known.reset();
    for (const MTPObject& object : read)
        readByBatch_.insert(object.id);
    if (keptAlone) {
        kept.refresh(storageID, parentID, read);
    } else if (const std::optional<quint64> revision = kept.keep(storageID, parentID, handles, read, noted)) {
        checked_.insert(key, *revision);
    } else {
        checked_.remove(key);
    }
    return result;
}

bool SafeUpload::checked(quint32 storageID, quint32 parentID) const {
    const std::optional<quint64> revision = channel_.keptListings().revision(storageID, parentID);
    return revision && checked_.value({storageID, listing::listableParent(parentID)}) == *revision;
}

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
    const bool wasChecked = checked(storageID, parentID);
    const quint64 noted = channel_.keptListings().changesNoted();
    edits::deleteObject(channel_, objectID, {});
    readByBatch_.remove(objectID);
    acknowledge(storageID, parentID, noted, wasChecked, std::nullopt, objectID);
}

void SafeUpload::rename(quint32 objectID, const QString& newName, quint32 storageID, quint32 parentID) {
    // The folder was judged by the step that renames; the kept listing carries the batch's own
    // changes since.
    QList<MTPObject> siblings;
    if (checked(storageID, parentID)) {
        if (const std::optional<KeptListings::Folder> known =
                channel_.keptListings().find(storageID, parentID))
            siblings = known->objects.values();
    } else {
        siblings = folder(storageID, parentID, Look::recheck, {newName, objectID, {}}, {});
    }
    std::optional<MTPObject> object;
    for (const MTPObject& sibling : siblings)
        if (sibling.id == objectID)
            object = sibling;
    const bool wasChecked = checked(storageID, parentID);
    const quint64 noted = channel_.keptListings().changesNoted();
    edits::renameWithin(channel_, facts_, objectID, newName, siblings, {});
    if (object)
        object->name = edits::validatedName(newName);
    acknowledge(storageID, parentID, noted, wasChecked && object, object);
}

} // namespace kestrune
