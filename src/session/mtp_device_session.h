#pragma once

#include "base/kestrune_log.h"
#include "base/local_file_fingerprint.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"
#include "mtp/mtp_transfer_progress.h"
#include "mtp/mtp_transport.h"
#include "mtp/mtp_upload_info.h"
#include "session/device_facts.h"
#include "session/device_session_boundary.h"
#include "session/download_request.h"
#include "session/mtp_transaction_channel.h"
#include "session/upload_leftovers.h"
#include "session/upload_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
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

// The one open MTP session with one device over one transport: a thin front over the transaction
// channel and the operation modules (listing, downloads, safe uploads, edits), holding what the
// device told when the session opened.
//
// Thread-safe, with blocking members meant for worker threads. Whole MTP transactions never
// interleave (see MTPTransactionChannel); a cancelled caller still waits for its turn and then fails
// with CancellationError. abort() never waits.
//
// Once closed (close(), or a byte-level failure) a session stays closed: its owner discards it.
// Device response errors and unsupported refusals leave it open.
class MTPDeviceSession final : public DeviceSessionBoundary {
public:
    // Called on the worker thread running the transfer, while the transaction lock is held.
    using ProgressCallback = MTPTransactionChannel::ProgressCallback;
    using Options = MTPDeviceSessionOptions;

    // A closed session on the transport; sends nothing.
    explicit MTPDeviceSession(std::shared_ptr<MTPTransport> transport, Options options = {},
                              std::shared_ptr<LeftUploadTemporaries> leftTemporaries = {});
    // Sends nothing to the device; ending a session is always the explicit close(). What it left of
    // uploads is kept all the same (see open()), but only in memory: the file is written on the
    // thread that closes, never on the one that drops the last reference.
    ~MTPDeviceSession() override;
    MTPDeviceSession(const MTPDeviceSession&) = delete;
    MTPDeviceSession& operator=(const MTPDeviceSession&) = delete;

    // Builds a session on an open transport and runs the opening handshake; on failure the new
    // session is closed (the transport with it) and the handshake's error is thrown. usbName is
    // the product name used for profile detection.
    //
    // leftTemporaries: where the session keeps the hidden temporary objects of uploads it ends
    // without removing (its link lost in the middle of an upload or of its clean-up), and where it
    // finds those an earlier session with the same device left, to remove them once it is open;
    // each stays there until it is removed or found gone. Empty: nothing is kept.
    static std::shared_ptr<MTPDeviceSession>
    open(std::shared_ptr<MTPTransport> transport, const QString& usbName, std::stop_token token,
         Options options = {}, std::shared_ptr<LeftUploadTemporaries> leftTemporaries = {});

    // --- DeviceSessionBoundary ---

    // Waits for every earlier transaction, sends CloseSession when open (errors dropped) and closes
    // the transport; then keeps the temporary objects of uploads it leaves on the device. Never
    // throws; a second call is harmless.
    void close() noexcept override;
    // Closes the transport at once, from any thread, without waiting; changes no field. The
    // exchange in progress fails on its next transport call and closes the session.
    void abort() noexcept override;
    quint64 linkActivity() const noexcept override;
    bool isOpen() const override;
    std::optional<MTPDeviceInfo> deviceInfo() const override;
    MTPDeviceProfile profile() const override;
    QList<MTPStorage> storages() const override;
    // Reads the storage list; a failure keeps the previous list.
    QList<MTPStorage> refreshStorages(std::stop_token token = {}) override;
    // The objects of one folder (parentID mtp::rootParent for the storage root), folders first, then
    // by name in the file manager's order.
    QList<MTPObject> list(quint32 storageID, quint32 parentID, std::stop_token token = {}) override;

    // "KESTRUNE_MTP_CHUNK_MIB": 8 MiB unless set; below 2 gives 1 MiB; at most 16 MiB.
    static qint64 transferChunkSize();
    static qint64 configuredTransferChunkSize(const QProcessEnvironment& environment);

