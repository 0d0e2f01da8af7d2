#pragma once

#include "base/file_system.h"
#include "base/local_file.h"
#include "base/local_item_status.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// The POSIX calls the switch simulator makes on its root. Every call looks at the item itself and
// never follows a final symbolic link unless it says so; failures are FileSystemError.
namespace kestrune::simfs {

// Item status and descriptors come from the shared local-file helpers.
using fs::FileIdentity;
using fs::ItemStatus;
using fs::itemStatus;
using fs::itemStatusIfPresent;
using fs::ItemType;
using fs::openedItemStatus;

struct VolumeSpace {
    quint64 totalBytes = 0;
    quint64 freeBytes = 0; // available to this user
};
VolumeSpace volumeSpace(const QString& path);

// Resolves every symbolic link of the part of the path that exists and appends the rest as it
// stands; the result has no "." or ".." segments.
QString resolvingSymbolicLinks(const QString& path);

// Removes a file, or a folder with everything in it, without following any symbolic link: a link
// inside is removed as a link.
void removeItemRecursively(const QString& path);

} // namespace kestrune::simfs
