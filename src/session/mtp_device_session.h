#pragma once

#include "base/kestrune_log.h"
#include "base/local_file_fingerprint.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"
#include "mtp/mtp_transfer_progress.h"
#include "mtp/mtp_transport.h"
#include "mtp/mtp_upload_info.h"
#include "session/device_session_boundary.h"
#include "session/upload_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kestrune {

// Seams for tests and benchmarks; the defaults are the production values.
struct MTPDeviceSessionOptions {
    // Bytes asked of the transport per read and per streamed chunk; 0: the configured size.
    qint64 transferChunkSize = 0;
    // Seconds of monotonic up-time, for the progress interval and durations; empty: the steady clock.
    std::function<double()> uptime;
    // Sees every diagnostic line the session writes, before redaction (errors as "<context>
    // description=<text>"); the lines still go to the diagnostic log.
    std::function<void(KestruneLog::Level, const QString&)> logObserver;
};

// The one open MTP session with one device over one transport.
//
// Thread-safe, with blocking members meant for worker threads. Every transaction holds the
// first-in first-out transaction lock from its command to its response, so whole MTP transactions
// never interleave; multi-transaction operations (storage list, listing) release it between
// transactions, streamed transfers and SendObjectInfo + SendObject hold it throughout. A cancelled
// caller still waits for its turn and then fails with CancellationError. abort() never waits.
//
// Once closed (close(), or a byte-level failure) a session stays closed: its owner discards it.
// Device response errors and unsupported refusals leave it open.
class MTPDeviceSession : public DeviceSessionBoundary {
public:
    using UploadMode = kestrune::UploadMode;
    using UploadReplacementSnapshot = kestrune::UploadReplacementSnapshot;
    // Fingerprints of a local source tree keyed by relative path ("" is the source itself).
    using UploadSourceTree = LocalFileFingerprintTree;
    // Called on the worker thread running the transfer, while the transaction lock is held.
    using ProgressCallback = std::function<void(const MTPTransferProgress&)>;
    // Asked again at the moments of writing; throws when the write is no longer permitted. An
    // empty function always permits.
    using Authorization = std::function<void()>;

    using Options = MTPDeviceSessionOptions;

    // Time-outs of the transaction layer and of SendObject data writes.
    static constexpr MTPTimeout commandTimeout = std::chrono::seconds{60};
    static constexpr MTPTimeout sendObjectDataTimeout = std::chrono::seconds{300};
    // Containers read whole into memory.
    static constexpr quint32 maximumResponseLength = 32;
    static constexpr quint32 maximumMetadataLength = 0x4000000;
    // Whole-object reads into memory.
    static constexpr quint64 maximumInlinePayload = 12582912;
    static constexpr quint64 maximumDBIPreviewSize = 1048576;
    // Tree downloads.
    static constexpr int maximumTreeDepth = 255;
    static constexpr qsizetype maximumTreeObjects = 100000;

    // A closed session on the transport; sends nothing.
    explicit MTPDeviceSession(std::shared_ptr<MTPTransport> transport, Options options = {});
    // Sends nothing to the device; ending a session is always the explicit close().
    ~MTPDeviceSession();
    MTPDeviceSession(const MTPDeviceSession&) = delete;
    MTPDeviceSession& operator=(const MTPDeviceSession&) = delete;

    // Builds a session on an open transport and runs the opening handshake; on failure the new
    // session is closed (the transport with it) and the handshake's error is thrown. usbName is
    // the product name used for profile detection. The USB connector opens its transport first
    // (on its own worker, cancellable) and then comes here.
    static std::shared_ptr<MTPDeviceSession> open(std::shared_ptr<MTPTransport> transport,
                                                  const QString& usbName, std::stop_token token,
                                                  Options options = {});
    // The same on the switch-simulator transport rooted at the folder, as "Nintendo Switch".
    static std::shared_ptr<MTPDeviceSession>
    connectSimulator(const QString& root, bool requiresDedicatedVolume, std::stop_token token = {});

    // Waits for every earlier transaction, sends CloseSession when open (errors dropped), clears
    // the search indexes and closes the transport. Never throws; a second call is harmless.
    void close() noexcept override;
    // Closes the transport at once, from any thread, without waiting; changes no field. The
    // exchange in progress fails on its next transport call and closes the session.
    void abort() noexcept override;

    // Reads the storage list; a failure keeps the previous list.
    QList<MTPStorage> refreshStorages(std::stop_token token = {}) override;

    // "KESTRUNE_MTP_CHUNK_MIB": 8 MiB unless set; below 2 gives 1 MiB; at most 16 MiB.
    static qint64 transferChunkSize();
    static qint64 configuredTransferChunkSize(const QProcessEnvironment& environment);

