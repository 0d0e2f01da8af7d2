#include "packages/metadata_deletion_run.h"

#include "base/errors.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "session/object_listing.h"

#include <QSet>

namespace kestrune {

void MetadataDeletionRun::Folder::put(const MTPObject& object) {
    take(object.id);
    const QString key = nameKeyIgnoringCase(object.name);
    objects.insert(object.id, {object, key});
    named[key].insert(object.id);
}

void MetadataDeletionRun::Folder::take(quint32 handle) {
    const auto found = objects.constFind(handle);
    if (found == objects.cend())
        return;
    const QString key = found->nameKey;
    objects.erase(found);
    auto holders = named.find(key);
    if (holders != named.end()) {
        holders->remove(handle);
        if (holders->isEmpty())
            named.erase(holders);
    }
}

MetadataDeletionRun::MetadataDeletionRun(std::shared_ptr<MTPDeviceSession> session)
    : session_(std::move(session)) {}

QList<MTPObject> MetadataDeletionRun::list(quint32 storageID, quint32 parentID,
                                           const std::stop_token& token) {
    QList<MTPObject> objects = session_->list(storageID, parentID, token);
    Folder kept;
    kept.objects.reserve(objects.size());
    for (const MTPObject& object : objects)
        kept.put(object);
    const std::lock_guard lock(mutex_);
    folders_.insert({storageID, listing::listableParent(parentID)}, std::move(kept));
    return objects;
}

QList<MTPObject> MetadataDeletionRun::currentFolder(const MTPObject& approved, const std::stop_token& token) {
    MTPTransactionChannel& channel = session_->channel();
    const Key key{approved.storageID, listing::listableParent(approved.parentID)};
    const QList<quint32> handles = listing::objectHandles(channel, key.first, key.second, token);
    const QString judged = nameKeyIgnoringCase(approved.name);

    // Read afresh: handles this run has not seen, the approved file and whatever shares its name
    // (ignoring case). Everything else is as the run last saw it.
    QList<quint32> fresh;
    QSet<quint32> present;
    present.reserve(handles.size());
    bool someGone = false;
    {
        const std::lock_guard lock(mutex_);
        const Folder& known = folders_[key];
        const QSet<quint32> sameName = known.named.value(judged);
        qsizetype knownPresent = 0;
        for (const quint32 handle : handles) {
            present.insert(handle);
            const bool isKnown = known.objects.contains(handle);
            knownPresent += isKnown ? 1 : 0;
            if (handle == approved.id || sameName.contains(handle) || !isKnown)
                fresh.append(handle);
        }
        someGone = knownPresent != known.objects.size();
    }
    QList<MTPObject> read;
    read.reserve(fresh.size());
    for (const quint32 handle : fresh) {
        checkCancellation(token);
        read.append(listing::objectInfo(channel, handle, token));
    }

    const std::lock_guard lock(mutex_);
    Folder& kept = folders_[key];
    // The objects of the judged name as the run saw them before this look.
    QHash<quint32, MTPObject> before;
    for (const quint32 handle : kept.named.value(judged))
        before.insert(handle, kept.objects.value(handle).object);
    if (someGone) {
        // Something went away: forget it.
        const QList<quint32> knownHandles = kept.objects.keys();
        for (const quint32 handle : knownHandles)
            if (!present.contains(handle))
                kept.take(handle);
    }
    for (const MTPObject& object : read)
        kept.put(object);
    // The re-check looks only at objects of the approved file's name; the others cannot change it.
    // A device that tells letter case apart may hold ".DS_Store" beside ".ds_store": an object of
    // another spelling that was there, unchanged, when the user approved is a different file, not a
    // sign that the approved one was replaced.
    QList<MTPObject> judgedObjects;
    for (const quint32 handle : kept.named.value(judged)) {
        const MTPObject& object = kept.objects.value(handle).object;
        const auto seen = before.constFind(handle);
        const bool standsBeside =
            handle != approved.id && object.name != approved.name && seen != before.cend() && *seen == object;
        if (!standsBeside)
            judgedObjects.append(object);
    }
    return judgedObjects;
}

void MetadataDeletionRun::deleteApproved(const MTPObject& object, const std::stop_token& token) {
    edits::deleteMacMetadata(
        session_->channel(), session_->facts(), object, [&] { return currentFolder(object, token); }, token);
    const std::lock_guard lock(mutex_);
    folders_[{object.storageID, listing::listableParent(object.parentID)}].take(object.id);
}

} // namespace kestrune
