#pragma once

#include "mtp/mtp_codes.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_object.h"
#include "session/upload_types.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Helpers shared by the upload, commit, snapshot and delete files of the session.
namespace kestrune::upload {

// ".kestrune-" + a fresh lower-case UUID + ".uploading": the name a file has on the device until
// its commit.
QString temporaryUploadName();

// Device names compare in NFC and ignoring case, without a locale.
bool namesEqualIgnoringCase(const QString& a, const QString& b);
// The listed objects whose name equals `name` ignoring case.
QList<MTPObject> objectsNamed(const QList<MTPObject>& listing, const QString& name);

// The last component of a local path ("/a/b/" gives "b").
QString lastPathComponent(const QString& path);
QString childPath(const QString& folder, const QString& name);
// The key of a child in a replacement snapshot or source tree.
QString childRelativePath(const QString& relativePath, const QString& name);
// Items the file manager hides: on Linux, every name that begins with a dot.
bool isHiddenName(const QString& name);

// What the file system says about one local item itself (a final symbolic link is not followed).
struct LocalItem {
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isSymbolicLink = false;
    std::optional<qint64> size; // regular files only
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
};
// Throws FileSystemError.
LocalItem readLocalItem(const QString& path);
// The names directly inside a local folder, hidden items skipped, in the file system's order.
// Throws FileSystemError.
QStringList visibleChildNames(const QString& folder);

bool supportsOperation(const std::optional<MTPDeviceInfo>& deviceInfo, MTPOperation operation);

// Whether the object found at a path now (none when nothing is there) still agrees with the
// reviewed snapshot: a path the snapshot never recorded never matches. Handle, storage, parent,
// kind, name ignoring case, size and dates count; protection and the exact format do not.
bool replacementMatches(const UploadReplacementSnapshot& snapshot, const QString& path,
                        const std::optional<MTPObject>& object);

// Log fields: seconds with three decimals, MiB per second with two.
QString seconds(double value);
QString mebibytesPerSecond(quint64 bytes, double elapsedSeconds);

} // namespace kestrune::upload
