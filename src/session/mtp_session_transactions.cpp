/*
 * Carries out MTP transactions over the transport: a command, an optional data phase and a
 * response, all under a lock that serves callers in order of arrival. A request takes its turn
 * through TransactionGuard, draws a transaction ID, writes through writeUSB and reads containers
 * that readExact cuts out of a shared input buffer. The Unlocked methods and the reading
 * primitives take no lock and expect the caller to hold the transaction. A transport failure or a
 * container out of place closes the session, while an error code from the device leaves it open.
 */
#include "base/errors.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"

#include <QtEndian>

namespace kestrune {

namespace {

// Applies to empty reads in a row; readExact starts counting again after a read that brings bytes.
constexpr int maximumEmptyReads = 3;

// Sending one of these commands drops the search indexes, so a new operation that alters objects
// has to be listed here or the indexes outlive the change.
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

} // namespace

// --- The transaction lock ---

MTPDeviceSession::TransactionGuard::TransactionGuard(MTPDeviceSession& session)
    : session_(&session) {
    session.acquireTransaction();
}

MTPDeviceSession::TransactionGuard::TransactionGuard(MTPDeviceSession& session, const std::stop_token& token)
    : session_(&session) {
    session.acquireTransaction();
    // The token is looked at only once the turn has come, so a cancelled waiter still queues. As
    // the constructor throws, the destructor will not run and the turn has to be given back by
    // hand.
    if (token.stop_requested()) {
        session.releaseTransaction();
        throw CancellationError{};
    }
}

MTPDeviceSession::TransactionGuard::~TransactionGuard() {
    release();
}

void MTPDeviceSession::TransactionGuard::release() {
    // Clearing the pointer makes a second call do nothing, as when the destructor follows an early
    // release; otherwise servingTicket_ would skip a waiter.
    if (session_) {
        session_->releaseTransaction();
        session_ = nullptr;
    }
}

void MTPDeviceSession::acquireTransaction() {
    std::unique_lock lock(lockMutex_);
    // Tickets are drawn under the mutex, which fixes the order of service. The lock is not
    // recursive: a thread that holds the transaction and asks again waits for itself forever.
    const quint64 ticket = nextTicket_++;
    lockCondition_.wait(lock, [&] { return servingTicket_ == ticket; });
}

void MTPDeviceSession::releaseTransaction() {
    {
        std::lock_guard lock(lockMutex_);
        ++servingTicket_;
    }
    // Only one waiter has the ticket now being served, so all are woken and the others sleep
    // again; waking a single one could pick the wrong thread.
    lockCondition_.notify_all();
}

bool MTPDeviceSession::transactionLocked() const {
    std::lock_guard lock(lockMutex_);
    return nextTicket_ != servingTicket_;
}

qsizetype MTPDeviceSession::transactionWaiterCount() const {
    std::lock_guard lock(lockMutex_);
    // With nextTicket_ at 5 and servingTicket_ at 2, ticket 2 holds the lock while 3 and 4 wait: 5
    // - 2 - 1 = 2.
    return nextTicket_ == servingTicket_ ? 0 : qsizetype(nextTicket_ - servingTicket_ - 1);
}

quint32 MTPDeviceSession::takeTransactionID(std::optional<quint32> given) {
    // An identifier supplied by the caller leaves the counter where it is.
    if (given)
        return *given;
    std::lock_guard lock(stateMutex_);
    const quint32 identifier = nextTransactionID_;
    // Wraps from 0xFFFFFFFF to 1, so 0 is not handed out after the wrap.
    nextTransactionID_ = identifier == 0xFFFFFFFF ? 1 : identifier + 1;
    return identifier;
}

// --- Exchanges ---

MTPContainer MTPDeviceSession::requestResponse(MTPOperation operation, const QList<quint32>& parameters,
                                               std::optional<quint32> transactionID,
                                               const std::stop_token& token) {
    TransactionGuard guard(*this, token);
    const quint32 identifier = takeTransactionID(transactionID);
    writeUSB(MTPContainer::command(rawValue(operation), identifier, parameters), commandTimeout);
    MTPContainer response = readContainer();
    acceptResponse(response, operation, identifier);
    return response;
}

QByteArray MTPDeviceSession::requestData(MTPOperation operation, const QList<quint32>& parameters,
                                         const std::stop_token& token) {
    TransactionGuard guard(*this, token);
    return requestDataUnlocked(operation, parameters);
}

QByteArray MTPDeviceSession::requestDataUnlocked(MTPOperation operation, const QList<quint32>& parameters,
                                                 std::optional<quint32> transactionID) {
    const quint32 identifier = takeTransactionID(transactionID);
    writeUSB(MTPContainer::command(rawValue(operation), identifier, parameters), commandTimeout);
    MTPContainer first = readContainer();
    if (first.type == MTPContainerType::data) {
        if (first.code != rawValue(operation) || first.transactionID != identifier) {
            markClosed();
            throw MTPProtocolError::malformedData(
                QStringLiteral(QT_TRID_NOOP("the data container belongs to another transaction")));
        }
        // The payload is returned only after a good response; data followed by an error code is
        // dropped.
        acceptResponse(readContainer(), operation, identifier);
        return std::move(first.payload);
    }
    if (first.type == MTPContainerType::response) {
        // An error code from the device throws here, so only an ok response reaches the next
        // statement.
        acceptResponse(first, operation, identifier);
        // A complete, successful response: the stream is still in step.
        throw MTPProtocolError::malformedData(
            QStringLiteral(QT_TRID_NOOP("the operation did not return a data container")));
    }
    markClosed();
    throw MTPProtocolError::unexpectedContainer(MTPContainerType::data, first.type);
}

MTPContainer MTPDeviceSession::requestDataOutUnlocked(MTPOperation operation,
                                                      const QList<quint32>& parameters,
                                                      const QByteArray& payload) {
    const quint32 identifier = takeTransactionID();
    writeUSB(MTPContainer::command(rawValue(operation), identifier, parameters), commandTimeout);
    // Both containers carry the same code and identifier, and nothing is read between the two
    // writes, so a refusal shows only after the data has gone out.
    writeUSB(MTPContainer::data(rawValue(operation), identifier, payload), commandTimeout);
    MTPContainer response = readContainer();
    acceptResponse(response, operation, identifier);
    return response;
}

// --- Primitives ---

void MTPDeviceSession::writeUSB(const QByteArray& bytes, MTPTimeout timeout) {
    if (bytes.size() >= MTPContainer::headerLength) {
        const MTPContainerHeader header = MTPContainerHeader::read(bytes);
        // Comes before the write, so the indexes go even if the write fails or the device refuses.
        // The data container has the same code but another type and does not clear them again.
        if (header.type == MTPContainerType::command && changesDeviceContents(header.code))
            clearSearchIndexes();
    }
    try {
        transport_->write(bytes, timeout);
    } catch (...) {
        markClosed();
        throw;
    }
}

QByteArray MTPDeviceSession::readExact(qint64 count) {
    if (count < 0)
        throw MTPProtocolError::malformedData(QStringLiteral(QT_TRID_NOOP("negative length")));
    int emptyReads = 0;
    // Reads ask for chunkSize_ bytes whatever count is, and the surplus waits in pendingInput_
    // from pendingOffset_ on. With 5-byte packets and a count of 12, three reads bring 15 bytes,
    // 12 are returned and 3 stay for the next call.
    while (pendingInput_.size() - pendingOffset_ < count) {
        QByteArray received;
        try {
            received = transport_->read(chunkSize_, commandTimeout);
        } catch (...) {
            markClosed();
            throw;
        }
        if (received.isEmpty()) {
            if (++emptyReads >= maximumEmptyReads) {
                markClosed();
                throw MTPProtocolError::transport(
                    QStringLiteral(QT_TRID_NOOP("the device returned an empty packet three times")));
            }
            continue;
        }
        emptyReads = 0;
        if (pendingOffset_ == pendingInput_.size()) {
            // Nothing buffered: take the transfer as it is, without a copy.
            pendingInput_ = std::move(received);
            pendingOffset_ = 0;
        } else {
            if (pendingOffset_ > 0) {
                // Drops the consumed front before appending, so the buffer does not keep growing
                // while containers straddle reads.
                pendingInput_.remove(0, pendingOffset_);
                pendingOffset_ = 0;
            }
            pendingInput_.append(received);
        }
    }
    QByteArray result;
    if (pendingOffset_ == 0 && pendingInput_.size() == count) {
        result = std::move(pendingInput_);
        // Makes the moved-from buffer definitely empty, since the next call looks at its size.
        pendingInput_ = QByteArray();
    } else {
        result = pendingInput_.mid(pendingOffset_, count);
        pendingOffset_ += count;
        if (pendingOffset_ == pendingInput_.size()) {
            pendingInput_.clear();
            pendingOffset_ = 0;
        }
    }
    return result;
}

MTPContainer MTPDeviceSession::readContainer() {
    try {
        QByteArray bytes = readExact(MTPContainer::headerLength);
        const MTPContainerHeader header = MTPContainerHeader::read(bytes);
        // The header's length is checked before any payload is awaited, so a garbled length cannot
        // make the session collect gigabytes.
        const quint32 payloadLength = metadataPayloadLength(header.length, header.type);
        if (payloadLength > 0)
            bytes.append(readExact(payloadLength));
        return MTPContainer::decode(bytes);
    } catch (...) {
        markClosed();
        throw;
    }
}

void MTPDeviceSession::acceptResponse(const MTPContainer& container, MTPOperation operation,
                                      quint32 transactionID) {
    try {
        validateResponse(container, operation, transactionID);
    } catch (const MTPProtocolError& error) {
        if (isFramingError(error))
            markClosed();
        throw;
    }
}

quint32 MTPDeviceSession::metadataPayloadLength(quint32 length, quint16 type) {
    // The lower bound also protects the unsigned subtraction below from wrapping. A response of 32
    // bytes leaves 20 to read.
    const bool accepted = length >= MTPContainer::headerLength && length != MTPContainer::unknownLength &&
                          ((type == MTPContainerType::response && length <= maximumResponseLength) ||
                           (type == MTPContainerType::data && length <= maximumMetadataLength));
    if (!accepted)
        throw MTPProtocolError::malformedData(
            QStringLiteral(QT_TRID_NOOP("Invalid or oversized MTP metadata container.")));
    return length - MTPContainer::headerLength;
}

void MTPDeviceSession::validateResponse(const MTPContainer& container, MTPOperation operation,
                                        quint32 transactionID) {
    // The order matters: a stale response is reported as a framing error, which closes the
    // session, even if it also carries an error code.
    if (container.type != MTPContainerType::response)
        throw MTPProtocolError::unexpectedContainer(MTPContainerType::response, container.type);
    if (container.transactionID != transactionID)
        throw MTPProtocolError::malformedData(
            QStringLiteral(QT_TRID_NOOP("the response belongs to another transaction")));
    if (container.code != rawValue(MTPResponse::ok))
        throw MTPProtocolError::response(container.code, rawValue(operation));
}

// Needs a non-null exception pointer. Errors other than MTPProtocolError, cancellation among them,
// count as closing.
bool MTPDeviceSession::shouldCloseSession(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& failure) {
        return failure.errorCase() != MTPProtocolError::Case::response &&
               failure.errorCase() != MTPProtocolError::Case::unsupported;
    } catch (...) {
        return true;
    }
}

} // namespace kestrune
