#include "mtp/usb/usb_mtp_transport.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/usb/usb_device_discovery.h"
#include "mtp/usb/usb_status.h"

#include <QLocale>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <libusb.h>
#include <limits>
#include <new>
#include <thread>

namespace kestrune {

namespace {

constexpr qint64 smallestPacketSize = 64;
// Longer time-outs are cut here, far below what libusb's 32-bit milliseconds can hold.
constexpr double longestTimeoutSeconds = 1e6;
// libusb counts a request's bytes in an int.
constexpr qint64 largestRequestLength = qint64(1) << 30;

QString text(const char* english) {
    return QString::fromUtf8(english);
}

QString programHoldsInterfaceText() {
    return text(
        QT_TRID_NOOP("another program is using the interface, such as the file manager's MTP service "
                     "(gvfs in GNOME, KIO in KDE) or another MTP app. Unmount or eject the device in the "
                     "file manager, or quit that app, then try again."));
}

QString kernelDriverHoldsInterfaceText() {
    return text(
        QT_TRID_NOOP("a kernel driver is bound to the interface. Kestrune can detach it when you let it "
                     "take the interface over."));
}

QString accessDeniedText() {
    return text(
        QT_TRID_NOOP("Kestrune may not open this USB device. Install the udev rule 70-kestrune.rules "
                     "(see the README) so that the logged-in user can use the console, then reconnect "
                     "the cable."));
}

bool meansGone(int error) {
    return error == LIBUSB_ERROR_NO_DEVICE || error == LIBUSB_ERROR_NOT_FOUND;
}

[[noreturn]] void failOpen(int error) {
    if (meansGone(error))
        throw MTPProtocolError::disconnected();
    if (error == LIBUSB_ERROR_ACCESS)
        throw MTPProtocolError::transport(accessDeniedText());
    throw MTPProtocolError::transport(usbErrorText(error));
}

struct Endpoints {
    std::optional<quint8> in;
    std::optional<quint8> out;
    qint64 packetSize = smallestPacketSize;
};

Endpoints chooseEndpoints(const USBInterfaceInfo& interface) {
    Endpoints chosen;
    for (const USBEndpointInfo& endpoint : interface.endpoints) {
        if ((endpoint.attributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK)
            continue;
        chosen.packetSize = std::max<qint64>(chosen.packetSize, endpoint.maxPacketSize & 0x7FF);
        // A later endpoint of the same direction replaces an earlier one.
        if (endpoint.address & LIBUSB_ENDPOINT_IN)
            chosen.in = endpoint.address;
        else
            chosen.out = endpoint.address;
    }
    return chosen;
}

// Claims the interface; with requestingRelease a bound kernel driver is detached first. Returns
// whether a driver was detached, so that closing can give the interface back to it.
bool claimInterface(USBDeviceConnection& connection, int interfaceNumber, bool requestingRelease,
                    const std::stop_token& token, const USBMTPTransport::Environment& environment) {
    const int first = connection.claimInterface(interfaceNumber);
    if (first == LIBUSB_SUCCESS)
        return false;
    if (meansGone(first))
        throw MTPProtocolError::disconnected();
    if (first != LIBUSB_ERROR_BUSY)
        throw MTPProtocolError::transport(usbErrorText(first));

    // usbfs, the driver of every libusb program, does not count as a kernel driver here.
    const bool kernelDriver = connection.kernelDriverActive(interfaceNumber) == 1;
    // A program holding the interface is never stopped: the user closes it.
    if (!requestingRelease || !kernelDriver)
        throw MTPProtocolError::interfaceBusy(kernelDriver ? kernelDriverHoldsInterfaceText()
                                                           : programHoldsInterfaceText());
    checkCancellation(token);
    const int detach = connection.detachKernelDriver(interfaceNumber);
    if (detach == LIBUSB_ERROR_NO_DEVICE)
        throw MTPProtocolError::disconnected();
    // NOT_FOUND: the driver let go by itself meanwhile.
    if (detach != LIBUSB_SUCCESS && detach != LIBUSB_ERROR_NOT_FOUND)
        throw MTPProtocolError::interfaceReleaseFailed(usbErrorText(detach));
    const bool detached = detach == LIBUSB_SUCCESS;
    auto reattach = qScopeGuard([&] {
        if (detached)
            connection.attachKernelDriver(interfaceNumber);
    });

    int last = first;
    for (int attempt = 0; attempt < USBMTPTransport::releaseAttempts; ++attempt) {
        checkCancellation(token);
        environment.pause(USBMTPTransport::releasePause);
        checkCancellation(token);
        last = connection.claimInterface(interfaceNumber);
        if (last == LIBUSB_SUCCESS) {
            reattach.dismiss();
            return detached;
        }
        if (meansGone(last))
            throw MTPProtocolError::disconnected();
    }
    throw MTPProtocolError::interfaceReleaseFailed(usbErrorText(last));
}

// The shortest decimal form with a fractional part: 60 seconds is "60.0".
QString secondsText(double seconds) {
    QString result = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(seconds) && !result.contains(QLatin1Char('.')) && !result.contains(QLatin1Char('e')))
        result += QStringLiteral(".0");
    return result;
}

template <typename Fn> auto logged(const QString& context, Fn fn) {
    try {
        return fn();
    } catch (const MTPProtocolError& error) {
        KestruneLog::error(error, context);
        throw;
    } catch (const std::exception& error) {
        KestruneLog::error(error, context);
        throw MTPProtocolError::transport(describeError(error));
    }
}

} // namespace

struct USBMTPTransport::Request {
    quint64 id = 0;
    bool done = false;
    Completion completion;
};

USBMTPTransport::Environment USBMTPTransport::Environment::system() {
    Environment environment;
    environment.backend = systemUSBBackend();
    environment.pause = [](std::chrono::duration<double> duration) { std::this_thread::sleep_for(duration); };
    environment.clock = [] { return std::chrono::steady_clock::now(); };
    return environment;
}

QList<USBMTPDeviceDescriptor> USBMTPTransport::discover() {
    return discoverUSBMTPDevices(*systemUSBBackend(), USBDeviceStringCache::shared());
}

std::shared_ptr<USBMTPTransport> USBMTPTransport::open(const USBMTPDeviceDescriptor& descriptor,
                                                       bool requestingRelease, std::stop_token token) {
    return open(descriptor, requestingRelease, std::move(token), Environment::system());
}

std::shared_ptr<USBMTPTransport> USBMTPTransport::open(const USBMTPDeviceDescriptor& descriptor,
                                                       bool requestingRelease, std::stop_token token,
                                                       Environment environment) {
    checkCancellation(token);
    // Only the id counts: the other fields may be stale texts of an earlier discovery.
    QList<USBDeviceInfo> devices;
    if (environment.backend->listDevices(&devices) != LIBUSB_SUCCESS)
        throw MTPProtocolError::disconnected();
    const USBDeviceInfo* device = nullptr;
    const USBInterfaceInfo* interface = nullptr;
    for (const USBDeviceInfo& candidate : devices) {
        for (const USBInterfaceInfo& entry : candidate.interfaces) {
            if (!interface && usbInterfaceID(candidate, entry.number) == descriptor.id) {
                device = &candidate;
                interface = &entry;
            }
        }
    }
    if (!interface)
        throw MTPProtocolError::disconnected();
    const Endpoints endpoints = chooseEndpoints(*interface);
    if (!endpoints.in || !endpoints.out)
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("bulk IN/OUT endpoints were not found")));

    checkCancellation(token);
    int error = LIBUSB_SUCCESS;
    std::unique_ptr<USBDeviceConnection> connection = environment.backend->open(*device, &error);
    if (!connection)
        failOpen(error == LIBUSB_SUCCESS ? LIBUSB_ERROR_OTHER : error);
    const bool detached =
        claimInterface(*connection, interface->number, requestingRelease, token, environment);
    if (token.stop_requested()) {
        connection->releaseInterface(interface->number);
        if (detached)
            connection->attachKernelDriver(interface->number);
        throw CancellationError{};
    }
    return std::shared_ptr<USBMTPTransport>(
        new USBMTPTransport(std::move(environment), std::move(connection), interface->number, *endpoints.in,
                            *endpoints.out, endpoints.packetSize, detached));
}

