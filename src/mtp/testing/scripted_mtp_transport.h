#pragma once

#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_transport.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrune {

// A transport for tests: a script of expected writes and canned reads consumed in order, with
// faults on demand (short and empty reads, time-outs, failures, a read that waits for close()).
// Thread-safe; records every call. A call that does not fit the script fails with a transport
// error and is listed in mismatches().
class ScriptedMTPTransport final : public MTPTransport {
public:
    struct Call {
        enum class Kind { write, zeroLengthPacket, read };
        Kind kind = Kind::write;
        QByteArray data;          // written bytes, or the bytes a read returned
        qint64 maximumLength = 0; // reads only
        double timeoutSeconds = 0;
    };

    explicit ScriptedMTPTransport(qint64 maximumPacketSize = 512);

    // Writes and zero-length packets.
    void expectWrite(const QByteArray& bytes); // the next write must carry exactly these bytes
    void expectAnyWrite();                     // the next write, whatever it carries
    void expectZeroLengthPacket();
    void failNextWrite(const MTPProtocolError& error); // the next write or zero-length packet
    void timeOutNextWrite();

    // Reads. A canned transfer longer than the caller's maximumLength is delivered in pieces.
    void queueRead(const QByteArray& bytes);
    void queueReadInPieces(const QByteArray& bytes, qsizetype pieceSize); // short reads
    void queueEmptyRead();
    void failNextRead(const MTPProtocolError& error);
    void timeOutNextRead();
    // The read waits until close() (then fails with disconnected) or until its own time-out runs
    // out in real time (then fails like timeOutNextRead), so a test can close from another thread.
    void blockNextReadUntilClosed();
    // Waits until a read is blocked by blockNextReadUntilClosed(), however long a busy machine takes
    // (ctest's time-out ends a wait for one that never comes); true then.
    bool waitForBlockedRead() const;

    // Called after every successful write with its bytes, outside the transport's lock, so it may
    // queue the answer (for example with the command's transaction identifier).
    void setWriteHandler(std::function<void(ScriptedMTPTransport&, const QByteArray&)> handler);

    QList<Call> calls() const;
    QList<QByteArray> writes() const;
    QStringList mismatches() const;
    bool isScriptDone() const; // every step was consumed
    bool isClosed() const;
    int closeCount() const;

    // The text of the time-out faults.
    static QString timeoutText() { return QStringLiteral("the transfer timed out"); }

    qint64 maximumPacketSize() const override { return maximumPacketSize_; }
    void write(const QByteArray& data, MTPTimeout timeout) override;
    void writeZeroLengthPacket(MTPTimeout timeout) override;
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override;
    void close() override;

private:
    struct Step {
        enum class Kind { write, anyWrite, zeroLengthPacket, writeFailure, read, readFailure, blockedRead };
        Kind kind;
        QByteArray bytes;
        std::optional<MTPProtocolError> error;
    };

    void outgoing(Call::Kind kind, const QByteArray& data, MTPTimeout timeout);
    [[noreturn]] void mismatch(std::unique_lock<std::mutex>& lock, const QString& what);
    void push(Step step);

    const qint64 maximumPacketSize_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Step> steps_;
    QList<Call> calls_;
    QStringList mismatches_;
    std::function<void(ScriptedMTPTransport&, const QByteArray&)> writeHandler_;
    bool closed_ = false;
    int closeCount_ = 0;
    bool readBlocked_ = false;
};

// A response container as a device sends it, for scripted answers.
QByteArray mtpResponseContainer(quint16 code, quint32 transactionID, const QList<quint32>& parameters = {});

} // namespace kestrune
