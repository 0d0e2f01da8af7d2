/*
 * Keeps a mutex-guarded map of what each upload left, keyed by storage, parent folder and
 * case-folded name. record() and find() both build the key through placeOf(), so a name recorded
 * in one spelling is found in another. A caller then passes the object it sees now to isStanding()
 * of the entry found.
 */
#include "session/upload_own_writes.h"

#include "session/name_rules.h"
#include "session/object_listing.h"
#include "session/upload_types.h"

namespace kestrune {

bool UploadOwnWrites::Left::isStanding(const MTPObject& now) const {
    if (now.id != objectID || now.isFolder() != isFolder)
        return false;
    if (!object)
        return true;
    // The one rule by which a reviewed object still stands.
    UploadReplacementSnapshot committed;
    // Entry and question share the empty path as their key, so the snapshot compares just this one
    // object.
    committed.entries.insert(QString(), UploadReplacementSnapshot::Expected::object(*object));
    return committed.matches(QString(), now);
}

UploadOwnWrites::Place UploadOwnWrites::placeOf(quint32 storageID, quint32 parentID, const QString& name) {
    return {storageID, listing::listableParent(parentID), nameKeyIgnoringCase(name)};
}

void UploadOwnWrites::record(quint32 storageID, quint32 parentID, const QString& name, Left left) {
    const Place place = placeOf(storageID, parentID, name);
    const std::lock_guard lock(mutex_);
    left_.insert_or_assign(place, std::move(left));
}

std::optional<UploadOwnWrites::Left> UploadOwnWrites::find(quint32 storageID, quint32 parentID,
                                                           const QString& name) const {
    const Place place = placeOf(storageID, parentID, name);
    const std::lock_guard lock(mutex_);
    const auto found = left_.find(place);
    if (found == left_.end())
        return std::nullopt;
    // A copy, so the caller can go on using it after the lock is released and the entry replaced.
    return found->second;
}

bool UploadOwnWrites::isEmpty() const {
    const std::lock_guard lock(mutex_);
    return left_.empty();
}

} // namespace kestrune
