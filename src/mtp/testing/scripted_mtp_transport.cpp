/*
 * Plays a scripted peer: tests append steps to one queue, and the transfer calls take them from
 * its front. Writes and zero-length packets share one path, which compares the call with the front
 * step, while reads hand out its bytes or raise its fault. Each transfer on an open transport is
 * recorded before it is checked, so refused calls show up in the record too. One mutex guards the
 * queue, the record and the closed flag, and one condition variable links a blocked read with the
 * threads that wait for it or close the transport.
 */
#include "mtp/testing/scripted_mtp_transport.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"

#include <algorithm>

namespace kestrune {

// The size is only reported by maximumPacketSize(); no write is split or checked against it.
ScriptedMTPTransport::ScriptedMTPTransport(qint64 maximumPacketSize)
    : maximumPacketSize_(maximumPacketSize) {}

void ScriptedMTPTransport::push(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
}

void ScriptedMTPTransport::expectWrite(const QByteArray& bytes) {
    push({Step::Kind::write, bytes, {}});
}

void ScriptedMTPTransport::expectAnyWrite() {
    push({Step::Kind::anyWrite, {}, {}});
}

void ScriptedMTPTransport::expectZeroLengthPacket() {
    push({Step::Kind::zeroLengthPacket, {}, {}});
}

void ScriptedMTPTransport::failNextWrite(const MTPProtocolError& error) {
    push({Step::Kind::writeFailure, {}, error});
}

void ScriptedMTPTransport::timeOutNextWrite() {
    failNextWrite(MTPProtocolError::transport(timeoutText()));
}

void ScriptedMTPTransport::queueRead(const QByteArray& bytes) {
    push({Step::Kind::read, bytes, {}});
}

// 20 bytes in pieces of 8 become three reads of 8, 8 and 4, the last cut short by mid(). The piece
// size must be positive, as it is the loop's step, and empty input queues no step at all, unlike
// queueEmptyRead().
void ScriptedMTPTransport::queueReadInPieces(const QByteArray& bytes, qsizetype pieceSize) {
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        queueRead(bytes.mid(at, pieceSize));
}

void ScriptedMTPTransport::queueEmptyRead() {
    queueRead(QByteArray());
}

void ScriptedMTPTransport::failNextRead(const MTPProtocolError& error) {
    push({Step::Kind::readFailure, {}, error});
}

void ScriptedMTPTransport::timeOutNextRead() {
    failNextRead(MTPProtocolError::transport(timeoutText()));
}

void ScriptedMTPTransport::blockNextReadUntilClosed() {
    push({Step::Kind::blockedRead, {}, {}});
}

bool ScriptedMTPTransport::waitForBlockedRead() const {
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, which lets the other thread enter read() and set the flag.
    changed_.wait(lock, [&] { return readBlocked_; });
    return true;
}

void ScriptedMTPTransport::setWriteHandler(
    std::function<void(ScriptedMTPTransport&, const QByteArray&)> handler) {
    std::lock_guard lock(mutex_);
    writeHandler_ = std::move(handler);
}

QList<ScriptedMTPTransport::Call> ScriptedMTPTransport::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Includes writes that failed or did not fit the script, because outgoing() records them before it
// looks at the step.
QList<QByteArray> ScriptedMTPTransport::writes() const {
    std::lock_guard lock(mutex_);
    QList<QByteArray> result;
    for (const Call& call : calls_)
        if (call.kind == Call::Kind::write)
            result.append(call.data);
    return result;
}

QStringList ScriptedMTPTransport::mismatches() const {
    std::lock_guard lock(mutex_);
    return mismatches_;
}

bool ScriptedMTPTransport::isScriptDone() const {
    std::lock_guard lock(mutex_);
    return steps_.empty();
}

bool ScriptedMTPTransport::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

int ScriptedMTPTransport::closeCount() const {
    std::lock_guard lock(mutex_);
    return closeCount_;
}

// Takes the lock its caller holds and releases it before throwing. The step stays at the front, so
// the next call meets it again.
void ScriptedMTPTransport::mismatch(std::unique_lock<std::mutex>& lock, const QString& what) {
    mismatches_.append(what);
    lock.unlock();
    throw MTPProtocolError::transport(QStringLiteral("scripted transport: ") + what);
}

void ScriptedMTPTransport::outgoing(Call::Kind kind, const QByteArray& data, MTPTimeout timeout) {
    std::function<void(ScriptedMTPTransport&, const QByteArray&)> handler;
    {
        std::unique_lock lock(mutex_);
        if (closed_)
            throw MTPProtocolError::disconnected();
        calls_.append({kind, data, 0, timeout.count()});
        const QString name = kind == Call::Kind::write ? QStringLiteral("write of %1 bytes").arg(data.size())
                                                       : QStringLiteral("zero-length packet");
        if (steps_.empty())
            mismatch(lock, QStringLiteral("unexpected %1").arg(name));
        Step step = steps_.front();
        switch (step.kind) {
        // Matches either kind of outgoing call, so the kind is not compared.
        case Step::Kind::writeFailure:
            steps_.pop_front();
            throw *step.error;
        case Step::Kind::zeroLengthPacket:
            if (kind != Call::Kind::zeroLengthPacket)
                mismatch(lock, QStringLiteral("%1 instead of a zero-length packet").arg(name));
            break;
        case Step::Kind::anyWrite:
            if (kind != Call::Kind::write)
                mismatch(lock, QStringLiteral("%1 instead of a write").arg(name));
            break;
        case Step::Kind::write:
            if (kind != Call::Kind::write || data != step.bytes)
                mismatch(lock, QStringLiteral("%1 (%2) instead of a write of %3")
                                   .arg(name, QString::fromLatin1(data.left(64).toHex(' ')),
                                        QString::fromLatin1(step.bytes.left(64).toHex(' '))));
            break;
        default:
            mismatch(lock, QStringLiteral("%1 while a read was expected").arg(name));
        }
        steps_.pop_front();
        // Copied under the lock and called after it is released: the handler may call queueRead(),
        // which locks the same non-recursive mutex.
        if (kind == Call::Kind::write)
            handler = writeHandler_;
    }
    if (handler)
        handler(*this, data);
}

void ScriptedMTPTransport::write(const QByteArray& data, MTPTimeout timeout) {
    outgoing(Call::Kind::write, data, timeout);
}

void ScriptedMTPTransport::writeZeroLengthPacket(MTPTimeout timeout) {
    outgoing(Call::Kind::zeroLengthPacket, QByteArray(), timeout);
}

QByteArray ScriptedMTPTransport::read(qint64 maximumLength, MTPTimeout timeout) {
    std::unique_lock lock(mutex_);
    if (closed_)
        throw MTPProtocolError::disconnected();
    calls_.append({Call::Kind::read, QByteArray(), maximumLength, timeout.count()});
    // The entry is appended before the outcome is known; the index lets the bytes be filled in
    // once a read succeeds.
    const qsizetype callIndex = calls_.size() - 1;
    if (maximumLength <= 0)
        mismatch(lock, QStringLiteral("read of at most %1 bytes").arg(maximumLength));
    if (steps_.empty())
        mismatch(lock, QStringLiteral("unexpected read"));
    Step& step = steps_.front();
    switch (step.kind) {
    case Step::Kind::read: {
        QByteArray bytes;
        // The rest stays at the front for the next call: 10 canned bytes read 4 at a time give 4,
        // 4 and 2, and only the last read pops the step.
        if (step.bytes.size() > maximumLength) {
            bytes = step.bytes.first(maximumLength);
            step.bytes.remove(0, maximumLength);
        } else {
            bytes = step.bytes;
            steps_.pop_front();
        }
        calls_[callIndex].data = bytes;
        return bytes;
    }
    case Step::Kind::readFailure: {
        // Copied out first, since popping the step destroys the error it holds.
        const MTPProtocolError error = *step.error;
        steps_.pop_front();
        throw error;
    }
    case Step::Kind::blockedRead: {
        steps_.pop_front();
        readBlocked_ = true;
        changed_.notify_all();
        // Capped so that a huge time-out cannot overflow the conversion.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min(timeout, MTPTimeout(std::chrono::hours(1))));
        // The mutex is released while waiting, so close() can set the flag. The predicate keeps a
        // spurious wake-up from ending the wait, and its value tells closing from the time-out.
        const bool closed = changed_.wait_for(lock, wait, [&] { return closed_; });
        readBlocked_ = false;
        if (closed)
            throw MTPProtocolError::disconnected();
        throw MTPProtocolError::transport(timeoutText());
    }
    default:
        mismatch(lock, QStringLiteral("read while a write was expected"));
    }
}

void ScriptedMTPTransport::close() {
    std::lock_guard lock(mutex_);
    ++closeCount_;
    closed_ = true;
    // Wakes a blocked read, which then fails with disconnected.
    changed_.notify_all();
}

QByteArray mtpResponseContainer(quint16 code, quint32 transactionID, const QList<quint32>& parameters) {
    return MTPContainer::response(code, transactionID, parameters);
}

} // namespace kestrune
