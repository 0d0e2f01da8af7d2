#pragma once

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_transfer_progress.h"
#include "mtp/mtp_transport.h"
#include "session/kept_listings.h"
#include "session/upload_temporaries.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kestrune {

// A streamed send whose source ended before the size its data container declared (a file made
// shorter while it was read). The exchange is over: the transport cancelled the transaction and the
// channel is open and in step, or, on a transport that cannot cancel, the channel is closed.
class ObjectSourceEndedEarly : public KestruneError {
public:
    QString errorDomain() const override { return QStringLiteral("Kestrune.MTPTransactionChannel"); }
    long errorCode() const override { return 1; }
    QString englishDescription() const override;
    QString errorDescription() const override;
};

struct MTPTransactionChannelOptions {
    // Bytes asked of the transport per read and per streamed chunk; positive.
    qint64 chunkSize = 1048576;
    // Seconds of monotonic up-time, for progress throttling and durations; empty: the steady clock.
    std::function<double()> uptime;
    // Sees every diagnostic line written through the channel, before redaction.
    std::function<void(KestruneLog::Level, const QString&)> logObserver;
};

// The byte stream of one MTP session: the transport, the first-in first-out transaction lock, the
// transaction identifiers, the input buffer and the framing checks. Every exchange runs inside a
// Transaction from begin(), so only the holder of the lock can reach the transport.
//
// A failure that leaves the stream out of step with the device (a transport failure, a container
// of another transaction, an exchange abandoned between its command and its response) closes the
// channel for good. Device response errors and refusals leave it open.
class MTPTransactionChannel {
public:
    class Transaction;
    using Options = MTPTransactionChannelOptions;
    using ProgressCallback = std::function<void(const MTPTransferProgress&)>;

    static constexpr MTPTimeout commandTimeout = std::chrono::seconds{60};
    static constexpr MTPTimeout sendObjectDataTimeout = std::chrono::seconds{300};
    // Containers read whole into memory.
    static constexpr quint32 maximumResponseLength = 32;
    static constexpr quint32 maximumMetadataLength = 0x4000000;
    // Progress of streamed transfers is reported at most this often (seconds), besides the first
    // and last chunk.
    static constexpr double progressInterval = 0.05;

    MTPTransactionChannel(std::shared_ptr<MTPTransport> transport, Options options);
    MTPTransactionChannel(const MTPTransactionChannel&) = delete;
    MTPTransactionChannel& operator=(const MTPTransactionChannel&) = delete;

    // Waits for the caller's turn (a stop request does not wake a waiter); then fails with
    // CancellationError, the lock passed on, when the token was stopped by then.
    Transaction begin(const std::stop_token& token = {});

    // One whole transaction under a lock of its own.
    MTPContainer request(MTPOperation operation, const QList<quint32>& parameters,
                         const std::stop_token& token = {});
    QByteArray requestData(MTPOperation operation, const QList<quint32>& parameters,
                           const std::stop_token& token = {});

    // Waits for every earlier transaction, sends CloseSession when open (errors dropped), and closes
    // the transport. Never throws; a second call is harmless.
    void close() noexcept;
    // Closes the transport at once, from any thread, waiting neither for the lock nor for the
    // transport's own work (MTPTransport::abort): a blocked exchange fails at once and then
    // closes the channel.
    void abort() noexcept;
    // From any thread, without waiting for the lock: asks the transport to end the transaction at
    // the device and keep the session (MTPTransport::cancelTransaction). The holder's next read of
    // that exchange then fails with CancellationError, the exchange over and the channel open and
    // in step. False when the transport cannot: the exchange goes on.
    bool cancelTransaction(quint32 transactionID);

    bool isOpen() const;
    void markOpen();
    // isOpen false and the transport closed.
    void markClosed() noexcept;

