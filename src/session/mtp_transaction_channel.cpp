/*
 * Runs MTP transactions one at a time over a shared transport. begin() hands out the lock as a
 * Transaction, whose holder writes a command, moves an optional data phase and reads the response
 * before the lock passes on. Read-ahead bytes live in the channel and outlast a single
 * transaction, so each Transaction tracks whether its exchange is still open and closes the
 * channel if it is released midway. Streamed downloads go startObjectRead, readObjectData, finish;
 * uploads go startObjectSend, sendObjectData, finish. Transport failures pass through
 * takeTransferFailure, which separates a cancel that left the stream in step from a failure that
 * must close the channel.
 */
#include "session/mtp_transaction_channel.h"

#include "base/errors.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"

#include <algorithm>
#include <utility>

namespace kestrune {

namespace {

// Counts consecutive empty reads within one readExact call; a read that brings bytes starts the
// count again.
constexpr int maximumEmptyReads = 3;

// The default clock when the options bring none. A steady clock keeps progress intervals right
// when the wall clock is adjusted.
double steadyUptime() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Decides which commands make writeCommand raise the contents generation and notify keptListings_.
// An operation missing here leaves both untouched, so a new operation that alters the device has
// to be added.
bool changesDeviceContents(quint16 code) {
    switch (code) {
    case rawValue(MTPOperation::deleteObject):
    case rawValue(MTPOperation::sendObjectInfo):
    case rawValue(MTPOperation::sendObject):
    case rawValue(MTPOperation::setObjectPropValue):
        return true;
    default:
        return false;
    }
}

// A container of another transaction, or something other than the expected kind: the byte stream
// is out of step with the device, and every later transaction would read leftovers.
bool isFramingError(const MTPProtocolError& error) {
    return error.errorCase() == MTPProtocolError::Case::malformedData ||
           error.errorCase() == MTPProtocolError::Case::unexpectedContainer;
}

// Reports the first chunk, the last one, and the others at most every progressInterval.
class ProgressThrottle {
public:
    ProgressThrottle(const MTPTransactionChannel& channel,
                     const MTPTransactionChannel::ProgressCallback& progress, MTPTransferProgress report)
        : channel_(channel)
        , progress_(progress)
        , report_(std::move(report)) {}

