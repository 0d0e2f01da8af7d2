#pragma once

#include "base/local_file_fingerprint.h"
#include "mtp/mtp_object.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <variant>

namespace kestrune {

// Ties a request to the device, the connection and the remote folder it was made for.
struct TransferRequestBinding {
    QString deviceIdentity;
    quint64 connectionGeneration = 0; // the connection token's raw value, 0 without one; not journalled
    // Folder names from the storage root down to the remote parent; absent when unknown.
    std::optional<QStringList> remoteParentPath;
    std::optional<QString> backupManifestPath;
    std::optional<QUuid> backupManifestID;
    std::optional<QString> backupManifestDigest;
    std::optional<QUuid> backupManifestEntryID;
    std::optional<QString> agentOperationID; // absent for transfers the user started
    std::optional<LocalFileFingerprintTree> expectedSourceTree;

    friend bool operator==(const TransferRequestBinding&, const TransferRequestBinding&) = default;
};

// What one queue item does. Kept in memory per item; journalled as TransferJournalRequest.
struct TransferQueueRequest {
    struct Upload {
        QString localPath; // local file or folder
        quint32 storageID = 0;
        quint32 parentID = 0; // destination folder handle, 0xFFFFFFFF for the storage root
        LocalFileFingerprint expectedSource;
        TransferRequestBinding binding;
    };
    struct Download {
        MTPObject object;
        QString destination; // local location to create
        bool replaceExisting = false;
        LocalFileFingerprint expectedDestination;
        TransferRequestBinding binding;
    };

    std::variant<Upload, Download> value;

    TransferQueueRequest(Upload upload)
        : value(std::move(upload)) {}
    TransferQueueRequest(Download download)
        : value(std::move(download)) {}

    const Upload* upload() const { return std::get_if<Upload>(&value); }
    const Download* download() const { return std::get_if<Download>(&value); }
    const TransferRequestBinding& binding() const;

    // The byte count the request should move: an upload's regular-file size; a download's object
    // size, where 0 means unknown.
    std::optional<quint64> expectedSize() const;
    // Whether the request may be reused unchanged on that connection: same device, same
    // connection, and a known remote parent path (an empty one counts).
    bool isBound(const QString& deviceIdentity, quint64 connectionGeneration) const;
};

namespace TransferFingerprint {

// The tolerant date test that recognises a listed device object as the journalled one: both dates
// present and at most 2.0 s apart.
bool timestampsMatch(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);

} // namespace TransferFingerprint

} // namespace kestrune
