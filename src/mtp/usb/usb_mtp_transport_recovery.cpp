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
#include <tuple>

// Bringing the device back to idle after an abandoned transaction: the still-image class requests
// (cancel, device status, reset), cleared halts and drained input.
namespace kestrune {

namespace {

// Reads since the last data that tell whether the device has gone quiet: quiet periods (a run of
// inconclusive answers counts as one), reads in a row that neither brought bytes nor waited out a
// quiet period, and empty reads in a row that ended before a whole window was over.
struct QuietReads {
    int quiet = 0;
    int inconclusive = 0;
    int early = 0;

    enum class Empty {
        // Counted: what quiet says now holds.
        counted,
        // Ended before its window was over: it tells nothing, read again.
        early,
        // The environment's clock does not move with libusb's: give up rather than wait for ever.
        clockStuck,
    };

    void dataCame() { quiet = inconclusive = early = 0; }
    // A read that brought no data.
    Empty nothingCame(int status, int got, std::chrono::steady_clock::duration outstanding,
                      std::chrono::steady_clock::duration window) {
        if (status == LIBUSB_TRANSFER_TIMED_OUT && got == 0) {
            // Only a read that was itself outstanding for the whole window finds the device quiet.
            if (outstanding < window)
                return ++early >= usbtransport::drainEarlyReads ? Empty::clockStuck : Empty::early;
            early = inconclusive = 0;
            ++quiet;
        } else if (++inconclusive >= usbtransport::drainInconclusiveReads) {
            // An empty transfer (the end of a data phase), a stall, a cancel: the next read tells.
            // A device that answers every read so has nothing left to send.
            inconclusive = 0;
            ++quiet;
        }
        return Empty::counted;
    }
};

} // namespace

using namespace usbtransport;

// --- The recovery's stop ---

void USBMTPTransport::beginRecovery(std::optional<Deadline> stoppedAt) {
    recoveryDeadline_.reset();
    if (stoppedAt && environment_.stopTimeLimit)
        recoveryDeadline_ = *stoppedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             *environment_.stopTimeLimit);
    const std::lock_guard lock(mutex_);
    recovering_ = true;
    recoveryStop_ = std::stop_source();
}

void USBMTPTransport::endRecovery() {
    recoveryDeadline_.reset();
    const std::lock_guard lock(mutex_);
    recovering_ = false;
    recoveryStop_ = std::stop_source(std::nostopstate);
}

bool USBMTPTransport::recoveryStopped() const {
    // The clock only where a time limit applies: a worker held up reads it late.
    if (!opening_ && recoveryDeadline_ && !recoveryStop_.stop_requested())
        return recoveryStopped(environment_.clock());
    return recoveryStopped(Deadline{});
}

bool USBMTPTransport::recoveryStopped(Deadline now) const {
    if (opening_)
        return opening_->stop_requested();
    if (recoveryStop_.stop_requested())
        return true;
    const std::optional<std::chrono::duration<double>> left = recoveryTimeLeft(now);
    return left && *left < std::chrono::milliseconds(1);
}

std::stop_token USBMTPTransport::recoveryStopToken() const {
    return opening_ ? *opening_ : recoveryStop_.get_token();
}

std::optional<std::chrono::duration<double>> USBMTPTransport::recoveryTimeLeft(Deadline now) const {
    if (opening_ || !recoveryDeadline_)
        return std::nullopt;
    return std::chrono::duration<double>(*recoveryDeadline_ - now);
}

void USBMTPTransport::clearHalt(quint8 endpoint) {
    // Outside the lock: the control request can take as long as the device lets it, and close()
    // must not wait behind it. The connection stays while this worker is in its call.
    const int cleared = connection_->clearHalt(endpoint);
    if (cleared != LIBUSB_SUCCESS)
        KestruneLog::warn(LogLine("usb.clear-halt")
                              .field("endpoint", mtpHexCode(endpoint))
                              .field("status", usbErrorText(cleared)));
}

int USBMTPTransport::controlRequest(quint8 requestType, quint8 request, quint16 index, unsigned char* data,
                                    quint16 length) {
    // A stop ends the request, and the recovery a stop began gives it no more than the stop's time
    // left: a console that holds its class requests would hold the stop up for the whole time-out.
    std::chrono::duration<double> timeout = environment_.controlTimeout;
    if (recoveryStop_.stop_requested())
        return LIBUSB_ERROR_INTERRUPTED;
    if (const std::optional<std::chrono::duration<double>> left =
            recoveryDeadline_ && !opening_ ? recoveryTimeLeft(environment_.clock()) : std::nullopt) {
        if (*left < std::chrono::milliseconds(1))
            return LIBUSB_ERROR_INTERRUPTED;
        timeout = std::min(timeout, *left);
    }
    const int result = connection_->stoppableControlTransfer(requestType, request, 0, index, data, length,
                                                             milliseconds(timeout), recoveryStopToken());
    if (result >= 0)
        ++activity_;
    return result;
}

