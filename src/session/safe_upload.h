#pragma once

#include "mtp/mtp_object.h"
#include "session/device_facts.h"
#include "session/mtp_transaction_channel.h"
#include "session/upload_types.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

namespace kestrune {

// One upload batch: a local file or folder written into a device folder, safely (temporary names,
// the reviewed replacement snapshot, commit with backup, verification and rollback) or as a DBI
// package install. Runs on one worker thread; the channel keeps other transactions apart.
class SafeUpload {
public:
    using ProgressCallback = MTPTransactionChannel::ProgressCallback;

    SafeUpload(MTPTransactionChannel& channel, MTPDeviceFacts facts, ProgressCallback progress = {},
               std::function<void()> authorization = {});

    UploadResult run(const UploadRequest& request, const std::stop_token& token);

    // Gives an uploaded temporary object its final name, with a backup of the item it replaces,
    // verification and rollback. Never cancelled: once begun, it leaves the names in order.
    void commitUploadedFile(quint32 temporaryID, const QString& finalName, quint32 storageID,
                            quint32 parentID, const QString& relativePath, const QString& sourceURL,
                            const std::optional<LocalFileFingerprint>& expectedSource,
                            const std::optional<MTPObject>& expectedExisting,
                            const UploadReplacementSnapshot& replacementSnapshot);
    void verifyUploadedItem(const QString& localPath, quint32 storageID, quint32 parentID,
                            std::optional<quint32> expectedObjectID, const std::stop_token& token);
    void verifyUploadedItem(const QString& localPath, const MTPObject& remote, quint32 storageID,
                            const std::stop_token& token);

    // The failures of this batch so far, oldest first.
    const QList<BackupCleanupFailure>& backupCleanupFailures() const { return result_.backupCleanupFailures; }

    // Records what stands in the destination for every item of the source; accumulates into the
    // snapshot's entries and flag. Start with relativePath "" and an empty snapshot.
    static void captureReplacementSnapshot(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                                           const QString& localPath, quint32 storageID, quint32 parentID,
                                           const QString& relativePath, UploadReplacementSnapshot& snapshot,
                                           const std::stop_token& token);
    // Fingerprints of every non-hidden item of a local folder; nothing when it is not a folder.
    static std::optional<UploadSourceTree> sourceTree(const QString& localPath,
                                                      const std::stop_token& token = {});
    // The name a replaced item carries while its replacement is committed: at most 255 UTF-8 bytes.
    static QString temporaryBackupName(const QString& originalName, const QString& id);

private:
    // Lists a folder, judging the objects of one name.
    using FolderLister =
        std::function<QList<MTPObject>(quint32 storageID, quint32 parentID, const QString& name)>;
    static void captureSnapshot(const FolderLister& list, const QString& localPath, quint32 storageID,
                                quint32 parentID, const QString& relativePath,
                                UploadReplacementSnapshot& snapshot, const std::stop_token& token);
    void authorize() const;
    void uploadItem(const QString& localPath, quint32 storageID, quint32 parentID,
                    const QString& relativePath, const std::optional<LocalFileFingerprint>& expectedSource,
                    const std::optional<UploadSourceTree>& expectedSourceTree,
                    const UploadReplacementSnapshot& replacementSnapshot, const std::stop_token& token);
    void uploadDBIPackage(const UploadRequest& request, const std::stop_token& token);
    // What a step judges in a folder: its objects are read afresh whatever the batch has seen.
    struct Judged {
        // Every object of this name, ignoring case.
        QString name;
        std::optional<quint32> objectID;
        bool everything = false;
    };
    // The folder as it stands now, in the device's order: GetObjectHandles, then ObjectInfo only for
    // handles the batch has not seen and for the judged objects; the rest comes from the kept listing.
    QList<MTPObject> folder(quint32 storageID, quint32 parentID, const Judged& judged,
                            const std::stop_token& token);
    void deleteObject(quint32 objectID);
    void rename(quint32 objectID, const QString& newName, quint32 storageID, quint32 parentID);

    // The objects of each folder (storage and parent) the batch has seen, with its own creations,
    // renames and deletions applied.
    struct KeptFolder {
        QHash<quint32, MTPObject> objects;
    };
    QHash<QPair<quint32, quint32>, KeptFolder> kept_;

    MTPTransactionChannel& channel_;
    const MTPDeviceFacts facts_;
    const ProgressCallback progress_;
    const std::function<void()> authorization_;
    UploadResult result_;
};

} // namespace kestrune