    // State, read under the session's lock (copies).
    const QString& catalogSessionID() const { return catalogSessionID_; }
    bool isOpen() const override;
    std::optional<MTPDeviceInfo> deviceInfo() const override;
    MTPDeviceProfile profile() const override;
    QList<MTPStorage> storages() const override;
    quint32 nextTransactionID() const;
    void setNextTransactionID(quint32 value);
    bool transactionLocked() const;
    qsizetype transactionWaiterCount() const;
    const std::shared_ptr<MTPTransport>& transport() const { return transport_; }
    // The chunk size this session reads and streams with.
    qint64 chunkSize() const { return chunkSize_; }

    // Search seam: the device search keeps an index built since `generation` only while the
    // session is open and the generation has not moved. The session itself only clears them.
    quint64 searchCacheGeneration() const;
    std::optional<QList<MTPObject>> searchIndex(quint32 storageID) const;
    std::optional<QList<MTPObject>> folderSearchIndex(quint32 storageID) const;
    bool storeSearchIndex(quint32 storageID, QList<MTPObject> objects, quint64 generation);
    bool storeFolderSearchIndex(quint32 storageID, QList<MTPObject> folders, quint64 generation);

    // --- Listing, object size and inline reads ---

    // The objects of one folder (parentID 0xFFFFFFFF for the storage root), folders first, then
    // by name in the file manager's order.
    QList<MTPObject> list(quint32 storageID, quint32 parentID, std::stop_token token = {}) override;
    // GetObjectInfo for each handle, saturated file sizes fixed up, sorted as list() sorts.
    QList<MTPObject> objects(const QList<quint32>& handles, std::stop_token token = {});
    // The 64-bit ObjectSize property.
    quint64 objectSize(quint32 handle, std::stop_token token = {});
    // One GetObject read whole into memory (at most 12 MiB).
    QByteArray requestInlineObjectData(const MTPObject& object, std::stop_token token = {});
    // A small preview of an image file (thumbnail or whole object); nothing for other files.
    std::optional<QByteArray> previewData(const MTPObject& object, std::stop_token token = {});
    // A small file read into memory; nothing for folders, empty or oversized objects.
    std::optional<QByteArray> inlineData(const MTPObject& object, quint64 maximumSize,
                                         std::stop_token token = {});
    // Completes a JPEG preview cut short of its end marker.
    static QByteArray normalizedPreviewData(const QByteArray& data, const MTPObject& object);
    // The byte count of a GetObject data phase: the object size is trusted only when asked.
    static quint64 objectPayloadLength(quint32 containerLength, quint64 objectSize, bool trustObjectSize);

    // --- Downloads ---

    // Streams one file into a hidden private temporary file next to the destination and moves it
    // into place once the device confirmed the transfer.
    void downloadFile(const MTPObject& object, const QString& destination, bool replaceExisting,
                      const std::optional<LocalFileFingerprint>& expectedDestination,
                      const ProgressCallback& progress, std::stop_token token = {});
    // Applies the device's dates to a local item. Only the modification date can be set here.
    static void applyLocalTimestamps(const std::optional<QDateTime>& createdAt,
                                     const std::optional<QDateTime>& modifiedAt, const QString& path);
    // A file, or a folder with everything below it. Callers start with an empty set and depth 0.
    void downloadTree(const MTPObject& object, const QString& destination, bool replaceExisting,
                      const std::optional<LocalFileFingerprint>& expectedDestination,
                      const ProgressCallback& progress, QSet<quint32>& visited, int depth,
                      std::stop_token token = {});
    void downloadTree(const MTPObject& object, const QString& destination, bool replaceExisting,
                      const std::optional<LocalFileFingerprint>& expectedDestination,
                      const ProgressCallback& progress, std::stop_token token = {});
    // A local file name for a device name: controls, "/" and ":" become "_", trimmed, at most 255
    // bytes; the fallback for an empty name, "." and "..".
    static QString safeDownloadName(const QString& name, const QString& fallback);
    // The candidate, or "name (n).ext", free on disk and not in reservedPaths; reserves it.
    static QString uniqueLocalDestination(const QString& candidate, QSet<QString>& reservedPaths);
    // mkdir with mode 0700: exactly one folder, never an existing item.
    static void createDirectoryExclusively(const QString& path);

    // --- Uploads ---