    // The comparison with the total lets the final count through even if the interval has not
    // passed, so a transfer that completes reports its full size.
    void completed(quint64 bytes) {
        report_.completed = bytes;
        const double now = channel_.uptime();
        if (first_ || bytes == report_.total ||
            now - lastReport_ >= MTPTransactionChannel::progressInterval) {
            first_ = false;
            lastReport_ = now;
            if (progress_)
                progress_(report_);
        }
    }

private:
    // Both references are borrowed: the channel and the callback must outlive the throttle, which
    // holds here because it is a local of the transfer method.
    const MTPTransactionChannel& channel_;
    const MTPTransactionChannel::ProgressCallback& progress_;
    MTPTransferProgress report_;
    bool first_ = true;
    double lastReport_ = 0;
};

} // namespace

QString ObjectSourceEndedEarly::englishDescription() const {
    return QStringLiteral("the file ended before its declared size");
}

QString ObjectSourceEndedEarly::errorDescription() const {
    return localized("the file ended before its declared size");
}

// The lower bound on the chunk size leaves room for at least one payload byte beside the header in
// the first upload chunk. With a 12-byte header the smallest chunk is 13, so chunkSize - header in
// sendObjectData cannot reach zero or go negative.
MTPTransactionChannel::MTPTransactionChannel(std::shared_ptr<MTPTransport> transport, Options options)
    : transport_(std::move(transport))
    , chunkSize_(std::max<qint64>(options.chunkSize, MTPContainer::headerLength + 1))
    , uptime_(options.uptime ? std::move(options.uptime) : std::function<double()>(steadyUptime))
    , logObserver_(std::move(options.logObserver)) {}

// --- The lock ---

MTPTransactionChannel::Transaction MTPTransactionChannel::begin(const std::stop_token& token) {
    // The wait itself does not watch the token: a stop requested while queued takes effect when
    // the ticket comes up. The Transaction is built before the check so that its destructor
    // releases the lock when the check throws; otherwise the queue would stall.
    acquire();
    Transaction transaction(*this);
    if (token.stop_requested())
        throw CancellationError{}; // the transaction passes the lock on
    return transaction;
}

// A ticket lock, which serves callers in the order they arrive. If both counters are 5, the first
// caller takes ticket 5 and goes straight on, and the next takes 6 and waits until release() moves
// servingTicket_ to 6. It is not recursive: a thread that holds a Transaction and calls begin()
// again waits for itself.
void MTPTransactionChannel::acquire() {
    std::unique_lock lock(lockMutex_);
    const quint64 ticket = nextTicket_++;
    lockCondition_.wait(lock, [&] { return servingTicket_ == ticket; });
}

void MTPTransactionChannel::release() {
    {
        std::lock_guard lock(lockMutex_);
        ++servingTicket_;
    }
    // All waiters share one condition but just one holds the ticket now served. Waking a single
    // thread could pick the wrong one, which would go back to sleep and leave the queue stuck.
    lockCondition_.notify_all();
}

bool MTPTransactionChannel::transactionLocked() const {
    std::lock_guard lock(lockMutex_);
    // The counters are equal exactly when each ticket handed out has also been released.
    return nextTicket_ != servingTicket_;
}

qsizetype MTPTransactionChannel::transactionWaiterCount() const {
    std::lock_guard lock(lockMutex_);
    // The holder is not counted as a waiter: with nextTicket_ 8 and servingTicket_ 5, ticket 5
    // holds the lock and 6 and 7 wait, giving 2. The idle case is split off because the unsigned
    // subtraction would wrap below zero.
    return nextTicket_ == servingTicket_ ? 0 : qsizetype(nextTicket_ - servingTicket_ - 1);
}

// --- State ---

MTPContainer MTPTransactionChannel::request(MTPOperation operation, const QList<quint32>& parameters,
                                            const std::stop_token& token) {
    // The temporary Transaction lives until the end of this statement, so the lock is held until
    // the response has been read and checked, then released whether the call returns or throws.
    return begin(token).request(operation, parameters);
}

QByteArray MTPTransactionChannel::requestData(MTPOperation operation, const QList<quint32>& parameters,
                                              const std::stop_token& token) {
    return begin(token).requestData(operation, parameters);
}

// Queues like any other transaction, so it lets running and earlier queued ones end first. The
// channel is marked closed while the lock is still held, so the next holder finds it closed.
void MTPTransactionChannel::close() noexcept {
    try {
        Transaction transaction = begin();
        if (isOpen()) {
            try {
                transaction.request(MTPOperation::closeSession, {});
            } catch (...) {
                // The device may already be gone; the session ends either way.
            }
        }
        markClosed();
    } catch (...) {
        markClosed();
    }
}

// Takes no ticket, so it can reach the transport while another thread is inside a transaction;
// waiting for the lock would mean waiting for the very transfer to be aborted.
void MTPTransactionChannel::abort() noexcept {
    transport_->abort();
}

// Also bypasses the lock. A false result tells abandonShortSend that the transport did not take
// the cancel, and it then closes the channel instead.
bool MTPTransactionChannel::cancelTransaction(quint32 transactionID) {
    return transport_->cancelTransaction(transactionID);
}

// stateMutex_ is separate from the ticket lock, so the state can be read without waiting for a
// running transaction.
bool MTPTransactionChannel::isOpen() const {
    std::lock_guard lock(stateMutex_);
    return isOpen_;
}

void MTPTransactionChannel::markOpen() {
    std::lock_guard lock(stateMutex_);
    isOpen_ = true;
}

void MTPTransactionChannel::markClosed() noexcept {
    {
        // The flag is cleared under its own scope and the mutex dropped before the transport
        // closes, so readers of the state are not held up by the close.
        std::lock_guard lock(stateMutex_);
        isOpen_ = false;
    }
    transport_->close();
}

// Two equal readings mean that no content-changing command was started between them. A higher one
// does not prove a change, since commands count before they are sent.
quint64 MTPTransactionChannel::contentsGeneration() const {
    std::lock_guard lock(stateMutex_);
    return contentsGeneration_;
}

void MTPTransactionChannel::markContentsChanged() {
    std::lock_guard lock(stateMutex_);
    ++contentsGeneration_;
}

quint32 MTPTransactionChannel::nextTransactionID() const {
    std::lock_guard lock(stateMutex_);
    return nextTransactionID_;
}

void MTPTransactionChannel::setNextTransactionID(quint32 value) {
    std::lock_guard lock(stateMutex_);
    nextTransactionID_ = value;
}

// Reading and advancing happen under one lock, so two callers cannot draw the same value from the
// counter.
quint32 MTPTransactionChannel::takeTransactionID() {
    std::lock_guard lock(stateMutex_);
    const quint32 identifier = nextTransactionID_;
    nextTransactionID_ = identifier == 0xFFFFFFFF ? 1 : identifier + 1;
    return identifier;
}

void MTPTransactionChannel::logInfo(const QString& message) const {
    KestruneLog::info(message);
    if (logObserver_)
        logObserver_(KestruneLog::Level::info, message);
}

void MTPTransactionChannel::logWarn(const QString& message) const {
    KestruneLog::warn(message);
    if (logObserver_)
        logObserver_(KestruneLog::Level::warn, message);
}

void MTPTransactionChannel::logError(const std::exception& error, const QString& context) const {
    KestruneLog::error(error, context);
    if (logObserver_)
        logObserver_(KestruneLog::Level::error,
                     context + QStringLiteral(" description=") + describeError(error));
}

// --- Rules ---

bool MTPTransactionChannel::shouldCloseSession(const std::exception_ptr& error) {
    // Rethrowing is how the stored exception is sorted by type. The answer covers the error alone:
    // a Transaction released with its exchange open closes the channel regardless.
    try {
        std::rethrow_exception(error);
    } catch (const ObjectSourceEndedEarly&) {
        // abandonShortSend has already settled the stream or closed the channel before this error
        // gets out.
        return false;
    } catch (const MTPProtocolError& failure) {
        // A response error is a complete answer from the device, and unsupported is a refusal
        // rather than a sign of a broken stream. Other protocol errors, such as malformed data or
        // a transport failure, call for closing.
        return failure.errorCase() != MTPProtocolError::Case::response &&
               failure.errorCase() != MTPProtocolError::Case::unsupported;
    } catch (...) {
        return true;
    }
}

quint32 MTPTransactionChannel::metadataPayloadLength(quint32 length, quint16 type) {
    // The length counts the header too, so with a 12-byte header a length of 40 leaves 28 payload
    // bytes and a length of 12 leaves none. The limits are checked before the payload is read,
    // which keeps a wrong length from making the host buffer a huge container. An unknown length
    // is refused because a buffered read needs an exact count.
    const bool accepted = length >= MTPContainer::headerLength && length != MTPContainer::unknownLength &&
                          ((type == MTPContainerType::response && length <= maximumResponseLength) ||
                           (type == MTPContainerType::data && length <= maximumMetadataLength));
    if (!accepted)
        throw MTPProtocolError::malformedData(
            QStringLiteral(QT_TRID_NOOP("Invalid or oversized MTP metadata container.")));
    return length - MTPContainer::headerLength;
}

void MTPTransactionChannel::validateResponse(const MTPContainer& container, MTPOperation operation,
                                             quint32 transactionID) {
    // Type and transaction are checked before the code, so a device error is reported only for the
    // transaction that asked. acceptResponse relies on this split: the first two failures close
    // the channel, the last does not.
    if (container.type != MTPContainerType::response)
        throw MTPProtocolError::unexpectedContainer(MTPContainerType::response, container.type);
    if (container.transactionID != transactionID)
        throw MTPProtocolError::malformedData(
            QStringLiteral(QT_TRID_NOOP("the response belongs to another transaction")));
    if (container.code != rawValue(MTPResponse::ok))
        throw MTPProtocolError::response(container.code, rawValue(operation));
}

// --- Transaction ---

MTPTransactionChannel::Transaction::Transaction(MTPTransactionChannel& channel)
    : channel_(&channel) {}

// The source is left without a channel, which turns its release() into a no-op, so the lock is
// passed on once however often the Transaction moves.
MTPTransactionChannel::Transaction::Transaction(Transaction&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr))
    , exchangeOpen_(std::exchange(other.exchangeOpen_, false)) {}