    const QString& catalogSessionID() const { return catalogSessionID_; }
    // What the device told, as one copy.
    MTPDeviceFacts facts() const;
    // The key under which the temporaries this session leaves are kept: the device's manufacturer,
    // model and serial number as it told them; empty before it did.
    QString leftTemporariesKey() const;
    // Changes with every command that may change the device's contents, every storage refresh
    // and the close: features key their caches of device contents on it.
    quint64 contentsGeneration() const { return channel_.contentsGeneration(); }
    // The channel the operation modules run on; tests and benchmarks reach its state here.
    MTPTransactionChannel& channel() { return channel_; }
    const MTPTransactionChannel& channel() const { return channel_; }
    // The chunk size this session reads and streams with.
    qint64 chunkSize() const { return channel_.chunkSize(); }

    // --- Listing, object size and inline reads ---

    // The 64-bit ObjectSize property.
    quint64 objectSize(quint32 handle, std::stop_token token = {});
    // One GetObject read whole into memory (at most 12 MiB).
    QByteArray requestInlineObjectData(const MTPObject& object, std::stop_token token = {});
    // A small preview of an image file (thumbnail or whole object); nothing for other files.
    std::optional<QByteArray> previewData(const MTPObject& object, std::stop_token token = {});
    // A small file read into memory; nothing for folders, empty or oversized objects.
    std::optional<QByteArray> inlineData(const MTPObject& object, quint64 maximumSize,
                                         std::stop_token token = {});

    // --- Downloads ---

    // One file, streamed into a private temporary file beside the destination and moved into place
    // once the device confirmed the transfer. Answers what was written, as it was written.
    DownloadedItem downloadFile(const DownloadRequest& request, const ProgressCallback& progress,
                                std::stop_token token = {});
    // A file, or a folder with everything below it.
    DownloadedItem downloadTree(const DownloadRequest& request, const ProgressCallback& progress,
                                std::stop_token token = {});

    // --- Uploads ---

    // Writes a local file or folder into a device folder (see SafeUpload). `checked`: the kept
    // listings the caller re-checked, handed to the upload and, once it succeeded, holding the
    // upload's own as well.
    UploadResult upload(const UploadRequest& request, const ProgressCallback& progress,
                        std::stop_token token = {}, CheckedListings* checked = nullptr);
    void captureUploadReplacementSnapshot(const QString& localPath, quint32 storageID, quint32 parentID,
                                          const QString& relativePath, UploadReplacementSnapshot& snapshot,
                                          std::stop_token token = {});
    // Creates an object without data (a folder); returns its handle.
    quint32 sendObjectInfo(const MTPUploadInfo& info, std::stop_token token = {});
    // Puts the folder of an upload that did not finish in order (see leftovers::settle).
    leftovers::Outcome settleUploadLeftovers(const leftovers::InterruptedUpload& upload,
                                             std::stop_token token = {});

    // --- Delete, rename and metadata clean-up ---

    void deleteObject(quint32 objectID, std::stop_token token = {});
    // Without an expectation: deletes at once. With one: only what still matches it.
    void deleteObject(const MTPObject& object,
                      const std::optional<UploadReplacementSnapshot::Expected>& expected,
                      std::stop_token token = {});
    void rename(quint32 objectID, const QString& newName, std::stop_token token = {});
    void deleteMacMetadata(const MTPObject& object, std::stop_token token = {});

private:
    void bootstrap(const QString& usbName, std::stop_token token);
    void openSessionWithReopen(std::stop_token token);
    // Removes what an earlier session with the device left; only a failure that ends this session
    // is thrown.
    void removeLeftTemporaries(const std::stop_token& token);
    // Hands what this session leaves to the record, once; writeNow: on the closing worker, which
    // writes the file.
    void keepLeftTemporaries(bool writeNow) noexcept;

    const QString catalogSessionID_;
    const std::shared_ptr<LeftUploadTemporaries> leftTemporaries_;
    std::once_flag leftKept_;
    MTPTransactionChannel channel_;

    mutable std::mutex factsMutex_;
    MTPDeviceFacts facts_;
};

} // namespace kestrune