// Keeps one bulk IN read in flight while the recovery waits on the control pipe, and takes what it
// brings as drained input. A device whose class requests wait for its blocked bulk write (a
// responder serving both on one thread) can then answer; otherwise each side would wait for the
// other until the request's time-out, longer than a stop may take. Each read asks for what the
// device may send meanwhile (recoveryReadLength()).
class USBMTPTransport::InputDuringControl {
public:
    InputDuringControl(USBMTPTransport& transport, DrainFraming& framing)
        : transport_(transport)
        , framing_(framing) {}
    InputDuringControl(const InputDuringControl&) = delete;
    InputDuringControl& operator=(const InputDuringControl&) = delete;
    // The request writes into buffer_ until its completion.
    ~InputDuringControl() { finish(); }

    // Before each control request: a read is in flight, unless the pipe failed or the device sent
    // more than a drain takes.
    void keep() {
        if (stopped_)
            return;
        if (request_) {
            const std::optional<Completion> completion = transport_.pendingReadCompletion(request_, false);
            if (!completion)
                return;
            take(*completion);
            if (stopped_)
                return;
        }
        if (drained_ > transport_.environment_.drainLimit) {
            stopped_ = true;
            return;
        }
        length_ = transport_.recoveryReadLength(framing_, flowing_);
        // Grown only, and never cleared: the read writes over it.
        if (buffer_.size() < length_)
            buffer_.resize(length_);
        request_ = transport_.submitPendingRead(bytes(), length_);
        stopped_ = !request_;
    }

    // Ends the read, cancelled when it still waits, and takes what came into it.
    void finish() {
        if (request_)
            take(*transport_.pendingReadCompletion(request_, true));
        stopped_ = true;
    }

    qint64 drained() const { return drained_; }

private:
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(buffer_.data()); }

    void take(const Completion& completion) {
        request_.reset();
        const int got = completion.actualLength;
        const bool completed = completion.status == LIBUSB_TRANSFER_COMPLETED;
        // A full read may have more behind it.
        flowing_ = completed && got == length_;
        if (got > 0) {
            drained_ += got;
            framing_.noteRead(bytes(), got);
            if (framing_.followed && completed) {
                transport_.noteReceived(buffer_.constData(), got, got < length_);
                framing_.ended = framing_.ended || !transport_.transactionOpen_;
            } else {
                // Bytes of a cancelled or broken transfer: where the containers stand is not known.
                framing_.followed = false;
            }
        }
        // A stall, an error or the cancel leave the pipe to the halts and the drain.
        if (!completed)
            stopped_ = true;
    }

    USBMTPTransport& transport_;
    DrainFraming& framing_;
    QByteArray buffer_;
    qint64 length_ = 0;
    bool flowing_ = false;
    std::shared_ptr<Request> request_;
    qint64 drained_ = 0;
    bool stopped_ = false;
};

void USBMTPTransport::DrainFraming::noteRead(const unsigned char* bytes, qint64 count) {
    read += count;
    const qint64 missing = std::max<qint64>(0, containerHeaderLength - head.size());
    head.append(reinterpret_cast<const char*>(bytes), std::min(missing, count));
}

qint64 USBMTPTransport::recoveryReadLength(const DrainFraming& framing, bool flowing) const {
    const qint64 drain = wholePackets(drainRequestLength, packetSize_);
    qint64 length = answerReadLength(packetSize_);
    // At open, an earlier attachment's device may still be sending the object it was reading.
    const bool downloadLeft = opening_ && earlier_ && !earlier_->sending && !earlier_->mayAwaitTail;
    if (flowing || downloadLeft || (framing.read > 0 && !framing.ended) ||
        (transactionOpen_ && incomingUnbounded_))
        length = drain;
    else if (transactionOpen_ && incomingRemaining_ > 0)
        length = std::min(drain, roundUpToPackets(incomingRemaining_ + longestResponseLength, packetSize_));
    return std::min(length, requestLength());
}

std::optional<quint32> USBMTPTransport::staleTransaction(const QByteArray& head) const {
    if (head.size() >= containerHeaderLength) {
        const auto* bytes = reinterpret_cast<const uchar*>(head.constData());
        const quint32 length = qFromLittleEndian<quint32>(bytes);
        const quint16 type = qFromLittleEndian<quint16>(bytes + 4);
        const quint32 transaction = qFromLittleEndian<quint32>(bytes + 8);
        if (length >= containerHeaderLength && type >= commandContainer && type <= eventContainer) {
            // A data phase nobody asked for; anything shorter is a late answer, over once read.
            if (type == dataContainer &&
                (length > longestStrayLength || (earlier_ && transaction == earlier_->transaction)))
                return transaction;
            return std::nullopt;
        }
    }
    // The middle of an object: only the transaction it was left in can be named.
    if (earlier_)
        return earlier_->transaction;
    return std::nullopt;
}

