#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kestrune {

// What the USB layer needs from libusb, small enough to fake in tests. Status values are libusb's
// own: 0 or a LIBUSB_ERROR_* code for calls, a LIBUSB_TRANSFER_* status for completions.

struct USBEndpointInfo {
    quint8 address = 0;
    quint8 attributes = 0;
    quint16 maxPacketSize = 0;
};

struct USBInterfaceInfo {
    quint8 number = 0;
    quint8 interfaceClass = 0;
    // Of alternate setting 0, the one a freshly configured device uses.
    QList<USBEndpointInfo> endpoints;
};

struct USBDeviceInfo {
    quint8 busNumber = 0;
    QList<quint8> portNumbers;
    quint8 address = 0;
    quint16 vendorID = 0;
    quint16 productID = 0;
    // The interfaces of the active configuration; empty when the device is not configured.
    QList<USBInterfaceInfo> interfaces;

    // The device's folder name under /sys/bus/usb/devices: "1-2.3", or "usb1" for a root hub.
    QString sysfsName() const;
};

// Called once per submitted transfer, on the connection's event thread, with the transfer status
// and the number of bytes moved.
using USBTransferCompletion = std::function<void(int status, int actualLength)>;

// One opened device with its own event thread. Destroying it closes the device; no transfer may
// be in flight by then.
class USBDeviceConnection {
public:
    virtual ~USBDeviceConnection() = default;

    // 1 when a kernel driver (not usbfs) is bound to the interface, 0 when none, else an error.
    virtual int kernelDriverActive(int interfaceNumber) = 0;
    virtual int detachKernelDriver(int interfaceNumber) = 0;
    virtual int attachKernelDriver(int interfaceNumber) = 0;
    virtual int claimInterface(int interfaceNumber) = 0;
    virtual int releaseInterface(int interfaceNumber) = 0;
    virtual int clearHalt(quint8 endpoint) = 0;
    // One control transfer on endpoint 0, blocking the caller until it ends (the event thread
    // keeps running). Returns the bytes moved or a LIBUSB_ERROR_* code; LIBUSB_ERROR_PIPE means
    // the device refused the request. The direction bit of requestType says whether data is sent
    // or filled in.
    virtual int controlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index,
                                unsigned char* data, quint16 length, unsigned timeoutMs) = 0;
    // The same, ended early with LIBUSB_ERROR_INTERRUPTED once the token asks to stop (also when it
    // asked before): a device that holds its class requests does not hold up a stop for the whole
    // time-out. Whether the device acted on a request cut short is not known.
    virtual int stoppableControlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index,
                                         unsigned char* data, quint16 length, unsigned timeoutMs,
                                         std::stop_token stop) = 0;
    // A USB port reset. LIBUSB_ERROR_NOT_FOUND: the device came back as a new device (another
    // address), and this connection can only be closed.
    virtual int resetDevice() = 0;

    // Queues one bulk transfer. On 0, *transfer names it and the completion runs exactly once,
    // never from inside this call; the buffer must stay valid until then. cancelTransfer may be
    // called with that name until the completion has returned.
    virtual int submitBulkTransfer(quint8 endpoint, unsigned char* buffer, int length, unsigned timeoutMs,
                                   USBTransferCompletion completion, quint64* transfer) = 0;
    // The same for an interrupt IN endpoint; timeoutMs 0 waits without limit.
    virtual int submitInterruptTransfer(quint8 endpoint, unsigned char* buffer, int length,
                                        unsigned timeoutMs, USBTransferCompletion completion,
                                        quint64* transfer) = 0;
    virtual void cancelTransfer(quint64 transfer) = 0;
};

class USBBackend {
public:
    virtual ~USBBackend() = default;

    // Every attached device with its descriptors; opens no device.
    virtual int listDevices(QList<USBDeviceInfo>* devices) = 0;
    // A text attribute of the device's sysfs folder ("product", "manufacturer") without its line
    // break; none when it cannot be read.
    virtual std::optional<QString> deviceAttribute(const USBDeviceInfo& device, const QString& name) = 0;
    // Opens the device now at the same bus and address. On failure returns null and sets *error.
    virtual std::unique_ptr<USBDeviceConnection> open(const USBDeviceInfo& device, int* error) = 0;
};

// The libusb-1.0 backend of this machine. Every connection gets its own libusb context and
// event thread, so closing one never waits on another's events.
std::shared_ptr<USBBackend> systemUSBBackend();

} // namespace kestrune
