#include "base/kestrune_log.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/usb/usb_abandoned_transactions.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "mtp/usb/usb_status.h"
#include "mtp/usb/usb_transport_internals.h"

#include <QtEndian>
#include <algorithm>
#include <libusb.h>

// Settling the device where its state is in doubt: the transport's own question before the next
// command, commands the device does not take at once, and answers that come out of turn.
//
// The question is GetDeviceInfo under transaction 0. GetDeviceInfo is valid in and outside a
// session, and 0 is the transaction of operations outside one, which a session never uses once it
// is open: its answer is told apart from a late answer to any command of the session. A device
// still inside an object an earlier transaction left takes the question's bytes as that object's
// end and answers the old transaction instead: the question is lost, and asked again once the
// device is quiet. A device that was only slow answers both copies, and a session's first commands
// go under 0 too: so each copy asked again goes under a transaction of its own. A device answers in
// turn: the answer to one copy settles the copies before it (answered, or taken as an object's
// end), and those sent after it are read away before the caller's command goes.
namespace kestrune {

using namespace usbtransport;

namespace {

struct Header {
    quint32 length = 0;
    quint16 type = 0;
    quint16 code = 0;
    quint32 transaction = 0;
};

Header headerOf(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    return {qFromLittleEndian<quint32>(data), qFromLittleEndian<quint16>(data + 4),
            qFromLittleEndian<quint16>(data + 6), qFromLittleEndian<quint32>(data + 8)};
}

QByteArray question(quint32 transaction) {
    QByteArray bytes(containerHeaderLength, '\0');
    auto* data = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint32>(quint32(containerHeaderLength), data);
    qToLittleEndian<quint16>(commandContainer, data + 4);
    qToLittleEndian<quint16>(getDeviceInfoOperation, data + 6);
    qToLittleEndian<quint32>(transaction, data + 8);
    return bytes;
}

MTPProtocolError timedOutError() {
    return MTPProtocolError::transport(QString::fromUtf8(QT_TRID_NOOP("the transfer timed out")))
        .withPlatformStatus(LIBUSB_TRANSFER_TIMED_OUT);
}

} // namespace

bool USBMTPTransport::isStray(const QByteArray& header) const {
    const Header h = headerOf(header);
    if ((h.type != responseContainer && h.type != dataContainer) || h.length < containerHeaderLength ||
        h.length > longestStrayLength)
        return false;
    if (std::find(recentTransactions_.begin(), recentTransactions_.end(), h.transaction) ==
        recentTransactions_.end())
        return false;
    // Another transaction's; or under the current one, the dataset of another operation (the
    // question's, asked under the same transaction as the session's first commands).
    return h.transaction != transactionID_ || (h.type == dataContainer && h.code != currentOperation_);
}

void USBMTPTransport::noteStray(const QByteArray& header, const char* during) {
    const Header h = headerOf(header);
    KestruneLog::warn(LogLine("usb.late-answer")
                          .field("transaction", h.transaction)
                          .field("kind", h.type == responseContainer ? "response" : "data")
                          .field("code", mtpHexCode(h.code))
                          .field("awaiting", transactionID_.value_or(0))
                          .field("during", during));
}

USBMTPTransport::RawRead USBMTPTransport::readRaw(Deadline deadline,
                                                  std::optional<std::chrono::duration<double>> window) {
    // Whole packets: a device that sends a full packet into a shorter request overflows it.
    const qint64 packets = (environment_.smallRequestLength + packetSize_ - 1) / packetSize_;
    const qint64 length = std::min(requestLength(), std::max<qint64>(1, packets) * packetSize_);
    while (true) {
        QByteArray buffer(length, Qt::Uninitialized);
        const std::optional<Completion> completion = transfer(
            endpoints_.in, reinterpret_cast<unsigned char*>(buffer.data()), length, deadline, false, window);
        if (!completion)
            continue;
        const int status = completion->status;
        if (status == LIBUSB_TRANSFER_STALL)
            clearHalt(endpoints_.in);
        if (status != LIBUSB_TRANSFER_COMPLETED && status != LIBUSB_TRANSFER_TIMED_OUT &&
            !(status == LIBUSB_TRANSFER_STALL && completion->actualLength == 0))
            failCompletion(status);
        buffer.truncate(completion->actualLength);
        return {buffer, status == LIBUSB_TRANSFER_TIMED_OUT};
    }
}

bool USBMTPTransport::readAwayStrays(std::chrono::duration<double> window) {
    QByteArray input = readRaw(Deadline{}, window).bytes;
    while (input.size() >= containerHeaderLength && isStray(input.left(containerHeaderLength)) &&
           input.size() >= qint64(headerOf(input).length)) {
        noteStray(input.left(containerHeaderLength), "command");
        input.remove(0, headerOf(input).length);
    }
    if (input.isEmpty())
        return true;
    KestruneLog::warn(LogLine("usb.input-before-command").field("bytes", input.size()));
    return false;
}

void USBMTPTransport::writeCommand(const QByteArray& data, Deadline deadline) {
    noteSent(data);
    // A shared copy keeps the bytes alive; libusb only reads the buffer of an OUT transfer.
    const QByteArray bytes = data;
    auto* base = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
    while (true) {
        const std::optional<Completion> completion =
            transfer(endpoints_.out, base, bytes.size(), deadline, false, environment_.takeWindow, true);
        if (!completion)
            continue;
        const int moved = completion->actualLength;
        // A time-out as the last packet was taken still delivered the command.
        const bool delivered = moved == bytes.size() && (completion->status == LIBUSB_TRANSFER_COMPLETED ||
                                                         completion->status == LIBUSB_TRANSFER_TIMED_OUT);
        noteWritten(moved, delivered);
        if (delivered)
            return;
        if (completion->status == LIBUSB_TRANSFER_STALL)
            clearHalt(endpoints_.out);
        if (completion->status == LIBUSB_TRANSFER_COMPLETED)
            throw MTPProtocolError::transport(QStringLiteral(QT_TRID_NOOP("sent %1 of %2 bytes")),
                                              {QString::number(moved), QString::number(bytes.size())});
        // Not one byte taken: the device never saw the command, and sending its bytes again runs it
        // once. A device that sends and reads in turn may be holding it behind an answer nobody read.
        if (completion->status != LIBUSB_TRANSFER_TIMED_OUT || moved != 0 ||
            environment_.clock() >= deadline || !readAwayStrays(environment_.takeWindow))
            failCompletion(completion->status);
    }
}

quint32 USBMTPTransport::questionCopyTransaction(bool first) {
    if (first && !questionZeroOpen_)
        return questionTransaction;
    return takeQuestionCopyTransaction(nextQuestionCopy_, recentTransactions_);
}

void USBMTPTransport::askWhereTheDeviceStands(Deadline deadline, Deadline now) {
    if (askBounded_)
        deadline = std::min(deadline, deadlineAfter(environment_.settlingCommandTimeout, now));
    asking_ = true;
    // The copies of the question the device took, by transaction, in the order they went; the
    // first `settled` of them are over: answered, or, sent before one that was answered, taken as
    // an object's end (a device answers in turn).
    std::vector<quint32> copies;
    size_t settled = 0;
    // The code of the first answer, and until when the copies sent after the answered one are read
    // away.
    std::optional<quint16> answer;
    Deadline readAwayUntil{};
    quint32 transaction = questionCopyTransaction(true);
    int lateAnswers = 0;
    int emptyReads = 0;
    int attempts = 0;
    // The question is still to go (not taken yet, or taken as an object's end); a late answer came
    // since it went.
    bool askAgain = true;
    bool sinceLateAnswer = false;
    QByteArray pending;
    const auto unanswered = [&](const char* reason) {
        KestruneLog::warn(LogLine("usb.device-asked")
                              .field("result", "unanswered")
                              .field("reason", reason)
                              .field("questions", qint64(copies.size()))
                              .field("late-answers", lateAnswers));
        throw timedOutError();
    };
    const auto done = [&] {
        KestruneLog::info(LogLine("usb.device-asked")
                              .field("result", "answered")
                              .field("code", mtpHexCode(*answer))
                              .field("questions", qint64(copies.size()))
                              .field("late-answers", lateAnswers));
        if (settled < copies.size()) {
            // Their answers, should they still come, are told apart by their transactions.
            KestruneLog::warn(LogLine("usb.device-asked")
                                  .field("result", "copies-unanswered")
                                  .field("copies", qint64(copies.size() - settled)));
        }
        if (!pending.isEmpty())
            noteStray(pending.left(containerHeaderLength), "question");
        // Answered as a device outside any transaction: whatever an earlier attachment left is over.
        if (earlier_) {
            KestruneLog::info(LogLine("usb.earlier-transaction")
                                  .field("transaction", earlier_->transaction)
                                  .field("result", "over"));
            abandoned().settle(deviceIdentity_, earlier_->transaction);
            earlier_.reset();
        }
        // The upload whose cancel the device did not confirm is over too: it took the question as one.
        if (const std::optional<quint32> upload = std::exchange(unconfirmedUpload_, std::nullopt))
            abandoned().settle(deviceIdentity_, *upload);
        asking_ = false;
        askDue_ = false;
        askBounded_ = false;
        askOnceMore_ = false;
        questionZeroOpen_ = false;
        awaitingAnswer_ = false;
        setTransactionOpen(false);
    };
    while (true) {
        if (askAgain) {
            if (attempts++ > 0 && environment_.clock() >= deadline)
                unanswered("not-taken");
            const QByteArray asked = question(transaction);
            auto* base = reinterpret_cast<unsigned char*>(const_cast<char*>(asked.constData()));
            noteCommand(getDeviceInfoOperation, transaction);
            const std::optional<Completion> completion =
                transfer(endpoints_.out, base, asked.size(), deadline, false, environment_.takeWindow, true);
            if (completion && completion->actualLength == asked.size()) {
                copies.push_back(transaction);
                if (transaction == questionTransaction)
                    questionZeroOpen_ = true;
                transaction = questionCopyTransaction(false);
                askAgain = false;
                sinceLateAnswer = false;
            } else if (completion && completion->status == LIBUSB_TRANSFER_STALL) {
                clearHalt(endpoints_.out);
                failCompletion(completion->status);
            } else if (completion && completion->status != LIBUSB_TRANSFER_TIMED_OUT) {
                failCompletion(completion->status);
            }
        }
        // After a question the device did not take, and after a late answer, one quiet window tells:
        // the input is read for it, and then the question goes (again). Otherwise its answer is
        // awaited until the deadline; once answered, the copies that went after are read away.
        const bool windowOnly = !answer && (askAgain || sinceLateAnswer) && pending.isEmpty();
        if (answer && environment_.clock() >= readAwayUntil) {
            done();
            return;
        }
        const RawRead got = windowOnly ? readRaw(Deadline{}, environment_.takeWindow)
                                       : readRaw(answer ? readAwayUntil : deadline);
        if (got.bytes.isEmpty()) {
            if (windowOnly) {
                askAgain = true;
                continue;
            }
            // An empty transfer is no answer; a device answering every read so has nothing to say.
            if (!got.timedOut && ++emptyReads < drainInconclusiveReads)
                continue;
            if (answer) {
                done();
                return;
            }
            unanswered("no-answer");
        }
        emptyReads = 0;
        pending += got.bytes;
        while (pending.size() >= containerHeaderLength) {
            const Header h = headerOf(pending);
            if ((h.type != responseContainer && h.type != dataContainer) ||
                h.length < containerHeaderLength || h.length > longestStrayLength) {
                // No late answer and no answer of ours: the device is still sending something else.
                inputInsteadOfAnswer_ = pending.left(containerHeaderLength);
                unanswered("other-input");
            }
            if (pending.size() < qint64(h.length))
                break;
            const auto copy = std::find(copies.begin() + qsizetype(settled), copies.end(), h.transaction);
            if (copy != copies.end() && h.type == responseContainer) {
                // Answered, whatever the code: the device takes commands as commands again.
                settled = size_t(copy - copies.begin()) + 1;
                if (!answer) {
                    answer = h.code;
                    if (settled < copies.size())
                        readAwayUntil = std::min(deadline, deadlineAfter(environment_.settlingCommandTimeout,
                                                                         environment_.clock()));
                }
            } else if (copy == copies.end() || h.code != getDeviceInfoOperation) {
                // The dataset of a copy goes unread; anything else is a late answer.
                noteStray(pending.left(containerHeaderLength), "question");
                ++lateAnswers;
                sinceLateAnswer = true;
            }
            pending.remove(0, h.length);
            if (answer && settled == copies.size()) {
                done();
                return;
            }
        }
    }
}

QByteArray USBMTPTransport::dropStrays(QByteArray received, qint64 maximumLength, Deadline deadline) {
    while (!received.isEmpty()) {
        if (received.size() < containerHeaderLength || !isStray(received.left(containerHeaderLength)))
            break;
        const qint64 length = headerOf(received).length;
        while (received.size() < length) {
            const QByteArray more = readUnlogged(maximumLength, deadline);
            if (more.isEmpty()) {
                // The rest comes with the next read.
                received_.prepend(received);
                return {};
            }
            received += more;
        }
        noteStray(received.left(containerHeaderLength), "answer");
        received.remove(0, length);
        // Only the late answer came: the awaited one is read within the same time-out.
        if (received.isEmpty())
            received = readUnlogged(maximumLength, deadline);
    }
    if (!received.isEmpty())
        awaitingAnswer_ = false;
    if (received.size() > maximumLength) {
        received_.prepend(received.mid(maximumLength));
        received.truncate(maximumLength);
    }
    return received;
}

} // namespace kestrune