USBMTPTransport::Recovery USBMTPTransport::recover(std::optional<quint32> transactionID, bool sending,
                                                   bool keepUnconfirmed, bool nameStaleInput,
                                                   const LeftUploadEnding& leftUpload) {
    USBDeviceConnection& connection = *connection_;
    USBAbandonedTransactions& abandoned = this->abandoned();
    // Inside a transaction the worker followed from its command, the drained input can be followed
    // to the transaction's response; otherwise (at open) where it stands is not known.
    DrainFraming framing;
    framing.followed = transactionOpen_;
    // What the open read after its zero-length packet is the first input the drain takes.
    const qint64 readBefore = leftUpload.input.size();
    if (readBefore > 0) {
        framing.noteRead(reinterpret_cast<const unsigned char*>(leftUpload.input.constData()), readBefore);
        framing.followed = false;
    }
    lastResponse_.reset();
    // An upload whose cancel the device acknowledged: it may still take whatever comes next as the
    // object's bytes until it shows otherwise, so its note stays on disk until the recovery is over.
    // A process that ends meanwhile leaves it to the next start, which ends the data phase first.
    std::optional<quint32> settleWhenOver;
    const auto settleNow = [&] {
        if (const std::optional<quint32> transaction = std::exchange(settleWhenOver, std::nullopt))
            abandoned.settle(deviceIdentity_, *transaction);
    };
    // Unplugged meanwhile: the transaction went with the device, and nothing is left to cancel.
    const auto wentFromTheBus = [this, &settleWhenOver] {
        // What it was left inside is noted anew below, as for any device gone.
        settleWhenOver.reset();
        const std::lock_guard lock(mutex_);
        noteGoneLocked();
        return Recovery::gone;
    };
    // The device let a Cancel Request run out of its time-out, as a responder whose one thread sits
    // in its bulk write does until that write was read.
    bool cancelUnanswered = false;
    // Sends the Cancel Request for the transaction; false when the device is gone.
    const auto cancel = [&](quint32 transaction, bool whileSending, InputDuringControl& input) {
        // Kept until the cancel is out, so that a recovery that fails here leaves it to the next open,
        // with what is known of the object's tail. Only in memory while the cancel goes out: a file
        // written first would hold the cancel up for as long as a busy disk takes to sync, and a
        // process that ends in between leaves the note of a long data phase on disk anyway.
        const bool tail =
            whileSending && ((earlier_ && earlier_->transaction == transaction && earlier_->mayAwaitTail) ||
                             (transactionOpen_ && transactionID_ == transaction && outgoingTailMayRemain()));
        abandoned.remember(deviceIdentity_, {transaction, whileSending, tail}, true);
        unsigned char data[6];
        qToLittleEndian<quint16>(cancellationCode, data);
        qToLittleEndian<quint32>(transaction, data + 2);
        input.keep();
        const int sent =
            controlRequest(classRequestOut, cancelRequest, quint16(interfaceNumber_), data, sizeof data);
        if (meansGone(sent)) {
            abandoned.keepInFile(deviceIdentity_);
            return false;
        }
        KestruneLog::info(
            LogLine("usb.cancel-request").field("transaction", transaction).field("status", sent));
        cancelUnanswered = cancelUnanswered || sent == LIBUSB_ERROR_TIMEOUT;
        if (sent >= 0 && whileSending)
            settleWhenOver = transaction;
        else if (sent >= 0)
            abandoned.settle(deviceIdentity_, transaction);
        else
            abandoned.keepInFile(deviceIdentity_);
        return true;
    };
    // A stop ends the recovery between any two of its steps, and cuts short the control request or
    // read it is in: what the device was left inside stays for the next open. A transfer's
    // transaction is noted whatever the device said to its cancel, as the recovery did not see it
    // end: the next open names it to input that answers no command, and ends an upload's data
    // phase before its first byte.
    const auto stopRequested = [this] { return recoveryStopped(); };
    const auto stopped = [&] {
        if (!opening_ && transactionID) {
            settleWhenOver.reset();
            abandoned.remember(deviceIdentity_, {*transactionID, sending, sending});
        }
        KestruneLog::warn(LogLine("usb.recovery").field("result", "stopped"));
        return Recovery::stopped;
    };
    InputDuringControl input(*this, framing);
    if (transactionID && !stopRequested() && !cancel(*transactionID, sending, input))
        return wentFromTheBus();
    if (leftUpload.unanswered) {
        // The device said nothing to the zero-length packet: it waits for a command, for the data's
        // first packet, or for all of the object's declared length. Device Reset takes one that
        // follows the class out of that data phase, and a responder waiting for a command only
        // acknowledges it, where a Cancel Request may end its MTP service. Its status is awaited
        // below as after any cancel.
        input.keep();
        const int reset =
            controlRequest(classRequestOut, deviceResetRequest, quint16(interfaceNumber_), nullptr, 0);
        if (meansGone(reset))
            return wentFromTheBus();
        KestruneLog::info(LogLine("usb.earlier-transaction")
                              .field("transaction", earlier_ ? qint64(earlier_->transaction) : -1)
                              .field("device-reset", reset));
        resetSeen_ = resetSeen_ || reset >= 0;
    }
    bool gone = false;
    std::optional<DeviceStatus> status = stopRequested() ? std::nullopt : settledStatus(&gone, input);
    input.finish();
    if (gone)
        return wentFromTheBus();
    if (stopRequested())
        return stopped();
    clearReportedHalts(status);
    const auto busy = [&status] { return status && status->code == deviceBusy; };
    std::optional<Drain> drain;
    if (!busy())
        drain = drainInput(framing, input.drained() + readBefore, nameStaleInput && !transactionID);
    if (drain == Drain::stopped)
        return stopped();
    if (drain == Drain::stale) {
        // Data nobody asked for: the device is still in a transaction an earlier attachment left.
        // Its Cancel Request stops it where no reset would; the drain then takes what still comes.
        transactionID = staleTransaction(framing.head);
        if (transactionID) {
            KestruneLog::warn(LogLine("usb.recovery")
                                  .field("stale-input", framing.read)
                                  .field("transaction", *transactionID));
            sending = false;
            InputDuringControl after(*this, framing);
            if (!cancel(*transactionID, false, after))
                return wentFromTheBus();
            // One that let the cancel run out of its time-out would let the status run out of its
            // own as well.
            status = cancelUnanswered ? std::nullopt : settledStatus(&gone, after);
            after.finish();
            if (gone)
                return wentFromTheBus();
            clearReportedHalts(status);
            drain = busy() ? std::nullopt : std::optional(drainInput(framing, after.drained()));
            // Unanswered, and the data still comes: no reset would stop it either (the device
            // answers none while it writes). It is read away for as long as it flows; only a
            // device that stops without ending the transfer is reset.
            if (drain == Drain::stoppedAtLimit && cancelUnanswered && opening_)
                drain = readAwayWhileFlowing(framing, *transactionID);
            if (drain == Drain::stopped)
                return stopped();
            if (drain == Drain::gone)
                return wentFromTheBus();
            // Whatever else the earlier attachment was said to be in is over with it.
            if (earlier_) {
                abandoned.settle(deviceIdentity_, earlier_->transaction);
                earlier_.reset();
            }
        } else {
            drain = drainInput(framing, framing.read);
            if (drain == Drain::stopped)
                return stopped();
        }
    }
    bool idle = drain == Drain::ended;
    // A device that was taking the transaction's data has surely left it when it showed so: busy
    // with the cancel and then no longer, or the transaction's own response. One that acknowledged
    // the cancel and did nothing looks just as quiet, and would take the next command as data: a
    // cancel the caller asked for leaves that to the next command, anything else resets it.
    const bool leftTheData = (status && status->wasBusy && status->code != deviceBusy) ||
                             (transactionID && lastResponse_ == transactionID);
    const bool unconfirmed = idle && sending && !leftTheData;
    if (unconfirmed && keepUnconfirmed) {
        KestruneLog::info(LogLine("usb.recovery").field("data-phase", "unconfirmed"));
    } else if (unconfirmed) {
        KestruneLog::warn(LogLine("usb.recovery").field("reason", "data-phase-not-left"));
        idle = false;
    }
    const bool reset = !idle;
    resetSeen_ = resetSeen_ || reset;
    if (!idle && stopRequested())
        return stopped();
    if (!idle) {
        KestruneLog::warn(LogLine("usb.recovery").field("step", "device-reset"));
        InputDuringControl again(*this, framing);
        again.keep();
        const int reset =
            controlRequest(classRequestOut, deviceResetRequest, quint16(interfaceNumber_), nullptr, 0);
        if (meansGone(reset))
            return wentFromTheBus();
        status = stopRequested() ? std::nullopt : settledStatus(&gone, again);
        again.finish();
        if (gone)
            return wentFromTheBus();
        if (stopRequested())
            return stopped();
        clearReportedHalts(status);
        // As after an unanswered cancel, at open: a device that let the reset run out of its
        // time-out while its data still comes is read for as long as that flows, and idle once
        // it ended.
        const bool unanswered = reset == LIBUSB_ERROR_TIMEOUT && opening_;
        const std::optional<Drain> drained = (reset >= 0 || unanswered) && !busy()
                                                 ? std::optional(drainInput(framing, again.drained()))
                                                 : std::nullopt;
        if (drained == Drain::stopped)
            return stopped();
        idle = reset >= 0 && drained == Drain::ended;
        if (unanswered && drained == Drain::stoppedAtLimit) {
            const Drain flowed = readAwayWhileFlowing(framing, transactionID);
            if (flowed == Drain::stopped)
                return stopped();
            if (flowed == Drain::gone)
                return wentFromTheBus();
            idle = flowed == Drain::ended;
        }
    }
    if (!idle && stopRequested())
        return stopped();
    if (!idle) {
        KestruneLog::warn(LogLine("usb.recovery").field("step", "port-reset"));
        const int reset = connection.resetDevice();
        // NOT_FOUND: back as a new device after this very reset, or gone; the record stays for
        // the open that finds it again.
        if (reset == LIBUSB_ERROR_NOT_FOUND) {
            settleNow();
            return Recovery::reenumerated;
        }
        if (reset == LIBUSB_ERROR_NO_DEVICE)
            return wentFromTheBus();
        if (reset != LIBUSB_SUCCESS) {
            settleNow();
            return Recovery::gone;
        }
        ++activity_;
        clearHalt(endpoints_.in);
        clearHalt(endpoints_.out);
        // A failed read is left to the first command; only a device still sending is known stuck,
        // also one that only paused in the middle of what it sends.
        const Drain last = drainInput(framing);
        if (last == Drain::stopped)
            return stopped();
        if (last == Drain::stoppedAtLimit || last == Drain::unsettled) {
            // Nothing is left to try; saying idle would only move the failure to the first
            // command's time-out.
            KestruneLog::warn(
                LogLine("usb.recovery").field("step", "gave-up").field("reason", "still-sending"));
            settleNow();
            return Recovery::stillSending;
        }
    }
    // Over one way or another: nothing is left for a later open to cancel. But an upload the device
    // gave no sign of having left, kept for the next command, stays noted on disk until the
    // question before that command is answered: a process that ends first leaves it to the next
    // start.
    if (unconfirmed && keepUnconfirmed && transactionID) {
        settleWhenOver.reset();
        abandoned.remember(deviceIdentity_, {*transactionID, true, true});
    } else {
        settleNow();
        if (transactionID)
            abandoned.settle(deviceIdentity_, *transactionID);
    }
    if (reset)
        abandoned.rememberReset(deviceIdentity_);
    setTransactionOpen(false);
    outgoing_ = Outgoing::none;
    incomingHeader_.clear();
    incomingRemaining_ = 0;
    incomingUnbounded_ = false;
    if (reset)
        return Recovery::idleAfterReset;
    return unconfirmed ? Recovery::idleUnconfirmed : Recovery::idle;
}