    // Increased by every command that may change the device's contents (whether or not the device
    // then carries it out) and by markContentsChanged(); caches of device contents key on it.
    quint64 contentsGeneration() const;
    void markContentsChanged();
    // The folder listings this session has read; every command that may change the device's
    // contents is noted there before it is sent.
    KeptListings& keptListings() { return keptListings_; }
    // The hidden temporary objects of uploads this session made and has not removed.
    UploadTemporaries& uploadTemporaries() { return uploadTemporaries_; }
    const UploadTemporaries& uploadTemporaries() const { return uploadTemporaries_; }

    // Set once the device showed that its property lists do not list a folder's objects, so that
    // listings ask per object for the rest of the session. Marking answers true only the first time.
    bool propertyListsUnusable() const { return propertyListsUnusable_.load(); }
    bool markPropertyListsUnusable() { return !propertyListsUnusable_.exchange(true); }

    quint32 nextTransactionID() const;
    void setNextTransactionID(quint32 value);
    bool transactionLocked() const;
    qsizetype transactionWaiterCount() const;

    const std::shared_ptr<MTPTransport>& transport() const { return transport_; }
    qint64 chunkSize() const { return chunkSize_; }
    double uptime() const { return uptime_(); }

    // The diagnostic log, seen by the options' observer too.
    void logInfo(const QString& message) const;
    void logWarn(const QString& message) const;
    void logError(const std::exception& error, const QString& context) const;

    // Whether a failure inside a data phase leaves the session unusable: false only for device
    // responses and refusals, and for a send whose source ended early (the send settled that).
    static bool shouldCloseSession(const std::exception_ptr& error);
    static quint32 metadataPayloadLength(quint32 length, quint16 type);
    static void validateResponse(const MTPContainer& container, MTPOperation operation,
                                 quint32 transactionID);

private:
    friend class Transaction;
    void acquire();
    void release();
    quint32 takeTransactionID();

    const std::shared_ptr<MTPTransport> transport_;
    const qint64 chunkSize_;
    const std::function<double()> uptime_;
    const std::function<void(KestruneLog::Level, const QString&)> logObserver_;

    mutable std::mutex stateMutex_;
    bool isOpen_ = false;
    quint32 nextTransactionID_ = 1;
    quint64 contentsGeneration_ = 0;
    std::atomic<bool> propertyListsUnusable_ = false;
    KeptListings keptListings_;
    UploadTemporaries uploadTemporaries_;

    // The lock: a ticket queue, so it passes to the oldest waiter.
    mutable std::mutex lockMutex_;
    std::condition_variable lockCondition_;
    quint64 nextTicket_ = 0;
    quint64 servingTicket_ = 0;

    // Touched only by the holder of the lock: bytes read and not yet consumed, from pendingOffset_.
    QByteArray pendingInput_;
    qsizetype pendingOffset_ = 0;
};

