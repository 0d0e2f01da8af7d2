#pragma once

#include "mtp/mtp_object.h"
#include "mtp/mtp_protocol_error.h"
#include "session/device_facts.h"
#include "session/mtp_transaction_channel.h"
#include "session/upload_types.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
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

    // `checked`: the kept listings the caller re-checked itself. The looks before the commit may
    // answer from the kept listing while a folder still stands at its revision there (the commit
    // re-checks afresh whatever it holds); after a successful run it holds this batch's as well.
    UploadResult run(const UploadRequest& request, const std::stop_token& token,
                     CheckedListings* checked = nullptr);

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
    // The objects of one name, ignoring case, in a folder as it stands now.
    using FolderLister =
        std::function<QList<MTPObject>(quint32 storageID, quint32 parentID, const QString& name)>;
    static void captureSnapshot(const FolderLister& list, const QString& localPath, quint32 storageID,
                                quint32 parentID, const QString& relativePath,
                                UploadReplacementSnapshot& snapshot, const std::stop_token& token);
    void authorize() const;
    // The source was found changed once its bytes had gone: the destination stays as it was.
    static MTPProtocolError sourceChangedWhileRead();
    // The reviewed snapshot, where the run's earlier uploads have written since the review: what
    // they left there, when it still stands, counts as reviewed.
    UploadReplacementSnapshot afterOwnWrites(const UploadReplacementSnapshot& reviewed,
                                             const QString& localPath, quint32 storageID, quint32 parentID,
                                             const std::stop_token& token);
    // Records what this upload left under a name, when its run keeps a record.
    void recordOwnWrite(quint32 storageID, quint32 parentID, const QString& name, quint32 objectID,
                        bool isFolder);
    void uploadItem(const QString& localPath, quint32 storageID, quint32 parentID,
                    const QString& relativePath, const std::optional<LocalFileFingerprint>& expectedSource,
                    const std::optional<UploadSourceTree>& expectedSourceTree,
                    const UploadReplacementSnapshot& replacementSnapshot, const std::stop_token& token);
    void uploadDBIPackage(const UploadRequest& request, const std::stop_token& token);

    // How a step looks at a folder.
    enum class Look {
        // GetObjectHandles afresh.
        recheck,
        // The kept listing alone when this batch re-checked the folder and since then only its own
        // acknowledged changes touched it; a re-check otherwise.
        keptWhenChecked,
    };
    // What a step judges in a folder: these objects are read afresh whatever the session has kept.
    struct Judged {
        // Every object of this name, ignoring case.
        QString name;
        std::optional<quint32> objectID;
        // Objects of these names (nameKeyIgnoringCase): those this batch has not read itself.
        QSet<QString> unreadNamed;
    };
    // What one look at a folder found of the judged objects, as they stand now; nothing else of the
    // folder is copied.
    class FolderLook {
    public:
        // The objects of a judged name, ignoring case.
        QList<MTPObject> named(const QString& name) const;
        std::optional<MTPObject> object(quint32 objectID) const;
        void add(const MTPObject& object);

    private:
        QHash<QString, QList<MTPObject>> byName_;
    };
    // The folder as it stands now: handles per `look` compared with what the session has kept of
    // it, then ObjectInfo only for handles the session has not kept and for the judged objects.
    FolderLook folder(quint32 storageID, quint32 parentID, Look look, const Judged& judged,
                      const std::stop_token& token);
    // The commit's last look, right after its rename: the kept listing this batch has just
    // re-checked and read the new object into, so no device command when that still holds.
    void verifyCommitted(const QString& localPath, quint32 storageID, quint32 parentID, quint32 objectID);
    void deleteObject(quint32 objectID, quint32 storageID, quint32 parentID);
    void rename(quint32 objectID, const QString& newName, quint32 storageID, quint32 parentID);
    // Whether the kept listing of a folder is still the one this batch re-checked.
    bool checked(quint32 storageID, quint32 parentID) const;
    // Records what the kept listing says after a change of the batch's own, noted after `noted`.
    void acknowledge(quint32 storageID, quint32 parentID, quint64 noted, bool wasChecked,
                     const std::optional<MTPObject>& object, std::optional<quint32> removed = std::nullopt);

    // The kept revision of each folder (storage and parent) at this batch's last re-check or own
    // acknowledged change; a caller may hand over its own.
    CheckedListings checked_;
    // Objects this batch read from the device itself.
    QSet<quint32> readByBatch_;

    MTPTransactionChannel& channel_;
    const MTPDeviceFacts facts_;
    const ProgressCallback progress_;
    const std::function<void()> authorization_;
    // The request's: a stop while data is sent keeps the session.
    bool keepSessionOnStop_ = false;
    // The request's: what the run's uploads wrote.
    std::shared_ptr<UploadOwnWrites> ownWrites_;
    UploadResult result_;
};

} // namespace kestrune