USBMTPTransport::EndedDataAnswer USBMTPTransport::readEndedDataAnswer(quint32 transaction, Deadline deadline,
                                                                      const char* step) {
    const QString event = QStringLiteral("usb.") + QLatin1String(step);
    EndedDataAnswer answer;
    QByteArray& input = answer.input;
    const auto over = [&](EndedData how, const char* result) {
        KestruneLog::warn(LogLine(event).field("transaction", transaction).field("result", result));
        answer.how = how;
        return answer;
    };
    // Outside a session this transport asked nothing yet: any small container but the answer is one
    // an earlier attachment left unread.
    const bool opening = opening_.has_value();
    // The answer first; reads of a small request's length only once one came back full, a late
    // answer longer than a response coming.
    const qint64 longest =
        std::min(requestLength(), roundUpToPackets(environment_.smallRequestLength, packetSize_));
    qint64 length = std::min(longest, answerReadLength(packetSize_));
    try {
        while (true) {
            while (input.size() >= containerHeaderLength) {
                const auto* bytes = reinterpret_cast<const uchar*>(input.constData());
                const quint32 stated = qFromLittleEndian<quint32>(bytes);
                const quint16 type = qFromLittleEndian<quint16>(bytes + 4);
                const quint32 of = qFromLittleEndian<quint32>(bytes + 8);
                if (type == responseContainer && of == transaction && stated >= containerHeaderLength &&
                    stated <= longestResponseLength) {
                    if (input.size() < qint64(stated))
                        break;
                    // Whatever its code: the device is out of the data phase.
                    KestruneLog::info(LogLine(event)
                                          .field("transaction", transaction)
                                          .field("result", "answered")
                                          .field("code", mtpHexCode(qFromLittleEndian<quint16>(bytes + 6))));
                    input.remove(0, stated);
                    answer.how = EndedData::answered;
                    return answer;
                }
                const QByteArray header = input.left(containerHeaderLength);
                const bool late = opening
                                      ? (type == responseContainer || type == dataContainer) &&
                                            stated >= containerHeaderLength && stated <= longestStrayLength
                                      : isStray(header);
                if (!late)
                    return over(EndedData::otherInput, "other-input");
                if (input.size() < qint64(stated))
                    break;
                noteStray(header, step);
                input.remove(0, stated);
            }
            QByteArray buffer(length, Qt::Uninitialized);
            const std::optional<Completion> got = transfer(
                endpoints_.in, reinterpret_cast<unsigned char*>(buffer.data()), length, deadline, true);
            if (!got)
                continue;
            if (got->status == LIBUSB_TRANSFER_STALL)
                clearHalt(endpoints_.in);
            if (got->actualLength == length)
                length = longest;
            input.append(buffer.constData(), got->actualLength);
            if (got->status == LIBUSB_TRANSFER_TIMED_OUT && got->actualLength == 0)
                return over(EndedData::unanswered, "unanswered");
            if (got->status != LIBUSB_TRANSFER_COMPLETED && got->actualLength == 0)
                return over(EndedData::failed, "failed");
        }
    } catch (const MTPProtocolError& error) {
        KestruneLog::warn(LogLine(event)
                              .field("transaction", transaction)
                              .field("result", "failed")
                              .field("error", error.englishDescription()));
        answer.how = EndedData::failed;
        return answer;
    }
}

