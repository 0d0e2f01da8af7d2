#include "session/kept_listings.h"

#include "mtp/mtp_codes.h"
#include "mtp/mtp_sentinels.h"
#include "session/name_rules.h"

#include <QSet>

namespace kestrune {

KeptListings::KeptListings(qsizetype maximumFolders, qsizetype maximumObjects)
    : maximumFolders_(maximumFolders)
    , maximumObjects_(maximumObjects) {}

KeptListings::Key KeptListings::keyOf(quint32 storageID, quint32 parentID) {
    // ObjectInfo names the root 0, GetObjectHandles 0xFFFFFFFF.
    return {storageID, parentID == 0 ? mtp::rootParent : parentID};
}

void KeptListings::put(Entry& entry, const MTPObject& object) {
    Folder& folder = entry.folder;
    entry.touched = ++touches_;
    const auto kept = folder.objects.find(object.id);
    if (kept != folder.objects.end()) {
        if (kept->name == object.name) {
            *kept = object;
            return;
        }
        folder.names.remove(nameKeyIgnoringCase(kept->name), object.id);
        *kept = object;
    } else {
        folder.objects.insert(object.id, object);
    }
    folder.names.insert(nameKeyIgnoringCase(object.name), object.id);
}

void KeptListings::take(Entry& entry, quint32 handle) {
    Folder& folder = entry.folder;
    const auto kept = folder.objects.constFind(handle);
    if (kept == folder.objects.cend())
        return;
    entry.touched = ++touches_;
    folder.names.remove(nameKeyIgnoringCase(kept->name), handle);
    folder.objects.erase(kept);
}

QSet<quint32> KeptListings::judgedHandles(const Folder& folder, const QSet<QString>& nameKeys,
                                          const QSet<quint32>& handles) {
    QSet<quint32> judged;
    for (const QString& key : nameKeys)
        for (auto named = folder.names.constFind(key); named != folder.names.cend() && named.key() == key;
             ++named)
            judged.insert(*named);
    for (const quint32 handle : handles)
        if (folder.objects.contains(handle))
            judged.insert(handle);
    return judged;
}

quint64 KeptListings::changesNoted() const {
    std::lock_guard lock(mutex_);
    return noted_;
}

std::optional<KeptListings::Folder> KeptListings::find(quint32 storageID, quint32 parentID) {
    std::lock_guard lock(mutex_);
    const auto entry = folders_.find(keyOf(storageID, parentID));
    if (entry == folders_.end())
        return std::nullopt;
    entry->lastUse = ++clock_;
    return entry->folder;
}

std::optional<quint64> KeptListings::revision(quint32 storageID, quint32 parentID) const {
    std::lock_guard lock(mutex_);
    const auto entry = folders_.constFind(keyOf(storageID, parentID));
    if (entry == folders_.cend())
        return std::nullopt;
    return entry->folder.revision;
}

std::optional<KeptListings::Judged> KeptListings::judged(quint32 storageID, quint32 parentID,
                                                         const QSet<QString>& nameKeys,
                                                         const QSet<quint32>& handles) {
    std::lock_guard lock(mutex_);
    const auto entry = folders_.find(keyOf(storageID, parentID));
    if (entry == folders_.end())
        return std::nullopt;
    entry->lastUse = ++clock_;
    Judged found{entry->folder.revision, {}};
    for (const quint32 handle : judgedHandles(entry->folder, nameKeys, handles))
        found.objects.append(entry->folder.objects.value(handle));
    return found;
}

KeptListings::Comparison KeptListings::compare(quint32 storageID, quint32 parentID,
                                               const QList<quint32>& current, const QSet<QString>& nameKeys,
                                               const QSet<quint32>& handles) {
    std::lock_guard lock(mutex_);
    const auto entry = folders_.find(keyOf(storageID, parentID));
    if (entry == folders_.end())
        return {current, {}, std::nullopt};
    entry->lastUse = ++clock_;
    const QHash<quint32, MTPObject>& objects = entry->folder.objects;
    const QSet<quint32> judged = judgedHandles(entry->folder, nameKeys, handles);
    Comparison comparison;
    for (const quint32 handle : current) {
        const auto kept = objects.constFind(handle);
        if (kept == objects.cend())
            comparison.unknown.append(handle);
        else if (!judged.isEmpty() && judged.contains(handle))
            comparison.judged.append(*kept);
    }
    if (objects.size() == current.size() - comparison.unknown.size())
        comparison.allPresentAt = entry->touched;
    return comparison;
}

std::optional<quint64> KeptListings::keep(quint32 storageID, quint32 parentID, const QList<quint32>& handles,
                                          const QList<MTPObject>& read, quint64 notedBefore,
                                          const Comparison* compared) {
    std::lock_guard lock(mutex_);
    const Key key = keyOf(storageID, parentID);
    if (noted_ != notedBefore)
        return std::nullopt;
    if (handles.size() > maximumObjects_) {
        dropFolder(key);
        return std::nullopt;
    }
    auto entry = folders_.find(key);
    if (entry == folders_.end())
        entry = folders_.insert(key, {{{}, {}, nextRevision_++}, 0, ++touches_});
    entry->lastUse = ++clock_;
    // Compared with these handles and untouched since: after the unknown ones are read, what is
    // kept is exactly the handles.
    bool complete = compared && compared->allPresentAt == entry->touched;
    if (complete) {
        QSet<quint32> readHandles;
        for (const MTPObject& object : read)
            readHandles.insert(object.id);
        for (const quint32 handle : compared->unknown)
            complete = complete && readHandles.contains(handle);
    }
    const QHash<quint32, MTPObject>& objects = entry->folder.objects;
    for (const MTPObject& object : read) {
        const auto owner = owners_.constFind(object.id);
        if (owner != owners_.cend() && *owner != key) {
            // Moved here from another kept folder.
            const Key from = *owner;
            take(folders_[from], object.id);
            --objectCount_;
        }
        if (!objects.contains(object.id))
            ++objectCount_;
        put(*entry, object);
        owners_.insert(object.id, key);
    }
    if (!complete && objects.size() != handles.size()) {
        const QSet<quint32> present(handles.cbegin(), handles.cend());
        QList<quint32> vanished;
        for (auto kept = objects.keyBegin(); kept != objects.keyEnd(); ++kept)
            if (!present.contains(*kept))
                vanished.append(*kept);
        for (const quint32 handle : vanished) {
            take(*entry, handle);
            owners_.remove(handle);
            --objectCount_;
        }
    }
    for (qsizetype index = 0; !complete && index < handles.size(); ++index) {
        if (!objects.contains(handles[index])) {
            dropFolder(key);
            return std::nullopt;
        }
    }
    const quint64 revision = entry->folder.revision;
    if (!trim(key))
        return std::nullopt;
    return revision;
}

std::optional<quint64> KeptListings::keepEmpty(quint32 storageID, quint32 folderID, quint64 notedBefore) {
    std::lock_guard lock(mutex_);
    if (noted_ != notedBefore)
        return std::nullopt;
    const Key key = keyOf(storageID, folderID);
    dropFolder(key);
    const quint64 revision = nextRevision_++;
    folders_.insert(key, {{{}, {}, revision}, ++clock_, ++touches_});
    if (!trim(key))
        return std::nullopt;
    return revision;
}

void KeptListings::refresh(quint32 storageID, quint32 parentID, const QList<MTPObject>& read) {
    std::lock_guard lock(mutex_);
    const Key key = keyOf(storageID, parentID);
    const auto entry = folders_.find(key);
    if (entry == folders_.end())
        return;
    for (const MTPObject& object : read)
        if (entry->folder.objects.contains(object.id))
            put(*entry, object);
}

std::optional<quint64> KeptListings::acknowledge(quint32 storageID, quint32 parentID, quint64 notedBefore,
                                                 const std::optional<MTPObject>& object,
                                                 std::optional<quint32> removed) {
    std::lock_guard lock(mutex_);
    const Key key = keyOf(storageID, parentID);
    const auto entry = folders_.find(key);
    if (noted_ != notedBefore + 1 || entry == folders_.end())
        return std::nullopt;
    if (removed)
        forgetObject(*removed);
    if (object) {
        forgetObject(object->id);
        put(*entry, *object);
        owners_.insert(object->id, key);
        ++objectCount_;
    }
    entry->folder.revision = nextRevision_++;
    entry->lastUse = ++clock_;
    const quint64 revision = entry->folder.revision;
    if (!trim(key))
        return std::nullopt;
    return revision;
}

void KeptListings::noteCommand(quint16 operation, const QList<quint32>& parameters) {
    std::lock_guard lock(mutex_);
    ++noted_;
    const quint32 first = parameters.value(0);
    switch (operation) {
    case rawValue(MTPOperation::deleteObject):
        if (parameters.isEmpty() || first == 0xFFFFFFFF) {
            folders_.clear();
            owners_.clear();
            objectCount_ = 0;
            return;
        }
        forgetObject(first);
        // A deleted folder takes its own listing with it.
        for (const Key& key : folders_.keys())
            if (key.second == first)
                dropFolder(key);
        return;
    case rawValue(MTPOperation::setObjectPropValue):
        forgetObject(first);
        return;
    case rawValue(MTPOperation::sendObjectInfo):
        lastCreationFolder_ = keyOf(first, parameters.value(1));
        changed(*lastCreationFolder_);
        return;
    case rawValue(MTPOperation::sendObject):
        if (lastCreationFolder_)
            changed(*lastCreationFolder_);
        return;
    default:
        // A change this class cannot place: nothing kept can be trusted.
        folders_.clear();
        owners_.clear();
        objectCount_ = 0;
        return;
    }
}

void KeptListings::clear() {
    std::lock_guard lock(mutex_);
    // A listing read across the clear is not kept either.
    ++noted_;
    folders_.clear();
    owners_.clear();
    objectCount_ = 0;
    lastCreationFolder_.reset();
}

qsizetype KeptListings::folderCount() const {
    std::lock_guard lock(mutex_);
    return folders_.size();
}

qsizetype KeptListings::objectCount() const {
    std::lock_guard lock(mutex_);
    return objectCount_;
}

void KeptListings::forgetObject(quint32 handle) {
    const auto owner = owners_.constFind(handle);
    if (owner == owners_.cend())
        return;
    const Key key = *owner;
    owners_.erase(owner);
    take(folders_[key], handle);
    --objectCount_;
    changed(key);
}

void KeptListings::changed(const Key& key) {
    const auto entry = folders_.find(key);
    if (entry != folders_.end())
        entry->folder.revision = nextRevision_++;
}

void KeptListings::dropFolder(const Key& key) {
    const auto entry = folders_.constFind(key);
    if (entry == folders_.cend())
        return;
    for (auto object = entry->folder.objects.keyBegin(); object != entry->folder.objects.keyEnd(); ++object)
        owners_.remove(*object);
    objectCount_ -= entry->folder.objects.size();
    folders_.erase(entry);
}

bool KeptListings::trim(const Key& keep) {
    while (folders_.size() > maximumFolders_ || objectCount_ > maximumObjects_) {
        std::optional<Key> oldest;
        quint64 oldestUse = 0;
        for (auto entry = folders_.cbegin(); entry != folders_.cend(); ++entry) {
            if (entry.key() != keep && (!oldest || entry->lastUse < oldestUse)) {
                oldest = entry.key();
                oldestUse = entry->lastUse;
            }
        }
        if (!oldest) {
            // The folder just kept is over the bound on its own.
            dropFolder(keep);
            return false;
        }
        dropFolder(*oldest);
    }
    return true;
}

} // namespace kestrune
