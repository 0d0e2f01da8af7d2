#pragma once

#include "mtp/mtp_transport.h"
#include "mtp/usb/usb_backend.h"
#include "mtp/usb/usb_mtp_device_descriptor.h"

#include <QList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace kestrune {

// MTPTransport over the bulk IN and OUT endpoints of one USB interface, on libusb's asynchronous
// API. Transfers block the calling worker thread; their completions arrive on the connection's own
// event thread. close() from any thread cancels what is in flight, waits for those completions,
// then releases the interface and closes the device.
class USBMTPTransport final : public MTPTransport {
public:
    // What open and the transfers use of the outside world; tests replace all of it.
    struct Environment {
        std::shared_ptr<USBBackend> backend;
        // Blocks the calling thread; the pauses between claim attempts go through it.
        std::function<void(std::chrono::duration<double>)> pause;
        std::function<std::chrono::steady_clock::time_point()> clock;
        // The longest single request. usbfs refuses requests beyond its memory budget (often
        // 16 MiB for the whole machine), so longer reads and writes go out as several requests.
        qint64 maximumRequestLength = 4 * 1024 * 1024;

        static Environment system();
    };

    // Attempts to claim the interface after its kernel driver was detached, and the pause before each.
    static constexpr int releaseAttempts = 200;
    static constexpr std::chrono::milliseconds releasePause{10};

    // Every interface of class 6 except Apple's, in display order, without opening any device.
    static QList<USBMTPDeviceDescriptor> discover();

    // Opens the interface the descriptor names. Fails with disconnected when it is gone,
    // interfaceBusy when another program or a kernel driver holds it, interfaceReleaseFailed when
    // taking it over did not work, transport otherwise (no permission, no bulk endpoints), or
    // CancellationError once the token asks to stop. With requestingRelease a bound kernel driver
    // is detached; a program holding the interface is never stopped.
    static std::shared_ptr<USBMTPTransport> open(const USBMTPDeviceDescriptor& descriptor,
                                                 bool requestingRelease, std::stop_token token = {});
    static std::shared_ptr<USBMTPTransport> open(const USBMTPDeviceDescriptor& descriptor,
                                                 bool requestingRelease, std::stop_token token,
                                                 Environment environment);

    ~USBMTPTransport() override;

    qint64 maximumPacketSize() const override { return packetSize_; }
    void write(const QByteArray& data, MTPTimeout timeout) override;
    void writeZeroLengthPacket(MTPTimeout timeout) override;
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override;
    void close() override;

private:
    struct Request;
    struct Completion {
        int status = 0;
        int actualLength = 0;
    };

    USBMTPTransport(Environment environment, std::unique_ptr<USBDeviceConnection> connection,
                    int interfaceNumber, quint8 inEndpoint, quint8 outEndpoint, qint64 packetSize,
                    bool reattachKernelDriver);

    using Deadline = std::chrono::steady_clock::time_point;

    // Runs one request and waits for its completion. None when usbfs refused the length for
    // want of memory: the request limit was lowered and the caller sends a shorter request.
    std::optional<Completion> transfer(quint8 endpoint, unsigned char* buffer, qint64 length,
                                       Deadline deadline);
    void writeUnlogged(const QByteArray& data, Deadline deadline);
    QByteArray readUnlogged(unsigned char* buffer, qint64 maximumLength, Deadline deadline);
    Deadline deadlineAfter(MTPTimeout timeout) const;
    [[noreturn]] void failCompletion(int status);
    // The longest request, a whole number of packets, given what usbfs accepted so far.
    qint64 requestLength() const;

    Environment environment_;
    const int interfaceNumber_;
    const quint8 inEndpoint_;
    const quint8 outEndpoint_;
    const qint64 packetSize_;
    const bool reattachKernelDriver_;

    // Guards everything below: the closed flag, the connection and the requests in flight.
    mutable std::mutex mutex_;
    std::condition_variable completed_;
    bool closed_ = false;
    std::unique_ptr<USBDeviceConnection> connection_;
    std::vector<std::shared_ptr<Request>> inFlight_;
    std::atomic<qint64> requestLimit_;
};

} // namespace kestrune