// The held transaction lock (released exactly once, at the end of its life or by release()) and
// the only way to the transport. An exchange left between its command and its response when the
// transaction ends closes the channel: the device is still in that exchange.
class MTPTransactionChannel::Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void release() noexcept;

    MTPTransactionChannel& channel() const { return *channel_; }

    // Command and response; returns the validated response.
    MTPContainer request(MTPOperation operation, const QList<quint32>& parameters,
                         std::optional<quint32> transactionID = std::nullopt);
    // Command, data from the device, response; returns the payload.
    QByteArray requestData(MTPOperation operation, const QList<quint32>& parameters,
                           std::optional<quint32> transactionID = std::nullopt);
    // Command, data to the device in one write (ended by a zero-length packet when it fills whole
    // packets), response.
    MTPContainer requestDataOut(MTPOperation operation, const QList<quint32>& parameters,
                                const QByteArray& payload);

    // A streamed read of object data: the command is sent and the data container's header read.
    struct ObjectRead {
        quint32 transactionID = 0;
        // As the header gives it (0xFFFFFFFF: unknown).
        quint32 containerLength = 0;
        // The bytes the data phase carries, by objectPayloadLength().
        quint64 payloadLength = 0;
    };
    // A response instead of data fails with the device's error, or "GetObject did not return data"
    // for a success; a container of another kind or transaction closes the channel. `commandSent`
    // runs once the command is out, before the header is read: from then on the transaction can be
    // cancelled (cancelTransaction), and the header's read then fails with CancellationError.
    ObjectRead startObjectRead(MTPOperation operation, const QList<quint32>& parameters, quint64 objectSize,
                               bool trustObjectSize, const std::function<void()>& commandSent = {});
    // Reads the data phase chunk by chunk into the sink, checking the token before the first chunk
    // and between chunks; progress under `name` for the first and the last chunk and at most
    // every progressInterval between. `beforeNextRead` runs between chunks, after the progress and
    // before the next read is asked of the transport: the last moment a caller can cancel the
    // transaction (cancelTransaction) without a read of it being under way. The response is read
    // by finish().
    using DataSink = std::function<void(const QByteArray&)>;
    void readObjectData(const ObjectRead& read, const QString& name, const DataSink& sink,
                        const ProgressCallback& progress, const std::stop_token& token,
                        const std::function<void()>& beforeNextRead = {});

    // A streamed send of object data after its command: `size` bytes from the source, which fills
    // up to the count asked and fewer only at its end. The token is checked before the first chunk
    // and between chunks; progress as for reads. A source that ends early fails the send with
    // ObjectSourceEndedEarly, none of its last, short read sent: the transport cancels the
    // transaction as the user's cancel does, so the session goes on; a transport that cannot
    // cancel leaves the device inside the data phase and the channel closes. `sent`
    // counts the data bytes written so far, also when the send fails. A transaction the transport
    // cancelled (cancelTransaction) fails the write under way, or the next one, with
    // CancellationError, the exchange over.
    using DataSource = std::function<qint64(char* into, qint64 count)>;
    quint32 startObjectSend(MTPOperation operation, const QList<quint32>& parameters = {});
    void sendObjectData(MTPOperation operation, quint32 transactionID, quint64 size, const QString& name,
                        const DataSource& source, const ProgressCallback& progress,
                        const std::stop_token& token, quint64& sent);

    // Reads and validates the response that ends a streamed exchange.
    MTPContainer finish(MTPOperation operation, quint32 transactionID);

    // Bytes already received and not yet consumed.
    qsizetype bufferedBytes() const;
    // A command was sent and its exchange is not over: ending the transaction now closes the
    // channel.
    bool exchangeOpen() const { return exchangeOpen_; }

    // The byte count of a GetObject data phase: the object size is trusted only when asked.
    static quint64 objectPayloadLength(quint32 containerLength, quint64 objectSize, bool trustObjectSize);

    // Exactly count bytes, buffered input first; three empty reads in a row fail. A transaction
    // the transport cancelled fails with CancellationError, the exchange over.
    QByteArray readExact(qint64 count);
    // One whole container of at most 32 (response) or 64 MiB (data) bytes.
    MTPContainer readContainer();

private:
    friend class MTPTransactionChannel;
    explicit Transaction(MTPTransactionChannel& channel);

    quint32 transactionID(std::optional<quint32> given);
    void writeCommand(MTPOperation operation, quint32 transactionID, const QList<quint32>& parameters);
    // Whole data containers end with a zero-length packet when they fill whole packets.
    void writeData(const QByteArray& bytes, MTPTimeout timeout);
    void write(const QByteArray& bytes, MTPTimeout timeout);
    void endDataPhase(quint64 totalLength);
    // The source of a send ended early, the device inside its data phase: ends the exchange, in
    // step where the transport can cancel, and throws ObjectSourceEndedEarly.
    [[noreturn]] void abandonShortSend(MTPOperation operation, quint32 transactionID);
    // From a handler of a failed transfer: a transaction the transport cancelled fails with
    // CancellationError, the exchange over and the channel in step; any other failure closes the
    // channel and goes on as it is.
    [[noreturn]] void takeTransferFailure();
    // Validates a response, closing the channel when it belongs to another transaction or is not
    // a response at all.
    void acceptResponse(const MTPContainer& container, MTPOperation operation, quint32 transactionID);

    MTPTransactionChannel* channel_;
    // A command was sent and its response has not been read yet.
    bool exchangeOpen_ = false;
};

} // namespace kestrune
