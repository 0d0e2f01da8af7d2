#pragma once

#include "mtp/mtp_object.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class LocalFileIO;
class SaveBackupFolder;

class MTPDeviceSession;

// One remote file to fetch and the local file it becomes.
struct RemoteDownload {
    MTPObject object;
    QString destination;
    // Below the walk's root: the safe names as computed, before any numbering, joined with "/".
    QString relativePath;
    // The device names of the folders between the walk's root and the file, root side first.
    QStringList remoteParentPath;

    friend bool operator==(const RemoteDownload&, const RemoteDownload&) = default;
};

// A capture scan: the files to import in walk order and how every remote file was judged. The
// already imported ones are counted, not listed.
struct RemoteDownloadScan {
    QList<RemoteDownload> downloads;
    int newCount = 0;
    int alreadyImportedCount = 0;
    int conflictCount = 0;
    int metadataUncertainCount = 0;

    friend bool operator==(const RemoteDownloadScan&, const RemoteDownloadScan&) = default;
};

enum class CaptureImportDisposition { newCapture, alreadyImported, conflict, metadataUncertain };

// How a remote capture compares with whatever lies at its local destination. Pure.
CaptureImportDisposition classifyCapture(bool localExists, bool localIsRegularFile,
                                         std::optional<qint64> localSize,
                                         const std::optional<QDateTime>& localModifiedAt, quint64 remoteSize,
                                         const std::optional<QDateTime>& remoteModifiedAt);

// The local name of a device object: the session's safe name, the handle as "%08X" when nothing
// of the name is left.
QString safeLocalName(const MTPObject& object);

// The local paths a scan has already given out, standardized and compared in NFC and ignoring
// case. Kept as their comparison keys, so a look-up costs the same however many there are.
class ReservedDestinations {
public:
    void insert(const QString& path);
    bool contains(const QString& path) const;

private:
    QSet<QString> keys_;
};

// The path itself or "base (n).ext" (n from 2) that is neither in the parent folder (every entry,
// hidden ones too, so no destination is ever an existing item) nor reserved, both compared in NFC
// and ignoring case. Reserves what it returns (standardized, as spelled). Lists the folder once; a
// folder that cannot be listed counts as empty.
QString uniqueLocalDestination(const QString& path, ReservedDestinations& reserved);

// A regular file (not through a link) of the object's size whose date is within 2 s of the
// object's; false when nothing can be read there.
bool localFileMatches(const QString& path, const MTPObject& object);

// The path below the root folder, else the last component.
QString backupRelativePath(const QString& path, const QString& root);

// Where a walk stands: which folder on the device and which local folder it fills.
struct RemoteWalkLevel {
    quint32 storageID = 0;
    quint32 parentID = 0;
    QString destination;
    QString relativePath;
    QString remotePath;
};

// The capture scan: every remote file classified against its natural local path, the folders
// reused where a local folder stands; writes nothing there. A capture whose natural path another
// file holds counts as already imported when a numbered name of it ("photo (2).jpg") holds its
// bytes: only then, and only when such a file has its size, is the capture read, into a private
// copy under the temporary root (empty: the private temporary folder) that goes at once. A listing
// or read error ends the whole scan; the token is checked before each listing and each object
// (CancellationError).
QCoro::Task<RemoteDownloadScan> scanRemoteDownloads(std::shared_ptr<MTPDeviceSession> session,
                                                    RemoteWalkLevel level, std::stop_token token,
                                                    QString temporaryRoot = {});

// The collection walk: every file gets a free local name, and every folder is created on the way
// (FileSystemError when it cannot be). With skipMatchingFiles a local folder is reused and a file
// that already matches is left out. With a held backup folder, the folders are made below it
// (SaveBackupFolder::createFolders), and its loss fails the walk (SaveBackupFolderGone). With a
// file worker, the local side of each listed folder (the names, the folders made) runs there, one
// job per folder; without one, on the caller's thread.
QCoro::Task<QList<RemoteDownload>>
collectRemoteDownloads(std::shared_ptr<MTPDeviceSession> session, RemoteWalkLevel level,
                       bool skipMatchingFiles, std::stop_token token,
                       std::shared_ptr<const SaveBackupFolder> held = nullptr, LocalFileIO* fileIO = nullptr);

} // namespace kestrune