MTPTransactionChannel::Transaction::~Transaction() {
    release();
}

void MTPTransactionChannel::Transaction::release() noexcept {
    if (!channel_)
        return;
    // An open exchange means that a command went out and its response was not fully read. The
    // channel must close before the lock passes on, or the next holder could read this
    // transaction's leftovers as its own answer.
    if (exchangeOpen_)
        channel_->markClosed();
    exchangeOpen_ = false;
    std::exchange(channel_, nullptr)->release();
}

// A given identifier is used as it is and leaves the channel's counter where it was.
quint32 MTPTransactionChannel::Transaction::transactionID(std::optional<quint32> given) {
    return given ? *given : channel_->takeTransactionID();
}

MTPContainer MTPTransactionChannel::Transaction::request(MTPOperation operation,
                                                         const QList<quint32>& parameters,
                                                         std::optional<quint32> transactionID) {
    const quint32 identifier = this->transactionID(transactionID);
    writeCommand(operation, identifier, parameters);
    MTPContainer response = readContainer();
    acceptResponse(response, operation, identifier);
    return response;
}

QByteArray MTPTransactionChannel::Transaction::requestData(MTPOperation operation,
                                                           const QList<quint32>& parameters,
                                                           std::optional<quint32> transactionID) {
    const quint32 identifier = this->transactionID(transactionID);
    writeCommand(operation, identifier, parameters);
    MTPContainer first = readContainer();
    if (first.type == MTPContainerType::data) {
        if (first.code != rawValue(operation) || first.transactionID != identifier) {
            channel_->markClosed();
            throw MTPProtocolError::malformedData(
                QStringLiteral(QT_TRID_NOOP("the data container belongs to another transaction")));
        }
        // The response follows the data container and has to be read and accepted before the
        // payload is returned: a device can send data and still end with an error code.
        acceptResponse(readContainer(), operation, identifier);
        return std::move(first.payload);
    }
    if (first.type == MTPContainerType::response) {
        // For a device that refuses the operation this is the usual way out, since the error code
        // throws here.
        acceptResponse(first, operation, identifier);
        // A complete, successful response: the stream is still in step.
        throw MTPProtocolError::malformedData(
            QStringLiteral(QT_TRID_NOOP("the operation did not return a data container")));
    }
    channel_->markClosed();
    throw MTPProtocolError::unexpectedContainer(MTPContainerType::data, first.type);
}

