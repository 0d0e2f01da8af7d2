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
                return folder(storage, parent, {name, std::nullopt, false}, token);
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

QList<MTPObject> SafeUpload::folder(quint32 storageID, quint32 parentID, const Judged& judged,
                                    const std::stop_token& token) {
    const QList<quint32> handles = listing::objectHandles(channel_, storageID, parentID, token);
    const QPair<quint32, quint32> key{storageID, parentID};
    auto kept = kept_.find(key);
    const auto isFresh = [&](quint32 handle) {
        if (kept == kept_.end())
            return true;
        const auto known = kept->objects.constFind(handle);
        return known == kept->objects.cend() || judged.everything || judged.objectID == handle ||
               (!judged.name.isEmpty() && namesEqualIgnoringCase(known->name, judged.name));
    };
    // Property lists read the whole folder afresh in a fixed number of requests: worth it once more
    // objects need reading than that.
    std::optional<QList<MTPObject>> listed;
    if (facts_.supports(MTPOperation::getObjectPropList) &&
        std::count_if(handles.cbegin(), handles.cend(), isFresh) > listing::propertyListRequestCount())
        listed = listing::objectsFromPropertyLists(channel_, storageID, parentID, handles, token);

    // The kept listing changes only once the whole folder was read; callers look objects up by
    // handle or name, so the device's order stands.
    QList<MTPObject> result;
    result.reserve(handles.size());
    QList<qsizetype> read;
    for (qsizetype i = 0; i < handles.size(); ++i) {
        const quint32 handle = handles[i];
        checkCancellation(token);
        if (listed) {
            result.append((*listed)[i]);
            read.append(i);
        } else if (isFresh(handle)) {
            result.append(listing::objectInfo(channel_, handle, token));
            read.append(i);
        } else {
            result.append(kept->objects.value(handle));
        }
    }
    if (kept == kept_.end())
        kept = kept_.insert(key, {});
    QHash<quint32, MTPObject>& objects = kept->objects;
    for (const qsizetype i : read)
        objects.insert(handles[i], result[i]);
    if (objects.size() != handles.size()) {
        const QSet<quint32> present(handles.cbegin(), handles.cend());
        objects.removeIf([&](const auto& entry) { return !present.contains(entry.key()); });
    }
    return result;
}

void SafeUpload::deleteObject(quint32 objectID) {
    edits::deleteObject(channel_, objectID, {});
    for (KeptFolder& kept : kept_)
        kept.objects.remove(objectID);
}

void SafeUpload::rename(quint32 objectID, const QString& newName, quint32 storageID, quint32 parentID) {
    // The folder was judged by the step that renames; the kept listing carries the batch's own
    // renames since.
    const auto kept = kept_.constFind({storageID, parentID});
    const QList<MTPObject> siblings =
        kept == kept_.cend() ? folder(storageID, parentID, {}, {}) : kept->objects.values();
    edits::renameWithin(channel_, facts_, objectID, newName, siblings, {});
    auto changed = kept_.find({storageID, parentID});
    if (changed != kept_.end() && changed->objects.contains(objectID))
        changed->objects[objectID].name = edits::validatedName(newName);
}

} // namespace kestrune