USBMTPTransport::USBMTPTransport(Environment environment, std::unique_ptr<USBDeviceConnection> connection,
                                 int interfaceNumber, quint8 inEndpoint, quint8 outEndpoint,
                                 qint64 packetSize, bool reattachKernelDriver)
    : environment_(std::move(environment))
    , interfaceNumber_(interfaceNumber)
    , inEndpoint_(inEndpoint)
    , outEndpoint_(outEndpoint)
    , packetSize_(packetSize)
    , reattachKernelDriver_(reattachKernelDriver)
    , connection_(std::move(connection))
    , requestLimit_(std::clamp(environment_.maximumRequestLength, packetSize, largestRequestLength)) {}

USBMTPTransport::~USBMTPTransport() {
    close();
}

void USBMTPTransport::write(const QByteArray& data, MTPTimeout timeout) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            throw MTPProtocolError::disconnected();
    }
    const QString context =
        QStringLiteral("usb.write bytes=%1 timeout=%2").arg(data.size()).arg(secondsText(timeout.count()));
    logged(context, [&] { writeUnlogged(data, deadlineAfter(timeout)); });
}

void USBMTPTransport::writeZeroLengthPacket(MTPTimeout timeout) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            throw MTPProtocolError::disconnected();
    }
    const QString context = QStringLiteral("usb.write-zlp timeout=%1").arg(secondsText(timeout.count()));
    logged(context, [&] {
        const std::optional<Completion> completion =
            transfer(outEndpoint_, nullptr, 0, deadlineAfter(timeout));
        if (completion->status != LIBUSB_TRANSFER_COMPLETED)
            failCompletion(completion->status);
    });
}

