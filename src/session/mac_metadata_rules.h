#pragma once

#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"

#include <QList>

// The checks that guard the deletion of one macOS metadata file on the device; the clean-up
// scan of the packages subsystem applies the same rules.
namespace kestrune::MacMetadataCleanup {

// A file (not a folder), unprotected, named ".DS_Store" or "._" plus at least one character.
bool isMetadataFile(const MTPObject& object);

// Read-write storages only; on a DBI device only its SD card.
bool allowsCleanup(const MTPStorage& storage, MTPDeviceProfile profile);

// Whether the approved file may still be deleted: it is a metadata file, exactly one object of
// the fresh listing has its name ignoring case, and that object equals it in every field.
bool approvedFileIsUnchanged(const MTPObject& approved, const QList<MTPObject>& listing);

} // namespace kestrune::MacMetadataCleanup