std::optional<int> USBMTPTransport::writeEnding(const QByteArray& bytes, Deadline deadline) {
    // A shared copy keeps the bytes alive; an empty one still has a buffer to point at.
    const QByteArray ending = bytes;
    auto* base = reinterpret_cast<unsigned char*>(const_cast<char*>(ending.constData()));
    try {
        // The recovery's own transfer: the cancel asked for stops none of them.
        std::optional<Completion> sent;
        while (!sent)
            sent = transfer(endpoints_.out, base, ending.size(), deadline, true);
        if (sent->status == LIBUSB_TRANSFER_STALL)
            clearHalt(endpoints_.out);
        if (sent->status == LIBUSB_TRANSFER_COMPLETED && sent->actualLength == ending.size())
            return std::nullopt;
        return sent->status == LIBUSB_TRANSFER_COMPLETED ? LIBUSB_TRANSFER_ERROR : sent->status;
    } catch (const MTPProtocolError& error) {
        return error.platformStatus().value_or(LIBUSB_TRANSFER_ERROR);
    }
}

bool USBMTPTransport::endDataPhaseAfterCancel() {
    const quint32 transaction = *transactionID_;
    // Where a byte of the data went, a request cut short by the cancel stopped at a packet's end, so
    // a zero-length packet ends the data. A count that says otherwise tells nothing of where the
    // device stands: the Cancel Request goes, as for any transaction.
    const bool noneWent = noHostDataWent();
    if (!noneWent && (outgoing_ != Outgoing::open || outgoingMoved_ % packetSize_ != 0))
        return false;
    const char* step = noneWent ? "empty-data-phase" : "zero-length-packet";
    // None of the data went: a data container with no payload, a short packet, ends the data phase
    // wherever the device counts the object's length. Some went: a zero-length packet ends it on a
    // device that follows USB, the object keeping what came.
    QByteArray ending;
    if (noneWent) {
        ending = QByteArray(containerHeaderLength, '\0');
        auto* header = reinterpret_cast<uchar*>(ending.data());
        qToLittleEndian<quint32>(quint32(containerHeaderLength), header);
        qToLittleEndian<quint16>(dataContainer, header + 4);
        qToLittleEndian<quint16>(currentOperation_, header + 6);
        qToLittleEndian<quint32>(transaction, header + 8);
    }
    Deadline deadline = deadlineAfter(environment_.emptyDataAnswerTimeout);
    if (recoveryDeadline_)
        deadline = std::min(deadline, *recoveryDeadline_);
    if (const std::optional<int> failed = writeEnding(ending, deadline)) {
        KestruneLog::warn(LogLine(QStringLiteral("usb.") + QLatin1String(step))
                              .field("transaction", transaction)
                              .field("result", "not-taken")
                              .field("status", *failed));
        return false;
    }
    outgoingMoved_ += ending.size();
    const EndedDataAnswer answer = readEndedDataAnswer(transaction, deadline, step);
    if (answer.how != EndedData::answered)
        return false;
    received_ = answer.input;
    setTransactionOpen(false);
    outgoing_ = Outgoing::none;
    return true;
}