QByteArray USBMTPTransport::read(qint64 maximumLength, MTPTimeout timeout) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            throw MTPProtocolError::disconnected();
    }
    if (maximumLength <= 0)
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("a USB read must ask for at least one byte")));
    // A fresh buffer per call; only the bytes received are copied into the result.
    std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[static_cast<size_t>(maximumLength)]);
    if (!buffer)
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("could not allocate a USB buffer")));
    const QString context = QStringLiteral("usb.read maximum-bytes=%1 timeout=%2")
                                .arg(maximumLength)
                                .arg(secondsText(timeout.count()));
    return logged(context, [&] { return readUnlogged(buffer.get(), maximumLength, deadlineAfter(timeout)); });
}

void USBMTPTransport::close() {
    std::unique_ptr<USBDeviceConnection> connection;
    {
        std::unique_lock lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        for (const std::shared_ptr<Request>& request : inFlight_)
            connection_->cancelTransfer(request->id);
        // libusb may not free a transfer or close its device before the completion has run.
        completed_.wait(lock, [this] { return inFlight_.empty(); });
        connection = std::move(connection_);
    }
    connection->releaseInterface(interfaceNumber_);
    if (reattachKernelDriver_)
        connection->attachKernelDriver(interfaceNumber_);
}

void USBMTPTransport::writeUnlogged(const QByteArray& data, Deadline deadline) {
    // A shared copy keeps the bytes alive; libusb only reads the buffer of an OUT transfer.
    const QByteArray bytes = data;
    auto* base = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
    const qint64 total = bytes.size();
    qint64 sent = 0;
    do {
        // Every request but the last is a whole number of packets, so the device sees no short
        // packet before the data really ends.
        const qint64 length = std::min(total - sent, requestLength());
        const std::optional<Completion> completion = transfer(outEndpoint_, base + sent, length, deadline);
        if (!completion)
            continue;
        if (completion->status != LIBUSB_TRANSFER_COMPLETED)
            failCompletion(completion->status);
        if (completion->actualLength != length)
            throw MTPProtocolError::transport(
                QStringLiteral(QT_TRID_NOOP("sent %1 of %2 bytes")),
                {QString::number(sent + completion->actualLength), QString::number(total)});
        sent += length;
    } while (sent < total);
}

