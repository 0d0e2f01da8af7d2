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
#include <vector>

// Bringing the device back to idle after an abandoned transaction: the still-image class requests
// (cancel, device status, reset), cleared halts and drained input.
namespace kestrune {

using namespace usbtransport;

void USBMTPTransport::clearHalt(quint8 endpoint) {
    // Outside the lock: the control request can take as long as the device lets it, and close()
    // must not wait behind it. The connection stays while this worker is in its call.
    const int cleared = connection_->clearHalt(endpoint);
    if (cleared != LIBUSB_SUCCESS)
        KestruneLog::warn(LogLine("usb.clear-halt")
                              .field("endpoint", mtpHexCode(endpoint))
                              .field("status", usbErrorText(cleared)));
}

USBMTPTransport::Recovery USBMTPTransport::recover(std::optional<quint32> transactionID) {
    USBDeviceConnection& connection = *connection_;
    const unsigned timeoutMs = milliseconds(environment_.controlTimeout);
    USBAbandonedTransactions& abandoned = USBAbandonedTransactions::process();
    if (transactionID) {
        // Kept until the cancel is out, so that a recovery that fails here leaves it to the next open.
        abandoned.remember(deviceIdentity_, *transactionID);
        unsigned char data[6];
        qToLittleEndian<quint16>(cancellationCode, data);
        qToLittleEndian<quint32>(*transactionID, data + 2);
        const int sent = connection.controlTransfer(classRequestOut, cancelRequest, 0,
                                                    quint16(interfaceNumber_), data, sizeof data, timeoutMs);
        if (meansGone(sent))
            return Recovery::gone;
        KestruneLog::info(
            LogLine("usb.cancel-request").field("transaction", *transactionID).field("status", sent));
        if (sent >= 0)
            abandoned.settle(deviceIdentity_, *transactionID);
    }
    bool gone = false;
    std::optional<DeviceStatus> status = settledStatus(&gone);
    if (gone)
        return Recovery::gone;
    clearReportedHalts(status);
    bool idle = (!status || status->code != deviceBusy) && drainInput() == Drain::ended;
    const bool reset = !idle;
    if (!idle) {
        KestruneLog::warn(LogLine("usb.recovery").field("step", "device-reset"));
        const int reset = connection.controlTransfer(classRequestOut, deviceResetRequest, 0,
                                                     quint16(interfaceNumber_), nullptr, 0, timeoutMs);
        if (meansGone(reset))
            return Recovery::gone;
        status = settledStatus(&gone);
        if (gone)
            return Recovery::gone;
        clearReportedHalts(status);
        idle = reset >= 0 && (!status || status->code != deviceBusy) && drainInput() == Drain::ended;
    }
    if (!idle) {
        KestruneLog::warn(LogLine("usb.recovery").field("step", "port-reset"));
        const int reset = connection.resetDevice();
        if (reset == LIBUSB_ERROR_NOT_FOUND)
            return Recovery::reenumerated;
        if (reset != LIBUSB_SUCCESS)
            return Recovery::gone;
        clearHalt(endpoints_.in);
        clearHalt(endpoints_.out);
        // A failed read is left to the first command; only a device still sending is known stuck.
        if (drainInput() == Drain::stoppedAtLimit) {
            // Nothing is left to try; saying idle would only move the failure to the first
            // command's time-out.
            KestruneLog::warn(
                LogLine("usb.recovery").field("step", "gave-up").field("reason", "still-sending"));
            return Recovery::stillSending;
        }
    }
    // Over one way or another: nothing is left for a later open to cancel.
    if (transactionID)
        abandoned.settle(deviceIdentity_, *transactionID);
    setTransactionOpen(false);
    incomingHeader_.clear();
    incomingRemaining_ = 0;
    incomingUnbounded_ = false;
    return reset ? Recovery::idleAfterReset : Recovery::idle;
}

std::optional<USBMTPTransport::DeviceStatus> USBMTPTransport::settledStatus(bool* gone) {
    DeviceStatus status;
    for (int poll = 0; poll < std::max(1, environment_.statusPolls); ++poll) {
        if (poll > 0)
            environment_.pause(environment_.statusPause);
        unsigned char data[deviceStatusLength] = {};
        const int length =
            connection_->controlTransfer(classRequestIn, getDeviceStatusRequest, 0, quint16(interfaceNumber_),
                                         data, deviceStatusLength, milliseconds(environment_.controlTimeout));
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
                connection_->controlTransfer(standardEndpointIn, getStatusRequest, 0, endpoint, data,
                                             sizeof data, milliseconds(environment_.controlTimeout));
            halted = length == 2 && (data[0] & 0x01);
        }
        if (halted)
            clearHalt(endpoint);
    }
}

USBMTPTransport::Drain USBMTPTransport::drainInput() {
    received_.clear();
    pendingFailure_.reset();
    const qint64 length = std::max(packetSize_, drainRequestLength / packetSize_ * packetSize_);
    std::vector<unsigned char> buffer(static_cast<size_t>(length));
    const Deadline started = environment_.clock();
    const auto timeLimit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(environment_.drainTimeLimit);
    qint64 drained = 0;
    // Reads in a row that neither brought bytes nor waited out a quiet period.
    int inconclusive = 0;
    while (true) {
        const auto elapsed = environment_.clock() - started;
        if (drained > environment_.drainLimit || elapsed >= timeLimit) {
            // The device may be sending a whole object, or ignoring the cancel with pauses between
            // its bursts: it stopped at a limit, not at an end.
            KestruneLog::warn(LogLine("usb.drain")
                                  .field("result", "limit")
                                  .field("bytes", drained)
                                  .field("limit", environment_.drainLimit)
                                  .seconds("elapsed", std::chrono::duration<double>(elapsed).count()));
            return Drain::stoppedAtLimit;
        }
        const Deadline deadline =
            environment_.clock() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(environment_.drainTimeout);
        std::optional<Completion> completion;
        try {
            completion =
                transfer(endpoints_.in, buffer.data(), std::min(length, requestLength()), deadline, true);
        } catch (const MTPProtocolError& error) {
            KestruneLog::warn(LogLine("usb.drain")
                                  .field("result", "failed")
                                  .field("bytes", drained)
                                  .field("error", error.englishDescription()));
            return Drain::failed;
        }
        if (!completion)
            continue;
        drained += completion->actualLength;
        if (completion->status == LIBUSB_TRANSFER_STALL)
            clearHalt(endpoints_.in);
        if (completion->status == LIBUSB_TRANSFER_NO_DEVICE) {
            KestruneLog::warn(LogLine("usb.drain").field("result", "gone").field("bytes", drained));
            return Drain::failed;
        }
        // Only a read that waited its whole time-out for nothing finds the device quiet. One that
        // timed out holding bytes caught it pausing between two bursts: it is still sending.
        if (completion->status == LIBUSB_TRANSFER_TIMED_OUT && completion->actualLength == 0)
            break;
        const bool sending =
            completion->actualLength > 0 && (completion->status == LIBUSB_TRANSFER_COMPLETED ||
                                             completion->status == LIBUSB_TRANSFER_TIMED_OUT);
        // An empty transfer (the end of a data phase), a stall, a cancel: the next read tells.
        // A device that answers every read so has nothing left to send.
        inconclusive = sending ? 0 : inconclusive + 1;
        if (inconclusive >= drainInconclusiveReads)
            break;
    }
    if (drained > 0)
        KestruneLog::info(LogLine("usb.drained").field("bytes", drained));
    return Drain::ended;
}

} // namespace kestrune