    // Writes a local file or folder into a device folder, safely (temporary names, the reviewed
    // replacement snapshot, commit and verification) or as a DBI package install.
    void upload(const QString& url, quint32 storageID, quint32 parentID, UploadMode mode,
                const std::optional<LocalFileFingerprint>& expectedSource,
                const std::optional<UploadReplacementSnapshot>& replacementSnapshot,
                const std::optional<UploadSourceTree>& expectedSourceTree, const Authorization& authorization,
                const ProgressCallback& progress, std::stop_token token = {});
    // Records what stands in the destination for every item of the source; accumulates into the
    // snapshot's entries and flag. Start with relativePath "" and an empty snapshot.
    void captureUploadReplacementSnapshot(const QString& url, quint32 storageID, quint32 parentID,
                                          const QString& relativePath, UploadReplacementSnapshot& snapshot,
                                          std::stop_token token = {});
    // Fingerprints of every non-hidden item of a local folder; nothing when it is not a folder.
    static std::optional<UploadSourceTree> valuesForUploadSourceTree(const QString& url,
                                                                     std::stop_token token = {});
    // Creates an object without data (a folder); returns its handle.
    quint32 sendObjectInfo(const MTPUploadInfo& info, std::stop_token token = {});
    // SendObjectInfo and SendObject back to back under one hold of the lock; returns the handle.
    quint32 sendFileObject(const MTPUploadInfo& info, const QString& url,
                           const std::optional<QString>& progressName, const ProgressCallback& progress,
                           std::stop_token token = {});
    // Gives an uploaded temporary object its final name, with a backup of the item it replaces,
    // verification and rollback.
    void commitUploadedFile(quint32 temporaryID, const QString& finalName, quint32 storageID,
                            quint32 parentID, const QString& relativePath, const QString& sourceURL,
                            const std::optional<LocalFileFingerprint>& expectedSource,
                            const std::optional<MTPObject>& expectedExisting,
                            const UploadReplacementSnapshot& replacementSnapshot,
                            const Authorization& authorization);
    void verifyUploadedItem(const QString& url, quint32 storageID, quint32 parentID,
                            std::optional<quint32> expectedObjectID, std::stop_token token = {});
    void verifyUploadedItem(const QString& url, const MTPObject& remote, quint32 storageID,
                            std::stop_token token = {});
    static QString temporaryBackupName(const QString& originalName, const QString& id);

    // --- Delete, rename and metadata clean-up ---

    // The one rule for names given to device objects; returns the trimmed name.
    static QString validatedName(const QString& name);
    void deleteObject(quint32 objectID, std::stop_token token = {});
    // Without an expectation: deletes at once. With one: only what still matches it.
    void deleteObject(const MTPObject& object,
                      const std::optional<UploadReplacementSnapshot::Expected>& expected,
                      std::stop_token token = {});
    void rename(quint32 objectID, const QString& newName, std::stop_token token = {});
    void deleteMacMetadata(const MTPObject& object, std::stop_token token = {});

    // A replaced file whose backup could not be deleted after the new file was committed: it stays
    // on the device under the backup name, and the user has to hear of it.
    struct BackupCleanupFailure {
        quint32 objectID = 0;
        quint32 storageID = 0;
        quint32 parentID = 0;
        QString originalName;
        QString backupName;
        friend bool operator==(const BackupCleanupFailure&, const BackupCleanupFailure&) = default;
    };
    // The failures since the last call, oldest first; the transfer engine shows them as warnings.
    QList<BackupCleanupFailure> takeBackupCleanupFailures();

private:
    // Tests reach the transaction layer through it.
    friend class MTPDeviceSessionTestAccess;

    // Holds the transaction lock for its lifetime (released exactly once). With a token, it fails
    // with CancellationError (lock released) when the token was stopped by the time it got its turn.
    class TransactionGuard {
    public:
        explicit TransactionGuard(MTPDeviceSession& session);
        TransactionGuard(MTPDeviceSession& session, const std::stop_token& token);
        ~TransactionGuard();
        TransactionGuard(const TransactionGuard&) = delete;
        TransactionGuard& operator=(const TransactionGuard&) = delete;
        void release();

    private:
        MTPDeviceSession* session_;
    };

    // --- Opening ---
    void bootstrap(const QString& usbName, std::stop_token token);
    void openSessionWithReopen(std::stop_token token);

    // --- Transaction layer (mtp_session_transactions.cpp) ---
    // Waits for the caller's turn; cancellation does not wake a waiter.
    void acquireTransaction();
    void releaseTransaction();
    // The given identifier, or the next one of the counter (0xFFFFFFFF is followed by 1).
    quint32 takeTransactionID(std::optional<quint32> given = std::nullopt);

