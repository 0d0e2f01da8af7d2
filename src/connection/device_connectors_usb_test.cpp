#include "connection/connection_test_support.h"
#include "connection/device_connectors.h"
#include "connection/device_session_controller.h"
#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/usb_abandoned_transactions.h"
#include "mtp/usb/usb_device_discovery.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <libusb.h>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectionPhase::Kind;

// The controller with the USB connector over the fake bus: a console an earlier start left inside
// an upload (its note in the state folder), which now holds its class requests, each running out
// of its whole time-out in the bus's virtual time.
class ConnectOverUSBTest : public ::testing::Test {
protected:
    ConnectOverUSBTest() {
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", QStringLiteral("connect-after-cancel"));
        backend->state->device.emplace();
        backend->state->change([](FakeMTPDevice& d) {
            d.awaitObject(10, 1024 * 1024);
            d.classRequestsHeld = true;
        });
        record = std::make_shared<USBAbandonedTransactions>(state.path() + "/Devices");
        record->remember(
            USBAbandonedTransactions::identity(device, 0, QStringLiteral("connect-after-cancel")),
            {10, true, true});
        DeviceSessionController::Options options;
        options.connector = usbConnector([this] {
            USBMTPTransport::Environment environment;
            environment.backend = backend;
            environment.pause = [](std::chrono::duration<double>) {};
            environment.clock = [this] { return backend->state->virtualTime(); };
            environment.abandoned = record;
            return environment;
        });
        options.discovery = discovery.discovery();
        options.pause = clock.pause();
        controller = std::make_unique<DeviceSessionController>(std::move(options));
    }

    ~ConnectOverUSBTest() override {
        backend->state->afterControl = nullptr;
        controlGate.open();
        if (controller) {
            controller->disconnect(false);
            settle();
        }
        controller.reset();
        settle();
    }

    Kind phase() const { return controller->snapshot().phase.kind(); }

    USBDeviceInfo device = fakeDevice(1, {2}, 5, 0x057E, 0x201D);
    USBMTPDeviceDescriptor descriptor{
        usbInterfaceID(device, 0), 0x057E, 0x201D, QStringLiteral("Switch"), {}};
    std::shared_ptr<FakeUSBBackend> backend = std::make_shared<FakeUSBBackend>();
    QTemporaryDir state;
    std::shared_ptr<USBAbandonedTransactions> record;
    FakeDiscovery discovery;
    ManualClock clock;
    std::unique_ptr<DeviceSessionController> controller;
    // The first attempt's open waits here after the control request it is held at.
    ThreadGate controlGate;
};

// The user presses Cancel while the open's recovery waits on such a console (its Device Reset ran
// out), then Connect 0.1 s later: the cancelled open ends at the stop, with no request after it, so
// the new attempt opens the device at once instead of after the status polls' and the drain's
// time-outs (5 s each for a poll). The new attempt is held at its own Device Reset, the upload
// still noted for it.
TEST_F(ConnectOverUSBTest, AConnectPressedJustAfterACancelOfTheRecoveringOpenStartsAtOnce) {
    std::atomic<int> held = 0;
    std::atomic<bool> firstGoesOn = false;
    controlGate.shut();
    backend->state->afterControl = [&](quint8 request, int result) {
        if (request != 0x66 || result != LIBUSB_ERROR_TIMEOUT)
            return;
        if (++held == 1)
            controlGate.pass([&] { return firstGoesOn.load(); });
        else
            controlGate.pass();
    };
    controller->connect(descriptor, false);
    ASSERT_TRUE(pumpUntil([&] { return held == 1 && controlGate.isWaiting(); }));
    const qint64 cancelledAt = backend->state->virtualMicroseconds;
    qsizetype controlsAtCancel = 0;
    {
        const std::lock_guard lock(backend->state->mutex);
        ASSERT_EQ(backend->state->openedAt.size(), 1);
        controlsAtCancel = qsizetype(backend->state->controls.size());
    }

    // The connection screen's Cancel, then Connect a tenth of a second later.
    controller->disconnect(false);
    backend->state->virtualMicroseconds += 100'000;
    controller->connect(descriptor, false);
    // The cancelled open goes on; the new attempt waits at its own Device Reset.
    firstGoesOn = true;
    controlGate.poke();
    ASSERT_TRUE(pumpUntil([&] { return held == 2 && controlGate.isWaiting(); }))
        << "the new attempt reached the console";
    const std::lock_guard lock(backend->state->mutex);
    ASSERT_EQ(backend->state->openedAt.size(), 2);
    const auto waited = std::chrono::microseconds(backend->state->openedAt[1] - cancelledAt);
    EXPECT_LT(waited, 200ms) << "the new attempt opened the device " << waited.count() / 1000
                             << " ms after the Cancel";
    const QStringList& events = backend->state->events;
    const qsizetype secondOpen = events.lastIndexOf("open");
    qsizetype controlsBefore = 0;
    for (qsizetype i = 0; i < secondOpen; ++i)
        controlsBefore += events[i].startsWith("control") ? 1 : 0;
    EXPECT_EQ(controlsBefore, controlsAtCancel) << "no request of the cancelled open after the Cancel";
    EXPECT_TRUE(controller->isConnecting());
    EXPECT_EQ(QDir(record->folder()).entryList(QDir::Files).size(), 1)
        << "the upload stays noted for the attempt that follows";
}

} // namespace
} // namespace kestrune::testing
