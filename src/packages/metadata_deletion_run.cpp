#include "packages/metadata_deletion_run.h"

#include "base/errors.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "session/object_listing.h"

namespace kestrune {

MetadataDeletionRun::MetadataDeletionRun(std::shared_ptr<MTPDeviceSession> session)
    : session_(std::move(session)) {}

QList<MTPObject> MetadataDeletionRun::list(quint32 storageID, quint32 parentID,
                                           const std::stop_token& token) {
    QList<MTPObject> objects = session_->list(storageID, parentID, token);
    QHash<quint32, MTPObject> kept;
    kept.reserve(objects.size());
    for (const MTPObject& object : objects)
        kept.insert(object.id, object);
    const std::lock_guard lock(mutex_);
    folders_.insert({storageID, listing::listableParent(parentID)}, std::move(kept));
    return objects;
}

QList<MTPObject> MetadataDeletionRun::currentFolder(const MTPObject& approved, const std::stop_token& token) {
    MTPTransactionChannel& channel = session_->channel();
    const Key key{approved.storageID, listing::listableParent(approved.parentID)};
    const QList<quint32> handles = listing::objectHandles(channel, key.first, key.second, token);
    QHash<quint32, MTPObject> known;
    {
        const std::lock_guard lock(mutex_);
        known = folders_.value(key);
    }
    // The name clash the re-check looks for must be seen as the device has it now.
    const QString judged = nameKeyIgnoringCase(approved.name);
    QHash<quint32, MTPObject> now;
    now.reserve(handles.size());
    QList<MTPObject> result;
    result.reserve(handles.size());
    for (const quint32 handle : handles) {
        checkCancellation(token);
        const auto found = known.constFind(handle);
        const bool fresh =
            found == known.cend() || handle == approved.id || nameKeyIgnoringCase(found->name) == judged;
        const MTPObject object = fresh ? listing::objectInfo(channel, handle, token) : *found;
        now.insert(handle, object);
        result.append(object);
    }
    const std::lock_guard lock(mutex_);
    folders_.insert(key, std::move(now));
    return result;
}

void MetadataDeletionRun::deleteApproved(const MTPObject& object, const std::stop_token& token) {
    edits::deleteMacMetadata(
        session_->channel(), session_->facts(), object, [&] { return currentFolder(object, token); }, token);
    const std::lock_guard lock(mutex_);
    folders_[{object.storageID, listing::listableParent(object.parentID)}].remove(object.id);
}

} // namespace kestrune