QByteArray USBMTPTransport::readUnlogged(unsigned char* buffer, qint64 maximumLength, Deadline deadline) {
    qint64 received = 0;
    while (received < maximumLength) {
        const qint64 length = std::min(maximumLength - received, requestLength());
        const std::optional<Completion> completion =
            transfer(inEndpoint_, buffer + received, length, deadline);
        if (!completion)
            continue;
        if (completion->status != LIBUSB_TRANSFER_COMPLETED) {
            if (completion->status == LIBUSB_TRANSFER_STALL && received + completion->actualLength == 0) {
                // Nothing to deliver yet. A halted endpoint stays halted on Linux until cleared,
                // and the caller's next read would only stall again.
                const std::lock_guard lock(mutex_);
                if (!closed_) {
                    const int cleared = connection_->clearHalt(inEndpoint_);
                    if (cleared != LIBUSB_SUCCESS)
                        KestruneLog::warn(QStringLiteral("usb.clear-halt failed status=") +
                                          usbErrorText(cleared));
                }
                return {};
            }
            failCompletion(completion->status);
        }
        received += completion->actualLength;
        // A short request means the device ended its transfer.
        if (completion->actualLength < length)
            break;
    }
    return QByteArray(reinterpret_cast<const char*>(buffer), received);
}

std::optional<USBMTPTransport::Completion> USBMTPTransport::transfer(quint8 endpoint, unsigned char* buffer,
                                                                     qint64 length, Deadline deadline) {
    auto request = std::make_shared<Request>();
    std::unique_lock lock(mutex_);
    if (closed_)
        throw MTPProtocolError::disconnected();
    // libusb reads 0 ms as "no time-out": a spent deadline still gets one millisecond.
    const double remainingMs =
        std::chrono::duration<double, std::milli>(deadline - environment_.clock()).count();
    const auto timeoutMs =
        static_cast<unsigned>(std::clamp(std::ceil(remainingMs), 1.0, longestTimeoutSeconds * 1000));
    auto completion = [this, request](int status, int actualLength) {
        const std::lock_guard guard(mutex_);
        request->done = true;
        request->completion = {status, actualLength};
        std::erase(inFlight_, request);
        completed_.notify_all();
    };
    const int status = connection_->submitBulkTransfer(endpoint, buffer, static_cast<int>(length), timeoutMs,
                                                       std::move(completion), &request->id);
    if (status == LIBUSB_ERROR_NO_MEM && length > packetSize_) {
        // usbfs is out of its memory budget: go on in halves, whole packets each.
        const qint64 halved = std::max(packetSize_, length / 2 / packetSize_ * packetSize_);
        qint64 current = requestLimit_.load();
        while (halved < current && !requestLimit_.compare_exchange_weak(current, halved)) {
        }
        KestruneLog::warn(QStringLiteral("usb.request-limit bytes=%1").arg(requestLimit_.load()));
        return std::nullopt;
    }
    if (status == LIBUSB_ERROR_NO_DEVICE)
        throw MTPProtocolError::disconnected();
    if (status != LIBUSB_SUCCESS)
        throw MTPProtocolError::transport(usbErrorText(status));
    inFlight_.push_back(request);
    completed_.wait(lock, [&request] { return request->done; });
    return request->completion;
}

USBMTPTransport::Deadline USBMTPTransport::deadlineAfter(MTPTimeout timeout) const {
    const double seconds = std::clamp(timeout.count(), 0.0, longestTimeoutSeconds);
    return environment_.clock() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(std::isnan(seconds) ? 0.0 : seconds));
}

void USBMTPTransport::failCompletion(int status) {
    switch (status) {
    case LIBUSB_TRANSFER_NO_DEVICE:
        throw MTPProtocolError::disconnected();
    case LIBUSB_TRANSFER_CANCELLED: {
        // Only close() cancels a transfer.
        const std::lock_guard lock(mutex_);
        if (closed_)
            throw MTPProtocolError::disconnected();
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the transfer was cancelled")));
    }
    case LIBUSB_TRANSFER_TIMED_OUT:
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the transfer timed out")));
    case LIBUSB_TRANSFER_STALL:
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the endpoint stalled")));
    case LIBUSB_TRANSFER_OVERFLOW:
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the device sent more data than asked for")));
    case LIBUSB_TRANSFER_ERROR:
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the transfer failed")));
    default:
        throw MTPProtocolError::transport(QStringLiteral(QT_TRID_NOOP("transfer status %1")),
                                          {QString::number(status)});
    }
}

qint64 USBMTPTransport::requestLength() const {
    return std::max(packetSize_, requestLimit_.load() / packetSize_ * packetSize_);
}

} // namespace kestrune