USBMTPTransport::LeftUploadEnding USBMTPTransport::endDataPhaseLeftByEarlierAttachment() {
    const quint32 transaction = earlier_->transaction;
    const Deadline deadline = deadlineAfter(environment_.emptyDataAnswerTimeout);
    const std::optional<int> failed = writeEnding({}, deadline);
    KestruneLog::info(LogLine("usb.earlier-transaction")
                          .field("transaction", transaction)
                          .field("zero-length-packet", failed ? "not-taken" : "taken"));
    // Its answer, or whatever else comes, whether the packet was taken or not: a device busy sending
    // takes nothing. One gone from the bus fails the read, and the recovery finds it gone.
    EndedDataAnswer answer = readEndedDataAnswer(transaction, deadline, "earlier-upload-answer");
    return {answer.how == EndedData::unanswered, std::move(answer.input)};
}

std::optional<USBMTPTransport::DeviceStatus> USBMTPTransport::settledStatus(bool* gone,
                                                                            InputDuringControl& input) {
    DeviceStatus status;
    for (int poll = 0; poll < std::max(1, environment_.statusPolls); ++poll) {
        if (poll > 0)
            environment_.pause(environment_.statusPause);
        // The caller looks at the stop; a request past the stop's time is not sent.
        if (opening_ ? opening_->stop_requested() : recoveryStop_.stop_requested())
            return std::nullopt;
        input.keep();
        unsigned char data[deviceStatusLength] = {};
        const int length = controlRequest(classRequestIn, getDeviceStatusRequest, quint16(interfaceNumber_),
                                          data, deviceStatusLength);
        if (meansGone(length)) {
            *gone = true;
            return std::nullopt;
        }
        // A device without the class request (or with a garbled answer) is asked per endpoint.
        if (length < 4)
            return std::nullopt;
        const int stated = std::min<int>(length, qFromLittleEndian<quint16>(data));
        status.code = qFromLittleEndian<quint16>(data + 2);
        status.halted.clear();
        for (int offset = 4; offset + 4 <= stated; offset += 4)
            status.halted.append(data[offset]);
        if (status.code != deviceBusy)
            return status;
        status.wasBusy = true;
    }
    KestruneLog::warn(LogLine("usb.recovery").field("status", mtpHexCode(status.code)));
    return status;
}

void USBMTPTransport::clearReportedHalts(const std::optional<DeviceStatus>& status) {
    for (const quint8 endpoint : {endpoints_.in, endpoints_.out}) {
        bool halted = false;
        if (status) {
            // The class names endpoints by address; a bare number matches either direction.
            halted = status->halted.contains(endpoint) || status->halted.contains(quint8(endpoint & 0x0F));
        } else {
            unsigned char data[2] = {};
            const int length =
                controlRequest(standardEndpointIn, getStatusRequest, endpoint, data, sizeof data);
            halted = length == 2 && (data[0] & 0x01);
        }
        if (halted)
            clearHalt(endpoint);
    }
}

