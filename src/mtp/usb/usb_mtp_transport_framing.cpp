#include "mtp/mtp_codes.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/usb/usb_abandoned_transactions.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "mtp/usb/usb_transport_internals.h"

#include <QtEndian>
#include <algorithm>

// Following the containers on the wire: which transaction is in flight, how far its outgoing data
// phase got, and where the incoming containers begin and end. The recovery and the settling decide
// from it what the device may still be doing.
namespace kestrune {

using namespace usbtransport;

void USBMTPTransport::setTransactionOpen(bool open) {
    transactionOpen_ = open;
    // Over, or another begins: the device is inside no data phase of the one noted.
    dropLiveNote();
    const std::lock_guard lock(mutex_);
    liveTransaction_ = open ? std::optional<quint32>(transactionID_) : std::nullopt;
}

void USBMTPTransport::noteLive(bool sending, bool mayAwaitTail) {
    if (!transactionID_)
        return;
    liveNote_ = LiveNote{*transactionID_, mayAwaitTail};
    abandoned().keepLive(deviceIdentity_, {*transactionID_, sending, mayAwaitTail});
}

void USBMTPTransport::dropLiveNote() {
    if (const std::optional<LiveNote> note = std::exchange(liveNote_, std::nullopt))
        abandoned().dropLive(deviceIdentity_, note->transaction);
}

bool USBMTPTransport::outgoingTailMayRemain() const {
    // A device ends a data phase the host sends at any short packet, whatever its container
    // states: every question, however far the object got, would end it.
    return outgoing_ == Outgoing::open;
}

bool USBMTPTransport::noHostDataWent() const {
    return awaitsHostData() && outgoingMoved_ == 0;
}

bool USBMTPTransport::awaitsHostData() const {
    if (!transactionOpen_)
        return false;
    if (outgoing_ != Outgoing::none)
        return outgoing_ == Outgoing::open;
    // The command went; the device now waits for the data its operation takes.
    return currentOperation_ == rawValue(MTPOperation::sendObjectInfo) ||
           currentOperation_ == rawValue(MTPOperation::sendObject) ||
           currentOperation_ == rawValue(MTPOperation::setObjectPropValue);
}

void USBMTPTransport::responseReceived() {
    lastResponse_ = incomingTransaction_;
    // A late answer to another transaction leaves the one in flight open.
    if (transactionID_ && incomingTransaction_ == *transactionID_)
        setTransactionOpen(false);
}

void USBMTPTransport::noteSent(const QByteArray& data) {
    if (data.size() < containerHeaderLength)
        return;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const quint32 length = qFromLittleEndian<quint32>(bytes);
    const quint16 type = qFromLittleEndian<quint16>(bytes + 4);
    if (transactionOpen_) {
        // The first data container of the transaction opens its outgoing data phase; later writes
        // are that container's bytes.
        if (outgoing_ == Outgoing::none && type == dataContainer) {
            outgoing_ = Outgoing::open;
            outgoingUnbounded_ = length == mtp::unknownLength;
            outgoingRemaining_ = outgoingUnbounded_ ? 0 : qint64(length);
            // A process that ends at any byte of it leaves the device inside: noted before the
            // first goes, in one write too (noted already where its command said it would come).
            if (!liveNote_)
                noteLive(true, true);
        }
        return;
    }
    // Only a container sent whole between transactions is a command; data phases follow one.
    if (type != commandContainer || length != quint32(data.size()))
        return;
    noteCommand(qFromLittleEndian<quint16>(bytes + 6), qFromLittleEndian<quint32>(bytes + 8));
}

void USBMTPTransport::noteCommand(quint16 operation, quint32 transaction) {
    transactionID_ = transaction;
    setTransactionOpen(true);
    awaitingAnswer_ = true;
    currentOperation_ = operation;
    if (recentTransactions_.empty() || recentTransactions_.back() != *transactionID_) {
        recentTransactions_.push_back(*transactionID_);
        if (recentTransactions_.size() > recentTransactionCount)
            recentTransactions_.erase(recentTransactions_.begin());
    }
    outgoing_ = Outgoing::none;
    outgoingMoved_ = 0;
    incomingHeader_.clear();
    incomingRemaining_ = 0;
    incomingUnbounded_ = false;
    // Before the command goes: the device waits for its data from then on.
    if (awaitsHostData())
        noteLive(true, true);
}

void USBMTPTransport::noteWritten(qint64 moved, bool completed) {
    if (!transactionOpen_ || outgoing_ != Outgoing::open)
        return;
    outgoingMoved_ += moved;
    if (outgoingUnbounded_) {
        // A container that states no length ends with a short packet, or a zero-length one.
        if (completed && (moved == 0 || moved % packetSize_ != 0))
            outgoing_ = Outgoing::over;
    } else {
        outgoingRemaining_ -= moved;
        if (outgoingRemaining_ <= 0)
            outgoing_ = Outgoing::over;
    }
    // The device has the whole object: what is left is its response, which the next open reads
    // away as a late answer.
    if (outgoing_ == Outgoing::over)
        dropLiveNote();
}

void USBMTPTransport::noteReceived(const char* bytes, qint64 count, bool transferEnded) {
    while (count > 0) {
        if (incomingUnbounded_) {
            // A data container over 4 GiB states no length: the end of the device's transfer ends it.
            if (transferEnded) {
                incomingUnbounded_ = false;
                dropLiveNote();
            }
            return;
        }
        if (incomingRemaining_ == 0) {
            const qint64 missing = containerHeaderLength - incomingHeader_.size();
            const qint64 taken = std::min(missing, count);
            incomingHeader_.append(bytes, taken);
            bytes += taken;
            count -= taken;
            if (incomingHeader_.size() < containerHeaderLength)
                return;
            const auto* header = reinterpret_cast<const uchar*>(incomingHeader_.constData());
            const quint32 length = qFromLittleEndian<quint32>(header);
            incomingType_ = qFromLittleEndian<quint16>(header + 4);
            incomingTransaction_ = qFromLittleEndian<quint32>(header + 8);
            incomingHeader_.clear();
            incomingUnbounded_ = length == mtp::unknownLength;
            incomingRemaining_ =
                incomingUnbounded_ ? 0 : std::max<qint64>(0, qint64(length) - containerHeaderLength);
            if (!incomingUnbounded_ && incomingRemaining_ == 0 && incomingType_ == responseContainer)
                responseReceived();
            // The rest of an object longer than the next open's drain reads away would keep the
            // device sending after a killed process: it is noted while it comes. A shorter one costs
            // no file write.
            if (incomingType_ == dataContainer && transactionOpen_ &&
                transactionID_ == incomingTransaction_ &&
                (incomingUnbounded_ || incomingRemaining_ > environment_.drainLimit))
                noteLive(false, false);
            continue;
        }
        const qint64 taken = std::min(incomingRemaining_, count);
        incomingRemaining_ -= taken;
        bytes += taken;
        count -= taken;
        if (incomingRemaining_ == 0 && incomingType_ == responseContainer)
            responseReceived();
        else if (incomingRemaining_ == 0 && incomingType_ == dataContainer)
            dropLiveNote();
    }
}

} // namespace kestrune