MTPContainer MTPTransactionChannel::Transaction::requestDataOut(MTPOperation operation,
                                                                const QList<quint32>& parameters,
                                                                const QByteArray& payload) {
    const quint32 identifier = channel_->takeTransactionID();
    writeCommand(operation, identifier, parameters);
    // The data container repeats the command's code and transaction identifier. The whole payload
    // is held in memory and written at once; sendObjectData is the streamed counterpart.
    writeData(MTPContainer::data(rawValue(operation), identifier, payload), commandTimeout);
    MTPContainer response = readContainer();
    acceptResponse(response, operation, identifier);
    return response;
}

// --- Streamed reads ---

quint64 MTPTransactionChannel::Transaction::objectPayloadLength(quint32 containerLength, quint64 objectSize,
                                                                bool trustObjectSize) {
    // With no length in the container, the object size is the sole count left. If that is
    // saturated too, there is no telling where the data ends and the response begins.
    if (containerLength == MTPContainer::unknownLength) {
        if (objectSize == mtp::saturatedSize)
            throw MTPProtocolError::unsupported(
                QT_TRID_NOOP("The device did not report the exact size of a file larger than 4 GB."));
        return objectSize;
    }
    // A shorter length would wrap around in the unsigned subtraction below.
    if (containerLength < MTPContainer::headerLength)
        throw MTPProtocolError::malformedData(QStringLiteral(QT_TRID_NOOP("invalid GetObject length")));
    // A zero or saturated object size says nothing exact, so even a trusted one gives way to the
    // container: a length of 1012 with a 12-byte header yields 1000.
    if (trustObjectSize && objectSize != 0 && objectSize != mtp::saturatedSize)
        return objectSize;
    return containerLength - MTPContainer::headerLength;
}

