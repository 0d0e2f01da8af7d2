#pragma once

// A console on the fake USB bus of the transport's tests, as the transport's benchmarks use it: one
// device with its serial, answering commands as `onCommand` says, and the transport's environment
// on the fake's virtual clock (the fake moves it by every time-out it serves at once; pauses are
// skipped).
#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/usb_abandoned_transactions.h"
#include "mtp/usb/usb_device_discovery.h"
#include "mtp/usb/usb_mtp_transport.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace kestrune::bench {

struct FakeSwitchBus {
    using OnCommand = std::function<void(testing::FakeMTPDevice&, quint16, quint32, const QByteArray&)>;

    // `abandonedFolder`: where notes of abandoned transactions are kept; empty, in memory only.
    FakeSwitchBus(OnCommand onCommand, const QString& abandonedFolder = {})
        : backend(std::make_shared<testing::FakeUSBBackend>())
        , device(testing::fakeDevice(1, {2}, 5, 0x057E, 0x201D))
        , descriptor{usbInterfaceID(device, 0), 0x057E, 0x201D, "Switch", ""} {
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", QStringLiteral("bench"));
        backend->state->device.emplace();
        backend->state->device->onCommand = std::move(onCommand);
        environment.backend = backend;
        environment.pause = [](std::chrono::duration<double>) {};
        environment.clock = [state = backend->state] { return state->virtualTime(); };
        environment.abandoned = std::make_shared<USBAbandonedTransactions>(abandonedFolder);
    }

    std::shared_ptr<testing::FakeUSBBackend> backend;
    USBDeviceInfo device;
    USBMTPDeviceDescriptor descriptor;
    USBMTPTransport::Environment environment;
};

// An MTP command container without parameters.
inline QByteArray command(quint16 code, quint32 transaction) {
    return testing::FakeMTPDevice::container(1, code, transaction);
}

} // namespace kestrune::bench