USBMTPTransport::Drain USBMTPTransport::drainInput(DrainFraming& framing, qint64 drainedBefore,
                                                   bool stopAtInput) {
    received_.clear();
    pendingFailure_.reset();
    using Duration = std::chrono::steady_clock::duration;
    // Never cleared: each read writes over it.
    QByteArray bytes(wholePackets(drainRequestLength, packetSize_), Qt::Uninitialized);
    auto* buffer = reinterpret_cast<unsigned char*>(bytes.data());
    const auto window = std::chrono::duration_cast<Duration>(environment_.drainTimeout);
    const auto timeLimit = std::chrono::duration_cast<Duration>(environment_.drainTimeLimit);
    const Deadline started = environment_.clock();
    // Data read while the recovery waited on the control pipe came after the stop as well.
    qint64 drained = drainedBefore;
    // Data came in a read begun a whole window after the drain began: more than what was under way
    // when the device was told to stop.
    bool keptSending = false;
    QuietReads reads;
    // Data came in this drain: it reads on in a drain's reads.
    bool flowing = false;
    const auto stopAtLimit = [&](Duration elapsed) {
        // The device may be sending a whole object, or ignoring the cancel with pauses between
        // its bursts: it stopped at a limit, not at an end.
        KestruneLog::warn(LogLine("usb.drain")
                              .field("result", "limit")
                              .field("bytes", drained)
                              .field("limit", environment_.drainLimit)
                              .seconds("elapsed", std::chrono::duration<double>(elapsed).count()));
        return Drain::stoppedAtLimit;
    };
    const auto stopAtStale = [&] {
        KestruneLog::warn(LogLine("usb.drain").field("result", "stale").field("bytes", drained));
        return Drain::stale;
    };
    if (stopAtInput && drained > 0)
        return stopAtStale();
    while (true) {
        // Checked before every read; none takes longer than a window, nor than the stop's time left.
        const Deadline before = environment_.clock();
        if (recoveryStopped(before))
            return Drain::stopped;
        if (drained > environment_.drainLimit || before - started >= timeLimit)
            return stopAtLimit(before - started);
        // Each read gets the whole window from its own submission: one that starts late (the worker
        // held up after its last read) must not find the pipe quiet on the rest of a time-out taken
        // earlier.
        std::optional<Completion> completion;
        const qint64 asked = recoveryReadLength(framing, flowing);
        std::chrono::duration<double> readWindow = environment_.drainTimeout;
        if (const std::optional<std::chrono::duration<double>> left = recoveryTimeLeft(before))
            readWindow = std::min(readWindow, *left);
        try {
            completion = transfer(endpoints_.in, buffer, asked, before, true, readWindow);
        } catch (const MTPProtocolError& error) {
            KestruneLog::warn(LogLine("usb.drain")
                                  .field("result", "failed")
                                  .field("bytes", drained)
                                  .field("error", error.englishDescription()));
            return Drain::failed;
        }
        if (!completion)
            continue;
        const int got = completion->actualLength;
        drained += got;
        framing.noteRead(buffer, got);
        if (completion->status == LIBUSB_TRANSFER_STALL)
            clearHalt(endpoints_.in);
        if (completion->status == LIBUSB_TRANSFER_NO_DEVICE) {
            KestruneLog::warn(LogLine("usb.drain").field("result", "gone").field("bytes", drained));
            return Drain::failed;
        }
        // A read that timed out holding bytes caught the device pausing between two bursts: it is
        // still sending.
        const bool sending = got > 0 && (completion->status == LIBUSB_TRANSFER_COMPLETED ||
                                         completion->status == LIBUSB_TRANSFER_TIMED_OUT);
        if (framing.followed) {
            if (sending) {
                noteReceived(bytes.constData(), got,
                             completion->status != LIBUSB_TRANSFER_COMPLETED || got < asked);
                framing.ended = framing.ended || !transactionOpen_;
            } else if (got > 0) {
                // Bytes of a broken transfer: where the containers stand is no longer known.
                framing.followed = false;
            }
        }
        if (sending && stopAtInput)
            return stopAtStale();
        if (sending) {
            flowing = true;
            keptSending = keptSending || before - started >= window;
            reads.dataCame();
            continue;
        }
        const QuietReads::Empty empty =
            reads.nothingCame(completion->status, got, completion->outstanding, window);
        if (empty == QuietReads::Empty::clockStuck)
            return stopAtLimit(before - started);
        if (empty == QuietReads::Empty::early || reads.quiet == 0)
            continue;
        // Nothing came, or the transaction ended with its response: the device is idle.
        if (drained == 0 || framing.ended)
            break;
        // Data came after the stop: a single quiet window may only be a pause between two bursts.
        if (reads.quiet < 2)
            continue;
        if (keptSending) {
            // It went on after the stop and fell quiet in the middle of its transaction: it ignored
            // the stop, and the next command would meet the rest of its data, or nothing at all.
            KestruneLog::warn(LogLine("usb.drain").field("result", "unsettled").field("bytes", drained));
            return Drain::unsettled;
        }
        // Only what was under way when it was told to stop, then quiet for two windows.
        break;
    }
    if (drained > 0)
        KestruneLog::info(LogLine("usb.drained").field("bytes", drained));
    return Drain::ended;
}