MTPTransactionChannel::Transaction::ObjectRead
MTPTransactionChannel::Transaction::startObjectRead(MTPOperation operation, const QList<quint32>& parameters,
                                                    quint64 objectSize, bool trustObjectSize,
                                                    const std::function<void()>& commandSent) {
    const quint32 identifier = channel_->takeTransactionID();
    writeCommand(operation, identifier, parameters);
    // Runs once the command is written and before the first read, while the exchange is open.
    if (commandSent)
        commandSent();
    // Takes the header alone. Payload bytes that came in the same transfer stay in pendingInput_
    // for readObjectData.
    const QByteArray header = readExact(MTPContainer::headerLength);
    const auto [length, type, code, containerTransaction] = MTPContainerHeader::read(header);

    if (type == MTPContainerType::response) {
        QByteArray bytes = header;
        // A response whose length is refused leaves unread bytes behind: the exchange stays open
        // and the channel closes with the transaction.
        const quint32 parameterLength = metadataPayloadLength(length, type);
        if (parameterLength > 0)
            bytes.append(readExact(parameterLength));
        const MTPContainer response = MTPContainer::decode(bytes);
        // The whole response has been taken off the stream, so a plain device error must not close
        // the channel on release.
        exchangeOpen_ = false;
        acceptResponse(response, operation, identifier);
        throw MTPProtocolError::malformedData(QStringLiteral(QT_TRID_NOOP("GetObject did not return data")));
    }
    if (type != MTPContainerType::data || code != rawValue(operation) || containerTransaction != identifier) {
        channel_->markClosed();
        throw MTPProtocolError::unexpectedContainer(MTPContainerType::data, type);
    }
    // A refused length leaves the data phase on its way: the exchange stays open.
    return {identifier, length, objectPayloadLength(length, objectSize, trustObjectSize)};
}

void MTPTransactionChannel::Transaction::readObjectData(const ObjectRead& read, const QString& name,
                                                        const DataSink& sink,
                                                        const ProgressCallback& progress,
                                                        const std::stop_token& token,
                                                        const std::function<void()>& beforeNextRead) {
    // An empty object calls neither the sink nor the progress callback; its response is still
    // waiting to be read.
    if (read.payloadLength == 0)
        return;
    ProgressThrottle throttle(*channel_, progress,
                              {name, 0, read.payloadLength, MTPTransferProgress::Direction::download,
                               MTPTransferProgress::Phase::transferring});
    quint64 received = 0;
    checkCancellation(token);
    for (;;) {
        // A payload of 2500 with chunks of 1000 is read as 1000, 1000 and 500. Reading no further
        // than the payload keeps the response out of the sink, and since readExact returns the
        // exact count, the equality test below cannot be overshot.
        const quint64 wanted =
            std::min<quint64>(quint64(channel_->chunkSize_), read.payloadLength - received);
        const QByteArray chunk = readExact(qint64(wanted));
        // If the sink throws, the rest of the data is still on its way, so the exchange stays open
        // and the channel closes on release.
        sink(chunk);
        received += quint64(chunk.size());
        throttle.completed(received);
        // Returning ahead of the check means that a stop arriving with the last chunk does not
        // discard a complete download. beforeNextRead likewise runs just between chunks.
        if (received == read.payloadLength)
            return;
        checkCancellation(token);
        if (beforeNextRead)
            beforeNextRead();
    }
}

// --- Streamed sends ---

quint32 MTPTransactionChannel::Transaction::startObjectSend(MTPOperation operation,
                                                            const QList<quint32>& parameters) {
    // The identifier must go on to sendObjectData and finish, since the data container and the
    // response have to carry the same one.
    const quint32 identifier = channel_->takeTransactionID();
    writeCommand(operation, identifier, parameters);
    return identifier;
}

void MTPTransactionChannel::Transaction::sendObjectData(MTPOperation operation, quint32 transactionID,
                                                        quint64 size, const QString& name,
                                                        const DataSource& source,
                                                        const ProgressCallback& progress,
                                                        const std::stop_token& token, quint64& sent) {
    const qint64 chunkSize = channel_->chunkSize_;
    const qint64 header = MTPContainer::headerLength;
    ProgressThrottle throttle(
        *channel_, progress,
        {name, 0, size, MTPTransferProgress::Direction::upload, MTPTransferProgress::Phase::transferring});
    // Every chunk but the last stays a whole multiple of the chunk size, so of the packet size.
    const qint64 firstCount = qint64(std::min<quint64>(quint64(chunkSize - header), size));
    // Header and first payload bytes share one write. With chunks of 1000, a 12-byte header and a
    // size of 2500, the writes carry 988, 1000 and 512 payload bytes, the first filled up to 1000
    // by the header. A size of zero sends the header alone and skips the loop.
    QByteArray buffer = MTPContainer::dataHeader(rawValue(operation), transactionID, size);
    buffer.resize(header + firstCount);
    const qint64 firstGot = source(buffer.data() + header, firstCount);
    // Checked before the count, so when the source is both short and cancelled, the cancellation
    // is what the caller sees.
    checkCancellation(token);
    // Not even the header goes: it would declare bytes the source no longer has.
    if (firstGot < firstCount)
        abandonShortSend(operation, transactionID);
    write(buffer, sendObjectDataTimeout);
    // Updated after each successful write, so the caller knows how many payload bytes were handed
    // over even when a later step throws.
    sent = quint64(firstCount);
    throttle.completed(sent);

    while (sent < size) {
        checkCancellation(token);
        const qint64 wanted = qint64(std::min<quint64>(quint64(chunkSize), size - sent));
        buffer.resize(wanted);
        // A short chunk is never written: on USB it would end the data phase where the device
        // still counts on the rest.
        if (source(buffer.data(), wanted) < wanted)
            abandonShortSend(operation, transactionID);
        write(buffer, sendObjectDataTimeout);
        sent += quint64(wanted);
        throttle.completed(sent);
    }
    // On the true 64-bit length: the header's length field saturates above 4 GiB.
    endDataPhase(size + quint64(header));
}

