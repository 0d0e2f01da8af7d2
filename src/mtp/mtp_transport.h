#pragma once

#include <QByteArray>
#include <chrono>

namespace kestrune {

// Time-outs of transport calls, in seconds (std::chrono::seconds{60} converts implicitly).
using MTPTimeout = std::chrono::duration<double>;

// The byte pipe under the MTP device session: it knows nothing of containers or transactions.
// One instance serves one connection; it is shared by reference (std::shared_ptr), never copied.
//
// The transfer calls block the calling (worker) thread until the transfer completes, fails or runs
// out of its time-out; a transport never retries by itself. The session never calls two transfers
// at once, but close() may come from any thread at any time, also during a transfer. Every
// failure is an MTPProtocolError; a transfer that begins after close() fails with disconnected and
// moves no bytes.
class MTPTransport {
public:
    virtual ~MTPTransport() = default;
    MTPTransport(const MTPTransport&) = delete;
    MTPTransport& operator=(const MTPTransport&) = delete;

    // The largest packet of the outgoing pipe; positive and constant for the transport's life.
    virtual qint64 maximumPacketSize() const = 0;

    // Sends the whole buffer as one transfer; a transfer the device accepts only in part fails.
    virtual void write(const QByteArray& data, MTPTimeout timeout) = 0;

    // Sends one transfer without data, ending a data phase whose length is a multiple of
    // maximumPacketSize().
    virtual void writeZeroLengthPacket(MTPTimeout timeout) = 0;

    // Receives one transfer of at most maximumLength (> 0) bytes and returns exactly what arrived:
    // possibly part of a container, or the end of one and the start of the next. An empty result
    // is not an error: the device had nothing to deliver.
    virtual QByteArray read(qint64 maximumLength, MTPTimeout timeout) = 0;

    // Idempotent, from any thread; never fails. Only the first call has an effect.
    virtual void close() = 0;

    // close() for a caller that must never wait (the main thread): where a later close() waits for
    // the transport's own work after the first (the USB transport's recovery), this one returns.
    virtual void abort() { close(); }

    // Ends the transaction at the device without ending the session, from any thread, also while
    // a transfer of it waits: that transfer, or the next one of the transaction, fails with
    // MTPProtocolError cancelled once the device has left the transaction and is idle again, and
    // the session goes on with its next transaction (where the device gave no sign of having left
    // an upload's data, the transport sees to it in that next exchange). A request for a
    // transaction that is over by then is ignored. A device that cannot be brought back fails the
    // transfer as a broken link does, the transport closed. False, and nothing done, when the
    // transport has no way to do this: the caller then reads the rest of the exchange away.
    virtual bool cancelTransaction(quint32 transactionID) {
        (void)transactionID;
        return false;
    }

    // A count that moves whenever the device answers on the link (a transfer it completed, a
    // request it answered), from any thread: a stop the device is still working through shows here,
    // one nobody answers does not. 0 for ever where the transport does not count.
    virtual quint64 activity() const { return 0; }

protected:
    MTPTransport() = default;
};

} // namespace kestrune
