#pragma once

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/usb_device_discovery.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "mtp/usb/usb_status.h"

#include <gtest/gtest.h>
#include <libusb.h>
#include <thread>

// The USB transport over the usbfs-like fake adapter, for the transport's tests and its recovery's.
namespace kestrune::usb_testing {

using namespace std::chrono_literals;
using testing::fakeDevice;
using testing::FakeUSBBackend;
using testing::FakeUSBReply;
using testing::FakeUSBTransfer;
using Case = MTPProtocolError::Case;

class USBMTPTransportTest : public ::testing::Test {
public:
    USBMTPTransportTest() {
        backend->devices = {device};
        // Abandoned transactions are remembered for the whole process by device: a serial number
        // of its own keeps this test's device apart from every other test's.
        static int fixtures = 0;
        serial = QStringLiteral("fixture-%1").arg(++fixtures);
        backend->attributes.insert(device.sysfsName() + "/serial", serial);
        environment.backend = backend;
        environment.pause = [this](std::chrono::duration<double> duration) {
            pauses.push_back(duration.count());
        };
        // The fake's paced input moves the clock by the time its reads waited.
        environment.clock = [this] {
            return now + std::chrono::microseconds(backend->state->virtualMicroseconds.load());
        };
    }

    USBMTPDeviceDescriptor descriptor() const {
        return {usbInterfaceID(device, 0), 0x057E, 0x201D, "Switch", ""};
    }

    // Opens and forgets the exchanges of the open itself (device status, drain, event read).
    std::shared_ptr<USBMTPTransport> open(bool requestingRelease = false, std::stop_token token = {}) {
        auto transport = USBMTPTransport::open(descriptor(), requestingRelease, token, environment);
        const std::lock_guard lock(backend->state->mutex);
        backend->state->transfers.clear();
        backend->state->controls.clear();
        return transport;
    }

    // The recorded events without the transfers (the recovery's waiting reads too) and control
    // requests.
    QStringList steps() {
        QStringList result;
        for (const QString& event : events()) {
            if (!event.startsWith("submit") && !event.startsWith("complete") &&
                !event.startsWith("control") && !event.startsWith("event-") && !event.startsWith("wait-read"))
                result.append(event);
        }
        return result;
    }

    void answer(std::function<FakeUSBReply(const FakeUSBTransfer&)> reply) {
        const std::lock_guard lock(backend->state->mutex);
        backend->state->answer = std::move(reply);
    }

    QStringList events() {
        const std::lock_guard lock(backend->state->mutex);
        return backend->state->events;
    }

    std::vector<FakeUSBTransfer> transfers() {
        const std::lock_guard lock(backend->state->mutex);
        return backend->state->transfers;
    }

    template <typename Fn> MTPProtocolError failure(Fn fn) {
        try {
            fn();
        } catch (const MTPProtocolError& error) {
            return error;
        }
        ADD_FAILURE() << "expected an MTPProtocolError";
        return MTPProtocolError::cancelled();
    }

    USBDeviceInfo device = fakeDevice(1, {2}, 5, 0x057E, 0x201D);
    QString serial;
    std::shared_ptr<FakeUSBBackend> backend = std::make_shared<FakeUSBBackend>();
    USBMTPTransport::Environment environment;
    std::vector<double> pauses;
    std::chrono::steady_clock::time_point now{};
};

// Opening

} // namespace kestrune::usb_testing