void MTPTransactionChannel::Transaction::abandonShortSend(MTPOperation operation, quint32 transactionID) {
    // Neither filling the rest (a large file's worth of made-up bytes) nor ending the data phase
    // short is taken by every responder; the cancel the user's stop uses is.
    if (!channel_->cancelTransaction(transactionID)) {
        channel_->markClosed();
        throw ObjectSourceEndedEarly{};
    }
    // Every path from here ends in an exception. The callers depend on that, as they would
    // otherwise go on to write a partly filled buffer.
    try {
        // Any transfer of the cancelled transaction hears of the cancel, this one before it moves
        // a byte.
        try {
            channel_->transport_->writeZeroLengthPacket(commandTimeout);
        } catch (...) {
            // Rethrows in each case, so finish() is reached only when the packet went through.
            takeTransferFailure();
        }
        // The cancel came too late for the transport: the packet ended the data phase short, and
        // the device answers the transaction.
        finish(operation, transactionID);
    } catch (const std::exception&) {
        // A cancel or the device's answer ends the exchange in step; anything else has closed
        // the channel.
    }
    throw ObjectSourceEndedEarly{};
}

// The closing step of a streamed transfer. Call it after the whole payload has moved, because the
// next bytes are taken to be a response header.
MTPContainer MTPTransactionChannel::Transaction::finish(MTPOperation operation, quint32 transactionID) {
    MTPContainer response = readContainer();
    acceptResponse(response, operation, transactionID);
    return response;
}

// Bytes read ahead from the transport and not yet consumed.
qsizetype MTPTransactionChannel::Transaction::bufferedBytes() const {
    return channel_->pendingInput_.size() - channel_->pendingOffset_;
}

// --- Primitives ---

void MTPTransactionChannel::Transaction::writeCommand(MTPOperation operation, quint32 transactionID,
                                                      const QList<quint32>& parameters) {
    // Counted before anything is written, whatever the device then makes of the command.
    if (changesDeviceContents(rawValue(operation))) {
        channel_->markContentsChanged();
        channel_->keptListings_.noteCommand(rawValue(operation), parameters);
    }
    // Set before the write because a failed write may have sent part of the command, and because
    // takeTransferFailure accepts a cancel as harmless only while an exchange is open.
    exchangeOpen_ = true;
    write(MTPContainer::command(rawValue(operation), transactionID, parameters), commandTimeout);
}

void MTPTransactionChannel::Transaction::writeData(const QByteArray& bytes, MTPTimeout timeout) {
    write(bytes, timeout);
    endDataPhase(quint64(bytes.size()));
}

// With 512-byte packets, a length of 1024 fills two packets exactly and needs the empty one, while
// 1000 ends in a 488-byte packet that marks the end by itself.
void MTPTransactionChannel::Transaction::endDataPhase(quint64 totalLength) {
    // A data phase that fills whole packets would otherwise look unfinished to the device.
    if (totalLength % quint64(channel_->transport_->maximumPacketSize()) != 0)
        return;
    try {
        channel_->transport_->writeZeroLengthPacket(commandTimeout);
    } catch (...) {
        takeTransferFailure();
    }
}

void MTPTransactionChannel::Transaction::write(const QByteArray& bytes, MTPTimeout timeout) {
    try {
        channel_->transport_->write(bytes, timeout);
    } catch (...) {
        takeTransferFailure();
    }
}