USBMTPTransport::Drain USBMTPTransport::readAwayWhileFlowing(DrainFraming& framing,
                                                             std::optional<quint32> transaction) {
    using Duration = std::chrono::steady_clock::duration;
    const auto headerAt = [](const unsigned char* bytes) {
        return std::tuple{qFromLittleEndian<quint32>(bytes), qFromLittleEndian<quint16>(bytes + 4),
                          qFromLittleEndian<quint32>(bytes + 8)};
    };
    // Where the transfer's data container ends in the input, when the input began with its header
    // (a container of 4 GiB or more states no length).
    std::optional<qint64> dataEnd;
    if (framing.head.size() >= containerHeaderLength) {
        const auto [length, type, id] =
            headerAt(reinterpret_cast<const unsigned char*>(framing.head.constData()));
        if (type == dataContainer && (!transaction || id == *transaction) &&
            length >= containerHeaderLength && length != 0xFFFFFFFF) {
            dataEnd = length;
            transaction = id;
        }
    }
    // The transaction's response, at the start of `bytes` and whole there.
    const auto responseAt = [&](const unsigned char* bytes, qint64 count) {
        if (count < containerHeaderLength)
            return false;
        const auto [length, type, id] = headerAt(bytes);
        return type == responseContainer && (!transaction || id == *transaction) &&
               length >= containerHeaderLength && length <= longestResponseLength && count >= qint64(length);
    };
    const qint64 length = wholePackets(streamRequestLength, packetSize_);
    // Never cleared: each read writes over it.
    QByteArray bytes(length, Qt::Uninitialized);
    auto* buffer = reinterpret_cast<unsigned char*>(bytes.data());
    const auto window = std::chrono::duration_cast<Duration>(environment_.drainTimeout);
    const Deadline started = environment_.clock();
    const qint64 readBefore = framing.read;
    Deadline reported = started;
    const auto report = [&](Deadline now, bool over) {
        reported = now;
        if (!environment_.readingAway)
            return;
        ReadingAway reading;
        reading.bytesRead = framing.read;
        if (dataEnd)
            reading.bytesLeft = std::max<qint64>(0, *dataEnd - framing.read);
        const double seconds = std::chrono::duration<double>(now - started).count();
        if (seconds > 0)
            reading.bytesPerSecond = double(framing.read - readBefore) / seconds;
        reading.over = over;
        environment_.readingAway(reading);
    };
    const auto finish = [&](Drain result, const char* how) {
        const Deadline now = environment_.clock();
        KestruneLog::info(LogLine("usb.read-away")
                              .field("result", how)
                              .field("bytes", framing.read - readBefore)
                              .seconds("elapsed", std::chrono::duration<double>(now - started).count()));
        report(now, true);
        return result;
    };
    KestruneLog::warn(LogLine("usb.read-away")
                          .field("result", "flowing")
                          .field("transaction", transaction ? qint64(*transaction) : -1)
                          .field("bytes", framing.read)
                          .field("length", dataEnd.value_or(-1)));
    report(started, false);
    // The transaction's response came; then quiet reads since the last data, as in drainInput().
    bool responded = false;
    QuietReads reads;
    while (true) {
        // Checked before every read; none takes longer than a window.
        if (recoveryStopped())
            return finish(Drain::stopped, "stopped");
        const Deadline before = environment_.clock();
        std::optional<Completion> completion;
        try {
            completion = transfer(endpoints_.in, buffer, std::min(length, requestLength()), before, true,
                                  environment_.drainTimeout);
        } catch (const MTPProtocolError& error) {
            const bool gone = error.errorCase() == MTPProtocolError::Case::disconnected;
            return finish(gone ? Drain::gone : Drain::failed, gone ? "gone" : "failed");
        }
        if (!completion)
            continue;
        const qint64 offset = framing.read;
        const int got = completion->actualLength;
        framing.noteRead(buffer, got);
        if (completion->status == LIBUSB_TRANSFER_STALL)
            clearHalt(endpoints_.in);
        if (completion->status == LIBUSB_TRANSFER_NO_DEVICE)
            return finish(Drain::gone, "gone");
        if (got > 0 && (completion->status == LIBUSB_TRANSFER_COMPLETED ||
                        completion->status == LIBUSB_TRANSFER_TIMED_OUT)) {
            // The response follows the data where its header said it ends; without a header, it
            // is a transfer of its own.
            const qint64 at = dataEnd ? *dataEnd - offset : 0;
            if (at >= 0 && at < got && responseAt(buffer + at, got - at) &&
                (dataEnd || got == qint64(std::get<0>(headerAt(buffer)))))
                responded = true;
            reads.dataCame();
            const Deadline now = environment_.clock();
            if (now - reported >= readingAwayReportInterval)
                report(now, false);
            continue;
        }
        const QuietReads::Empty empty =
            reads.nothingCame(completion->status, got, completion->outstanding, window);
        if (empty == QuietReads::Empty::clockStuck)
            return finish(Drain::stoppedAtLimit, "limit");
        if (empty == QuietReads::Empty::early || reads.quiet == 0)
            continue;
        if (responded)
            return finish(Drain::ended, "ended");
        // A single quiet window may be a pause between two bursts.
        if (reads.quiet < 2)
            continue;
        // All its data came: its response, should it come, is a late answer the first question reads.
        if (dataEnd && framing.read >= *dataEnd)
            return finish(Drain::ended, "ended");
        KestruneLog::warn(LogLine("usb.drain").field("result", "unsettled").field("bytes", framing.read));
        return finish(Drain::unsettled, "stopped-flowing");
    }
}

} // namespace kestrune
