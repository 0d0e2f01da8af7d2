#pragma once

#include "mtp/mtp_device_profile.h"

namespace kestrune {

struct MTPStorage;

// What a storage of a DBI device is for.
enum class DBIStorageRole {
    sdCard,
    installer,
    installedGames,
    saves,
    album,
    unknown,
};

namespace DBIStorageClassifier {

// unknown unless the profile is dbi; otherwise from the description (the volume label when the
// description is empty) without one leading "<digits>:" prefix, trimmed and lower-cased.
DBIStorageRole role(const MTPStorage& storage, MTPDeviceProfile profile);

} // namespace DBIStorageClassifier

} // namespace kestrune
