#pragma once

#include "mtp/usb/usb_backend.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune::testing {

struct FakeUSBTransfer {
    quint8 endpoint = 0;
    int length = 0;
    unsigned timeoutMs = 0;
    // The bytes of an OUT transfer.
    QByteArray sent;
};

// How the fake device answers one submitted transfer.
struct FakeUSBReply {
    // Non-zero: the submission is refused with this libusb error.
    int submitError = 0;
    int status = 0; // LIBUSB_TRANSFER_COMPLETED
    // -1: the whole request (OUT) or the size of data (IN).
    int actualLength = -1;
    QByteArray data;
    // Stays in flight until cancelled.
    bool hold = false;

    static FakeUSBReply refused(int error);
    static FakeUSBReply withStatus(int status, int actualLength);
    static FakeUSBReply withData(QByteArray data);
    static FakeUSBReply held();
};

// What a fake device did and will do; shared by the backend, its connections and the test.
struct FakeUSBState {
    std::mutex mutex;
    std::condition_variable changed;
    // "claim 0", "detach 0", "attach 0", "release 0", "clear-halt 0x81", "submit 0x81 512",
    // "cancel", "complete 3", "close", in the order they happened.
    QStringList events;
    std::vector<FakeUSBTransfer> transfers;

    // Results of the next claims; 0 once empty.
    std::deque<int> claimResults;
    int kernelDriverActive = 0;
    int detachResult = 0;
    // How long a cancelled transfer takes to complete, on the event thread.
    std::chrono::milliseconds cancelDelay{0};
    // Called outside the lock for every submitted transfer; completes it at once when unset.
    std::function<FakeUSBReply(const FakeUSBTransfer&)> answer;

    void record(const QString& event);
    // Waits (up to a few seconds) until an event starting with the prefix was recorded.
    bool waitFor(const QString& prefix);
    qsizetype count(const QString& prefix);
};

class FakeUSBBackend final : public USBBackend {
public:
    std::shared_ptr<FakeUSBState> state = std::make_shared<FakeUSBState>();
    int listResult = 0;
    QList<USBDeviceInfo> devices;
    // Keyed "<sysfs name>/<attribute>"; a missing key reads as a failure.
    QHash<QString, QString> attributes;
    int attributeReads = 0;
    int openResult = 0;

    int listDevices(QList<USBDeviceInfo>* out) override;
    std::optional<QString> deviceAttribute(const USBDeviceInfo& device, const QString& name) override;
    std::unique_ptr<USBDeviceConnection> open(const USBDeviceInfo& device, int* error) override;
};

// A device with one interface of class 6 and the given endpoints: address, attributes, packet size.
USBDeviceInfo fakeDevice(quint8 bus, QList<quint8> ports, quint8 address, quint16 vendorID, quint16 productID,
                         QList<USBEndpointInfo> endpoints = {{0x81, 2, 512}, {0x01, 2, 512}, {0x82, 3, 64}},
                         quint8 interfaceNumber = 0, quint8 interfaceClass = 6);

} // namespace kestrune::testing