// Must be called from inside a catch block: the bare throw picks up the exception being handled,
// and without one the program terminates. It does not return normally, so code after a call site's
// catch runs only on success.
void MTPTransactionChannel::Transaction::takeTransferFailure() {
    try {
        throw;
    } catch (const MTPProtocolError& error) {
        // A cancel with no exchange open matches nothing this transaction started, so it closes
        // the channel like any other failure.
        if (error.errorCase() != MTPProtocolError::Case::cancelled || !exchangeOpen_) {
            channel_->markClosed();
            throw;
        }
        // The device left the transaction on the host's cancel and is idle again: what is buffered
        // of it goes, and the next transaction starts in step.
        channel_->pendingInput_.clear();
        channel_->pendingOffset_ = 0;
        exchangeOpen_ = false;
        // The type that begin() throws for a stopped token, so callers handle both kinds of stop
        // alike.
        throw CancellationError{};
    } catch (...) {
        channel_->markClosed();
        throw;
    }
}

// Transfers are requested in chunkSize_ units and may bring more than was asked; the surplus waits
// behind pendingOffset_. If 12 bytes are wanted and 512 arrive, the offset moves to 12 and 500
// bytes serve the next call.
QByteArray MTPTransactionChannel::Transaction::readExact(qint64 count) {
    if (count < 0)
        throw MTPProtocolError::malformedData(QStringLiteral(QT_TRID_NOOP("negative length")));
    MTPTransactionChannel& channel = *channel_;
    QByteArray& pending = channel.pendingInput_;
    qsizetype& offset = channel.pendingOffset_;
    int emptyReads = 0;
    while (pending.size() - offset < count) {
        QByteArray received;
        try {
            received = channel.transport_->read(channel.chunkSize_, commandTimeout);
        } catch (...) {
            takeTransferFailure();
        }
        if (received.isEmpty()) {
            if (++emptyReads >= maximumEmptyReads) {
                channel.markClosed();
                throw MTPProtocolError::transport(
                    QStringLiteral(QT_TRID_NOOP("the device returned an empty packet three times")));
            }
            continue;
        }
        emptyReads = 0;
        if (offset == pending.size()) {
            // Nothing buffered: take the transfer as it is, without a copy.
            pending = std::move(received);
            offset = 0;
        } else {
            // Consumed bytes are dropped before appending, so the buffer does not grow with the
            // length of the stream.
            if (offset > 0) {
                pending.remove(0, offset);
                offset = 0;
            }
            pending.append(received);
        }
    }
    QByteArray result;
    // When the buffer is exactly what was asked for, it is handed over without a copy, the usual
    // gain for full chunks of a large object.
    if (offset == 0 && pending.size() == count) {
        result = std::move(pending);
        pending = QByteArray();
    } else {
        result = pending.mid(offset, count);
        offset += count;
        // Resetting an emptied buffer lets the next transfer be taken over whole instead of
        // appended.
        if (offset == pending.size()) {
            pending.clear();
            offset = 0;
        }
    }
    return result;
}

// Buffers a whole container in two reads, since the header's length decides how much follows.
// After a data container the exchange stays open, because the response is still to come.
MTPContainer MTPTransactionChannel::Transaction::readContainer() {
    try {
        QByteArray bytes = readExact(MTPContainer::headerLength);
        const MTPContainerHeader header = MTPContainerHeader::read(bytes);
        const quint32 payloadLength = metadataPayloadLength(header.length, header.type);
        if (payloadLength > 0)
            bytes.append(readExact(payloadLength));
        MTPContainer container = MTPContainer::decode(bytes);
        // A whole response ends the exchange: the stream is in step again.
        if (container.type == MTPContainerType::response)
            exchangeOpen_ = false;
        return container;
    } catch (const CancellationError&) {
        // A cancelled transaction is over and the stream in step (see readExact).
        if (exchangeOpen_)
            channel_->markClosed();
        throw;
    } catch (...) {
        // A failure partway leaves the position in the stream unknown, so even a refused length
        // closes the channel.
        channel_->markClosed();
        throw;
    }
}

void MTPTransactionChannel::Transaction::acceptResponse(const MTPContainer& container, MTPOperation operation,
                                                        quint32 transactionID) {
    try {
        validateResponse(container, operation, transactionID);
    } catch (const MTPProtocolError& error) {
        // An error code in a well-formed response leaves the channel open for the next
        // transaction.
        if (isFramingError(error))
            channel_->markClosed();
        throw;
    }
}

} // namespace kestrune