    // Command and response; takes and releases the lock itself.
    MTPContainer requestResponse(MTPOperation operation, const QList<quint32>& parameters,
                                 std::optional<quint32> transactionID, const std::stop_token& token);
    // Lock held by the caller: command, data from the device, response; returns the payload.
    QByteArray requestDataUnlocked(MTPOperation operation, const QList<quint32>& parameters,
                                   std::optional<quint32> transactionID = std::nullopt);
    // requestDataUnlocked under a lock of its own, after a cancellation check.
    QByteArray requestData(MTPOperation operation, const QList<quint32>& parameters,
                           const std::stop_token& token);
    // Lock held by the caller: command, data to the device in one write, response.
    MTPContainer requestDataOutUnlocked(MTPOperation operation, const QList<quint32>& parameters,
                                        const QByteArray& payload);
    // Lock held: writes, clearing the search indexes first for commands that change contents; a
    // failed write closes the session.
    void writeUSB(const QByteArray& bytes, MTPTimeout timeout);
    // Lock held: one whole container of at most 32 (response) or 64 MiB (data) bytes.
    MTPContainer readContainer();
    // Lock held: exactly count bytes, buffered input first; three empty reads in a row fail.
    QByteArray readExact(qint64 count);
    // Lock held: validateResponse, closing the session when the stream is out of step (another
    // transaction's container, or not a response).
    void acceptResponse(const MTPContainer& container, MTPOperation operation, quint32 transactionID);
    static quint32 metadataPayloadLength(quint32 length, quint16 type);
    static void validateResponse(const MTPContainer& container, MTPOperation operation,
                                 quint32 transactionID);
    // False only for device responses and unsupported refusals.
    static bool shouldCloseSession(const std::exception_ptr& error);
    // isOpen false and the transport closed.
    void markClosed();
    // Both search indexes emptied and the generation increased.
    void clearSearchIndexes();
    double uptime() const;
    // The diagnostic log, seen by the options' observer too.
    void logInfo(const QString& message) const;
    void logWarn(const QString& message) const;
    void logError(const std::exception& error, const QString& context) const;
    void reportBackupCleanupFailure(BackupCleanupFailure failure);

    // --- Inline reads (mtp_session_listing.cpp) ---
    enum class InlinePurpose { read, preview };
    QByteArray requestInlineObjectData(const MTPObject& object, InlinePurpose purpose,
                                       const std::stop_token& token);

    // --- Upload internals (defined with the uploads) ---
    void uploadItem(const QString& url, quint32 storageID, quint32 parentID, const QString& relativePath,
                    const std::optional<LocalFileFingerprint>& expectedSource,
                    const std::optional<UploadSourceTree>& expectedSourceTree,
                    const UploadReplacementSnapshot& replacementSnapshot, const Authorization& authorization,
                    const ProgressCallback& progress, std::stop_token token);
    void uploadDBIPackage(const QString& url, quint32 storageID, quint32 parentID,
                          const std::optional<LocalFileFingerprint>& expectedSource,
                          const ProgressCallback& progress, std::stop_token token);
    static void captureAbsentUploadTree(const QString& url, const QString& relativePath,
                                        UploadReplacementSnapshot& snapshot);
    // Lock held, right after a successful SendObjectInfo: SendObject with exactly size bytes.
    void sendFileUnlocked(const QString& url, const QString& name, quint64 size,
                          const ProgressCallback& progress, const std::stop_token& token);

    const QString catalogSessionID_;
    const std::shared_ptr<MTPTransport> transport_;
    const qint64 chunkSize_;
    const std::function<double()> uptime_;
    const std::function<void(KestruneLog::Level, const QString&)> logObserver_;

    // Fields below are guarded by stateMutex_.
    mutable std::mutex stateMutex_;
    quint32 nextTransactionID_ = 1;
    bool isOpen_ = false;
    QHash<quint32, QList<MTPObject>> searchIndexByStorage_;
    QHash<quint32, QList<MTPObject>> folderSearchIndexByStorage_;
    quint64 searchCacheGeneration_ = 0;
    std::optional<MTPDeviceInfo> deviceInfo_;
    MTPDeviceProfile profile_ = MTPDeviceProfile::generic;
    QList<MTPStorage> storages_;
    QList<BackupCleanupFailure> backupCleanupFailures_;

    // The transaction lock: a ticket queue, so the lock passes to the oldest waiter.
    mutable std::mutex lockMutex_;
    std::condition_variable lockCondition_;
    quint64 nextTicket_ = 0;
    quint64 servingTicket_ = 0;

    // Touched only by the holder of the transaction lock: bytes read and not yet consumed,
    // from pendingOffset_ on.
    QByteArray pendingInput_;
    qsizetype pendingOffset_ = 0;
};

} // namespace kestrune
