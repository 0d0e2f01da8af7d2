#pragma once

#include <QByteArray>
#include <QtEndian>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <libusb.h>
#include <vector>

// Values shared by the USB transport's transfer and device-recovery code; not an interface.
namespace kestrune::usbtransport {

// Longer time-outs are cut here, far below what libusb's 32-bit milliseconds can hold.
constexpr double longestTimeoutSeconds = 1e6;

// The still-image class requests on the control pipe (USB Still Image Capture Device Definition).
inline constexpr quint8 classRequestOut = 0x21; // host to device, class, interface
inline constexpr quint8 classRequestIn = 0xA1;  // device to host, class, interface
inline constexpr quint8 cancelRequest = 0x64;
inline constexpr quint8 deviceResetRequest = 0x66;
inline constexpr quint8 getDeviceStatusRequest = 0x67;
inline constexpr quint16 cancellationCode = 0x4001;
inline constexpr quint16 deviceBusy = 0x2019;
// Room for the status code and a dozen halted endpoints.
inline constexpr quint16 deviceStatusLength = 64;
// Standard GET_STATUS of an endpoint (halt in bit 0) and of the device.
inline constexpr quint8 standardEndpointIn = 0x82;
inline constexpr quint8 standardDeviceIn = 0x80;
inline constexpr quint8 getStatusRequest = 0x00;
inline constexpr quint16 commandContainer = 1;
inline constexpr quint16 dataContainer = 2;
inline constexpr quint16 responseContainer = 3;
inline constexpr quint16 eventContainer = 4;
inline constexpr qint64 containerHeaderLength = 12;
// A response with all five parameters.
inline constexpr qint64 longestResponseLength = 32;
inline constexpr qint64 drainRequestLength = 64 * 1024;
// Reading away a transfer that goes on flowing: longer reads, fewer wake-ups, and how often the
// open tells how far it got.
inline constexpr qint64 streamRequestLength = 1024 * 1024;
inline constexpr std::chrono::milliseconds readingAwayReportInterval{250};
// Reads in a row that count as one quiet period although none waited one out (see drainInput()).
inline constexpr int drainInconclusiveReads = 3;
// Empty reads in a row that timed out before their whole window was over on the environment's
// clock: that clock does not move with libusb's, and the drain stops at its limit.
inline constexpr int drainEarlyReads = 16;

// A late answer is a response, or the small dataset of the transport's own question with it.
inline constexpr qint64 longestStrayLength = 64 * 1024;
// The commands whose late answers are told apart from the answer awaited.
inline constexpr size_t recentTransactionCount = 64;
// The transport's own question: GetDeviceInfo, valid in and outside a session, under transaction 0,
// the one of operations outside a session, which an open session never uses. Copies asked again go
// under transactions of their own (USBMTPTransport::questionCopyTransaction).
inline constexpr quint16 getDeviceInfoOperation = 0x1001;
inline constexpr quint32 questionTransaction = 0;
// PTP reserves 0xFFFFFFFF: the copies count down from just below it.
inline constexpr quint32 reservedTransaction = 0xFFFFFFFF;
inline constexpr quint32 firstQuestionCopyTransaction = reservedTransaction - 1;

// Takes the transaction of the next copy of the question from the countdown `next`: never 0, the
// question's own, nor the reserved one, nor one of `recent` (an answer under it would be taken for
// that command's). `recent` holds a bounded few, so a free one is always near.
inline quint32 takeQuestionCopyTransaction(quint32& next, const std::vector<quint32>& recent) {
    while (next == questionTransaction || next == reservedTransaction ||
           std::find(recent.begin(), recent.end(), next) != recent.end())
        --next;
    return next--;
}

// A command container sent whole.
inline bool isCommandContainer(const QByteArray& data) {
    if (data.size() < containerHeaderLength)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    return qFromLittleEndian<quint16>(bytes + 4) == commandContainer &&
           qFromLittleEndian<quint32>(bytes) == quint32(data.size());
}

// A read of about `length` bytes in whole packets, one at least: a device sends a packet whole, and
// one that comes into a shorter request overflows it.
inline qint64 wholePackets(qint64 length, qint64 packet) {
    return std::max(packet, length / packet * packet);
}

// The fewest whole packets that hold `length` bytes, one at least.
inline qint64 roundUpToPackets(qint64 length, qint64 packet) {
    return std::max<qint64>(1, (length + packet - 1) / packet) * packet;
}

// A read that waits for an answer asks for the fewest whole packets that hold the longest response
// (one, but where packets are shorter than 32 bytes). usbfs allocates the whole length of every
// request and counts it against its memory budget, however little comes.
inline qint64 answerReadLength(qint64 packet) {
    return roundUpToPackets(longestResponseLength, packet);
}

inline unsigned milliseconds(std::chrono::duration<double> duration) {
    return static_cast<unsigned>(
        std::clamp(std::ceil(duration.count() * 1000), 1.0, longestTimeoutSeconds * 1000));
}

inline bool meansGone(int error) {
    return error == LIBUSB_ERROR_NO_DEVICE || error == LIBUSB_ERROR_NOT_FOUND;
}

} // namespace kestrune::usbtransport
