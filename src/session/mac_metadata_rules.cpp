/*
 * Decides whether a macOS metadata file may be deleted from a device, by combining the file's own
 * properties, the storage's access and a comparison with a fresh listing.
 */
#include "session/mac_metadata_rules.h"

#include "base/macos_metadata.h"
#include "mtp/dbi_storage_role.h"
#include "session/name_rules.h"

namespace kestrune::MacMetadataCleanup {

bool isMetadataFile(const MTPObject& object) {
    return !object.isFolder() && object.protectionStatus == 0 && isMacMetadataName(object.name);
}

bool allowsCleanup(const MTPStorage& storage, MTPDeviceProfile profile) {
    if (storage.accessCapability != 0)
        return false;
    if (profile != MTPDeviceProfile::dbi)
        return true;
    return DBIStorageClassifier::role(storage, profile) == DBIStorageRole::sdCard;
}

bool approvedFileIsUnchanged(const MTPObject& approved, const QList<MTPObject>& listing) {
    if (!isMetadataFile(approved))
        return false;
    // Two names differing only in case give two matches, and deletion is refused.
    const QList<MTPObject> named = objectsNamed(listing, approved.name);
    return named.size() == 1 && named.first() == approved;
}

} // namespace kestrune::MacMetadataCleanup
