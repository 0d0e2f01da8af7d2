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

namespace kestrune {
namespace {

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
        environment.clock = [this] { return now; };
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

    // The recorded events without the transfers and control requests.
    QStringList steps() {
        QStringList result;
        for (const QString& event : events()) {
            if (!event.startsWith("submit") && !event.startsWith("complete") &&
                !event.startsWith("control") && !event.startsWith("event-"))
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

TEST_F(USBMTPTransportTest, ChoosesTheLastBulkEndpointOfEachDirectionAndTheLargestPacket) {
    struct Row {
        QList<USBEndpointInfo> endpoints;
        qint64 packetSize;
        quint8 in;
        quint8 out;
    };
    const Row rows[] = {
        {{{0x81, 2, 512}, {0x02, 2, 1024}, {0x83, 3, 2048}}, 1024, 0x81, 0x02},
        {{{0x81, 2, 512}, {0x01, 2, 512}, {0x85, 2, 512}}, 512, 0x85, 0x01},
        {{{0x81, 2, 8}, {0x01, 2, 32}}, 64, 0x81, 0x01},
        // The high bits of wMaxPacketSize count extra transactions, not bytes.
        {{{0x81, 2, 0x1800 | 512}, {0x01, 2, 512}}, 512, 0x81, 0x01},
    };
    for (const Row& c : rows) {
        device = fakeDevice(1, {2}, 5, 0x057E, 0x201D, c.endpoints);
        backend->devices = {device};
        const auto transport = open();
        EXPECT_EQ(transport->maximumPacketSize(), c.packetSize);
        answer({});
        transport->read(16, 1s);
        transport->write("x", 1s);
        EXPECT_EQ(transfers().at(transfers().size() - 2).endpoint, c.in);
        EXPECT_EQ(transfers().back().endpoint, c.out);
    }
}

TEST_F(USBMTPTransportTest, OpenFailures) {
    struct Row {
        const char* name;
        std::function<void(USBMTPTransportTest&)> setUp;
        MTPProtocolError::Case errorCase;
        QString text;
    };
    const Row rows[] = {
        {"interface gone", [](auto& t) { t.backend->devices = {fakeDevice(1, {2}, 6, 0x057E, 0x201D)}; },
         Case::disconnected, ""},
        {"listing fails", [](auto& t) { t.backend->listResult = LIBUSB_ERROR_OTHER; }, Case::disconnected,
         ""},
        {"only a bulk IN endpoint",
         [](auto& t) {
             t.backend->devices = {fakeDevice(1, {2}, 5, 0x057E, 0x201D, {{0x81, 2, 512}})};
         },
         Case::transport, "bulk IN/OUT endpoints were not found"},
        {"device gone at open", [](auto& t) { t.backend->openResult = LIBUSB_ERROR_NO_DEVICE; },
         Case::disconnected, ""},
        {"no permission", [](auto& t) { t.backend->openResult = LIBUSB_ERROR_ACCESS; }, Case::transport, ""},
        {"open fails", [](auto& t) { t.backend->openResult = LIBUSB_ERROR_IO; }, Case::transport,
         "Input/Output Error"},
        {"device gone at claim", [](auto& t) { t.backend->state->claimResults = {LIBUSB_ERROR_NO_DEVICE}; },
         Case::disconnected, ""},
    };
    for (const Row& c : rows) {
        backend = std::make_shared<FakeUSBBackend>();
        backend->devices = {device};
        environment.backend = backend;
        c.setUp(*this);
        const MTPProtocolError error = failure([&] { open(); });
        EXPECT_EQ(error.errorCase(), c.errorCase) << c.name;
        if (!c.text.isEmpty()) {
            EXPECT_EQ(error.text(), c.text) << c.name;
        }
        EXPECT_FALSE(events().contains("release 0")) << c.name;
    }
}

TEST_F(USBMTPTransportTest, NoPermissionPointsToTheUdevRule) {
    backend->openResult = LIBUSB_ERROR_ACCESS;
    const MTPProtocolError error = failure([&] { open(); });
    EXPECT_TRUE(error.text().contains("70-kestrune.rules")) << error.text().toStdString();
}

TEST_F(USBMTPTransportTest, ABusyInterfaceIsNeverTakenFromAProgram) {
    for (const bool requestingRelease : {false, true}) {
        backend->state->claimResults = {LIBUSB_ERROR_BUSY};
        const MTPProtocolError error = failure([&] { open(requestingRelease); });
        EXPECT_EQ(error.errorCase(), Case::interfaceBusy);
        EXPECT_TRUE(error.text().contains("file manager")) << error.text().toStdString();
        EXPECT_EQ(backend->state->count("detach"), 0);
    }
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(backend->state->count("close"), 2) << "the device is closed again";
}

TEST_F(USBMTPTransportTest, AKernelDriverIsDetachedOnlyWhenReleaseIsRequested) {
    backend->state->kernelDriverActive = 1;
    backend->state->claimResults = {LIBUSB_ERROR_BUSY};
    const MTPProtocolError error = failure([&] { open(false); });
    EXPECT_EQ(error.errorCase(), Case::interfaceBusy);
    EXPECT_TRUE(error.text().contains("kernel driver")) << error.text().toStdString();
    EXPECT_EQ(backend->state->count("detach"), 0);

    backend->state->claimResults = {LIBUSB_ERROR_BUSY};
    auto transport = open(true);
    EXPECT_EQ(pauses, std::vector<double>{0.01});
    transport->close();
    // The driver gets its interface back when we are done with it.
    EXPECT_EQ(steps().mid(steps().lastIndexOf("open")),
              (QStringList{"open", "claim 0", "detach 0", "claim 0", "release 0", "attach 0", "close"}));
}

TEST_F(USBMTPTransportTest, ReleaseFailsAfterTwoHundredAttemptsOrWhenTheDriverStays) {
    backend->state->kernelDriverActive = 1;
    backend->state->claimResults = std::deque<int>(201, LIBUSB_ERROR_BUSY);
    backend->state->claimResults.back() = LIBUSB_ERROR_IO;
    MTPProtocolError error = failure([&] { open(true); });
    EXPECT_EQ(error.errorCase(), Case::interfaceReleaseFailed);
    EXPECT_EQ(error.text(), "Input/Output Error") << "the last attempt's error";
    EXPECT_EQ(pauses.size(), 200u);
    EXPECT_EQ(backend->state->count("claim"), 201);
    EXPECT_EQ(events().mid(events().size() - 2), (QStringList{"attach 0", "close"}));

    backend->state->kernelDriverActive = 1;
    backend->state->detachResult = LIBUSB_ERROR_ACCESS;
    backend->state->claimResults = {LIBUSB_ERROR_BUSY};
    error = failure([&] { open(true); });
    EXPECT_EQ(error.errorCase(), Case::interfaceReleaseFailed);
}

TEST_F(USBMTPTransportTest, CancellationEndsOpenAndGivesTheInterfaceBack) {
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(open(false, before.get_token()), CancellationError);
    EXPECT_TRUE(events().isEmpty());

    std::stop_source during;
    backend->state->kernelDriverActive = 1;
    backend->state->claimResults = {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_BUSY, LIBUSB_ERROR_BUSY};
    environment.pause = [&](std::chrono::duration<double>) { during.request_stop(); };
    EXPECT_THROW(open(true, during.get_token()), CancellationError);
    EXPECT_EQ(events(), (QStringList{"open", "claim 0", "detach 0", "attach 0", "close"}));
}

// Transfers

TEST_F(USBMTPTransportTest, ReadStatuses) {
    struct Row {
        const char* name;
        FakeUSBReply reply;
        std::optional<QByteArray> result;
        MTPProtocolError::Case errorCase;
        QString text;
        bool clearsHalt = false;
    };
    const Row rows[] = {
        {"short read", FakeUSBReply::withData("abc"), QByteArray("abc"), {}, {}},
        {"nothing", FakeUSBReply::withData({}), QByteArray(), {}, {}},
        {"stall without data",
         FakeUSBReply::withStatus(LIBUSB_TRANSFER_STALL, 0),
         QByteArray(),
         {},
         {},
         true},
        {"stall with data", FakeUSBReply::withStatus(LIBUSB_TRANSFER_STALL, 5), std::nullopt, Case::transport,
         "the endpoint stalled", true},
        {"time-out", FakeUSBReply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 0), std::nullopt, Case::transport,
         "the transfer timed out"},
        {"device gone", FakeUSBReply::withStatus(LIBUSB_TRANSFER_NO_DEVICE, 0), std::nullopt,
         Case::disconnected, ""},
        {"error", FakeUSBReply::withStatus(LIBUSB_TRANSFER_ERROR, 0), std::nullopt, Case::transport,
         "the transfer failed"},
        {"overflow", FakeUSBReply::withStatus(LIBUSB_TRANSFER_OVERFLOW, 512), std::nullopt, Case::transport,
         "the device sent more data than asked for"},
        {"refused, device gone", FakeUSBReply::refused(LIBUSB_ERROR_NO_DEVICE), std::nullopt,
         Case::disconnected, ""},
        {"refused", FakeUSBReply::refused(LIBUSB_ERROR_IO), std::nullopt, Case::transport,
         "Input/Output Error"},
    };
    const auto transport = open();
    for (const Row& c : rows) {
        answer([&c](const FakeUSBTransfer&) { return c.reply; });
        const qsizetype clearedBefore = backend->state->count("clear-halt 0x81");
        if (c.result) {
            EXPECT_EQ(transport->read(512, 60s), *c.result) << c.name;
        } else {
            const MTPProtocolError error = failure([&] { transport->read(512, 60s); });
            EXPECT_EQ(error.errorCase(), c.errorCase) << c.name;
            EXPECT_EQ(error.text(), c.text) << c.name;
        }
        // A halted endpoint stays halted on Linux until cleared, also after a partial transfer.
        if (c.clearsHalt) {
            EXPECT_GT(backend->state->count("clear-halt 0x81"), clearedBefore) << c.name;
        }
    }
}

TEST_F(USBMTPTransportTest, WriteStatuses) {
    const auto transport = open();
    // Only the write stops short; the recovery's drain reads find nothing waiting.
    answer([](const FakeUSBTransfer& transfer) {
        return FakeUSBReply::withStatus(LIBUSB_TRANSFER_COMPLETED, transfer.endpoint == 0x01 ? 64 : 0);
    });
    MTPProtocolError error = failure([&] { transport->write(QByteArray(100, 'a'), 60s); });
    EXPECT_EQ(error.errorCase(), Case::transport);
    EXPECT_EQ(error.text(), "sent 64 of 100 bytes");

    for (const int status : {LIBUSB_TRANSFER_STALL, LIBUSB_TRANSFER_TIMED_OUT}) {
        answer([status](const FakeUSBTransfer&) { return FakeUSBReply::withStatus(status, 0); });
        error = failure([&] { transport->write(QByteArray(10, 'a'), 60s); });
        EXPECT_EQ(error.errorCase(), Case::transport);
        error = failure([&] { transport->writeZeroLengthPacket(60s); });
        EXPECT_EQ(error.errorCase(), Case::transport);
    }

    answer({});
    transport->write("hello", 60s);
    transport->writeZeroLengthPacket(60s);
    EXPECT_EQ(transfers().at(transfers().size() - 2).sent, "hello");
    EXPECT_EQ(transfers().back().endpoint, 0x01);
    EXPECT_EQ(transfers().back().length, 0);
    EXPECT_EQ(transfers().back().timeoutMs, 60000u);
}

TEST_F(USBMTPTransportTest, LongWritesGoOutInWholePacketsUpToTheRequestLimit) {
    environment.maximumRequestLength = 2500; // four whole packets of 512: 2048
    const auto transport = open();
    QByteArray data(5000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    transport->write(data, 60s);

    QByteArray sent;
    std::vector<int> lengths;
    for (const FakeUSBTransfer& transfer : transfers()) {
        lengths.push_back(transfer.length);
        sent += transfer.sent;
    }
    EXPECT_EQ(lengths, (std::vector<int>{2048, 2048, 904}));
    EXPECT_EQ(sent, data);
}

TEST_F(USBMTPTransportTest, LongReadsContinueUntilTheDeviceEndsItsTransfer) {
    environment.maximumRequestLength = 2048;
    const auto transport = open();
    int request = 0;
    answer([&request](const FakeUSBTransfer& transfer) {
        ++request;
        // Full requests, then a short one.
        return FakeUSBReply::withData(QByteArray(request < 3 ? transfer.length : 100, char('0' + request)));
    });
    const QByteArray received = transport->read(8 * 1024, 60s);
    EXPECT_EQ(received, QByteArray(2048, '1') + QByteArray(2048, '2') + QByteArray(100, '3'));
    ASSERT_EQ(transfers().size(), 3u);
    EXPECT_EQ(transfers()[2].length, 2048);

    // A short first request ends the read at once; a read never asks beyond its length.
    answer([](const FakeUSBTransfer& transfer) {
        return FakeUSBReply::withData(QByteArray(transfer.length, 'x'));
    });
    EXPECT_EQ(transport->read(3000, 60s).size(), 3000);
    // Whole packets even at the end: a full packet into a shorter request would overflow it.
    EXPECT_EQ(transfers().back().length, 1024);
    const size_t requests = transfers().size();
    EXPECT_EQ(transport->read(4096, 60s), QByteArray(2048 + 1024 - 3000, 'x')) << "the surplus comes next";
    EXPECT_EQ(transfers().size(), requests);
}

TEST_F(USBMTPTransportTest, RequestsShrinkWhenUsbfsRunsOutOfMemory) {
    environment.maximumRequestLength = 8192;
    const auto transport = open();
    answer([](const FakeUSBTransfer& transfer) {
        return transfer.length > 1536 ? FakeUSBReply::refused(LIBUSB_ERROR_NO_MEM) : FakeUSBReply{};
    });
    const QByteArray data(3000, 'd');
    transport->write(data, 60s);
    QByteArray sent;
    for (const FakeUSBTransfer& transfer : transfers()) {
        EXPECT_EQ(transfer.length % 512 == 0 || transfer.length == 3000 - 2 * 1024, true);
        sent += transfer.sent;
    }
    EXPECT_EQ(sent, data);
    EXPECT_EQ(transfers().front().length, 1024);

    // Refused even for one packet: a transport error.
    answer([](const FakeUSBTransfer&) { return FakeUSBReply::refused(LIBUSB_ERROR_NO_MEM); });
    EXPECT_EQ(failure([&] { transport->write(data, 60s); }).errorCase(), Case::transport);
}

TEST_F(USBMTPTransportTest, EveryRequestOfACallSharesItsTimeOut) {
    environment.maximumRequestLength = 512;
    const auto transport = open();
    answer([this](const FakeUSBTransfer&) {
        now += 1500ms;
        return FakeUSBReply{};
    });
    transport->write(QByteArray(1536, 'a'), 4s);
    std::vector<unsigned> timeouts;
    for (const FakeUSBTransfer& transfer : transfers())
        timeouts.push_back(transfer.timeoutMs);
    // A spent time-out still waits a millisecond: libusb reads 0 as "forever".
    EXPECT_EQ(timeouts, (std::vector<unsigned>{4000, 2500, 1000}));
    transport->writeZeroLengthPacket(0s);
    EXPECT_EQ(transfers().back().timeoutMs, 1u);
}

// Closing

TEST_F(USBMTPTransportTest, CloseIsOnceAndEveryLaterTransferIsDisconnected) {
    const auto transport = open();
    transport->close();
    transport->close();
    EXPECT_EQ(backend->state->count("release"), 1);
    EXPECT_EQ(backend->state->count("close"), 1);
    EXPECT_EQ(failure([&] { transport->write("x", 1s); }).errorCase(), Case::disconnected);
    EXPECT_EQ(failure([&] { transport->writeZeroLengthPacket(1s); }).errorCase(), Case::disconnected);
    EXPECT_EQ(failure([&] { transport->read(64, 1s); }).errorCase(), Case::disconnected);
    EXPECT_TRUE(transfers().empty());
}

TEST_F(USBMTPTransportTest, CloseDuringATransferOnlyWakesTheWorkerAndALaterCloseWaitsForTheRelease) {
    backend->state->cancelDelay = 20ms;
    const auto transport = open();
    std::atomic<int> submitted = 0;
    // The first request stays in flight; the recovery's own reads find nothing.
    answer([&submitted](const FakeUSBTransfer&) {
        return submitted++ == 0 ? FakeUSBReply::held()
                                : FakeUSBReply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 0);
    });
    std::optional<MTPProtocolError> readError;
    std::thread reader([&] { readError = failure([&] { transport->read(8 * 1024 * 1024, 60s); }); });
    ASSERT_TRUE(backend->state->waitFor("submit 0x81 16384"));

    transport->close();
    bool releasedBeforeSecondClose = false;
    std::thread second([&] {
        transport->close();
        releasedBeforeSecondClose = backend->state->count("release 0") == 1;
    });
    reader.join();
    second.join();
    ASSERT_TRUE(readError);
    EXPECT_EQ(readError->errorCase(), Case::disconnected);
    EXPECT_TRUE(releasedBeforeSecondClose) << "a quick reopen must not find the interface claimed";
    // Nothing is released or closed before the cancelled transfer has completed.
    const QStringList after = steps().mid(steps().indexOf("cancel"));
    EXPECT_EQ(after, (QStringList{"cancel", "release 0", "close"}));
    EXPECT_LT(events().indexOf(QStringLiteral("complete %1").arg(LIBUSB_TRANSFER_CANCELLED)),
              events().indexOf("release 0"));
}

TEST_F(USBMTPTransportTest, DroppingTheTransportClosesIt) {
    open();
    EXPECT_EQ(steps(), (QStringList{"open", "claim 0", "release 0", "close"}));
}

// Against a device that behaves like usbfs shows it

class USBDeviceRecoveryTest : public USBMTPTransportTest {
public:
    USBDeviceRecoveryTest() {
        backend->state->device.emplace();
        environment.statusPause = 10ms;
    }

    // Opens keeping the record of the open's own requests.
    std::shared_ptr<USBMTPTransport> reopen() {
        return USBMTPTransport::open(descriptor(), false, {}, environment);
    }

    static QByteArray command(quint16 code, quint32 transaction) {
        return testing::FakeMTPDevice::container(1, code, transaction);
    }

    std::vector<testing::FakeUSBControl> controls(quint8 request) {
        const std::lock_guard lock(backend->state->mutex);
        std::vector<testing::FakeUSBControl> result;
        for (const auto& control : backend->state->controls) {
            if (control.request == request)
                result.push_back(control);
        }
        return result;
    }

    // The first exchange of a new session, written and read raw: the device answers it.
    void expectFreshSessionWorks(USBMTPTransport& transport) {
        transport.write(command(0x1002, 0), 60s);
        EXPECT_EQ(transport.read(8 * 1024 * 1024, 60s), testing::FakeMTPDevice::response(0x2001, 0));
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->commands.back(), command(0x1002, 0));
    }
};

TEST_F(USBDeviceRecoveryTest, AnAbortedDownloadIsCancelledAtTheNextOpen) {
    auto transport = open();
    backend->state->change([](testing::FakeMTPDevice& device) {
        device.onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                              const QByteArray&) {
            if (code == 0x1009)
                d.sendObject(code, transaction, 64 * 1024 * 1024);
            else
                d.answerOK(transaction);
        };
    });
    transport->write(command(0x1009, 0x01020305), 60s);
    EXPECT_EQ(transport->read(8 * 1024 * 1024, 60s).size(), 8 * 1024 * 1024);
    // Closed between two reads (a stop request): nothing may wait on the bus here.
    transport->close();
    EXPECT_TRUE(controls(0x64).empty());

    transport = reopen();
    const auto cancels = controls(0x64);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].requestType, 0x21);
    EXPECT_EQ(cancels[0].value, 0);
    EXPECT_EQ(cancels[0].index, 0) << "the interface number";
    EXPECT_EQ(cancels[0].length, 6);
    EXPECT_EQ(cancels[0].data, QByteArray::fromHex("014005030201")) << "0x4001, then the transaction id";
    const auto statuses = controls(0x67);
    ASSERT_GE(statuses.size(), 2u) << "polled while busy";
    EXPECT_EQ(statuses[0].requestType, 0xA1);
    EXPECT_EQ(statuses[0].value, 0);
    EXPECT_EQ(statuses[0].index, 0);
    EXPECT_GE(statuses[0].length, 4);
    expectFreshSessionWorks(*transport);
}

TEST_F(USBDeviceRecoveryTest, AnAbortedUploadIsCancelledSoNoCommandBecomesContent) {
    auto transport = open();
    backend->state->change([](testing::FakeMTPDevice& device) {
        device.onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                              const QByteArray&) {
            if (code == 0x100D)
                d.awaitObject(transaction, 1024 * 1024);
            else
                d.answerOK(transaction);
        };
    });
    transport->write(command(0x100D, 9), 60s);
    transport->write(QByteArray(64 * 1024, 'u'), 300s);
    transport->close();

    transport = reopen();
    ASSERT_EQ(controls(0x64).size(), 1u);
    EXPECT_EQ(controls(0x64)[0].data, QByteArray::fromHex("014009000000"));
    expectFreshSessionWorks(*transport);
    const std::lock_guard lock(backend->state->mutex);
    EXPECT_EQ(backend->state->device->content, QByteArray(64 * 1024, 'u'))
        << "no command became file content";
}

TEST_F(USBDeviceRecoveryTest, ADeviceThatIgnoresTheCancelIsResetThenPortReset) {
    backend->state->device->honoursCancel = false;
    environment.drainLimit = 256 * 1024;
    auto transport = open();
    backend->state->change([](testing::FakeMTPDevice& device) {
        device.onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                              const QByteArray&) {
            if (code == 0x1009)
                d.sendObject(code, transaction, 64 * 1024 * 1024);
            else
                d.answerOK(transaction);
        };
    });
    transport->write(command(0x1009, 3), 60s);
    transport->read(1024, 60s);
    transport->close();

    transport = reopen();
    const auto resets = controls(0x66);
    ASSERT_EQ(resets.size(), 1u) << "Device Reset after the drain found no end";
    EXPECT_EQ(resets[0].requestType, 0x21);
    EXPECT_EQ(resets[0].index, 0);
    EXPECT_EQ(resets[0].length, 0);
    EXPECT_EQ(backend->state->count("reset"), 0) << "the class reset was enough";
    expectFreshSessionWorks(*transport);
}

TEST_F(USBDeviceRecoveryTest, OpenClearsOnlyTheEndpointsThatReportHalted) {
    for (const bool classRequests : {true, false}) {
        backend->state->device->classRequestsSupported = classRequests;
        backend->state->device->halted = {0x81};
        const qsizetype before = backend->state->count("clear-halt");
        auto transport = open();
        EXPECT_EQ(backend->state->count("clear-halt"), before + 1) << classRequests;
        EXPECT_EQ(backend->state->count("clear-halt 0x81"), backend->state->count("clear-halt"))
            << classRequests;
        expectFreshSessionWorks(*transport);
    }
}

TEST_F(USBDeviceRecoveryTest, AStallOnEitherEndpointIsClearedForTheNextTransfer) {
    auto transport = open();
    backend->state->change([](testing::FakeMTPDevice& device) { device.halted = {0x01}; });
    EXPECT_EQ(failure([&] { transport->write(command(0x1001, 1), 60s); }).text(), "the endpoint stalled");
    backend->state->change([](testing::FakeMTPDevice& device) { device.halted = {0x81}; });
    EXPECT_EQ(transport->read(512, 60s), QByteArray()) << "a stall with nothing read is an empty read";
    EXPECT_GE(backend->state->count("clear-halt 0x01"), 1);
    EXPECT_GE(backend->state->count("clear-halt 0x81"), 1);
    expectFreshSessionWorks(*transport);
}

TEST_F(USBDeviceRecoveryTest, ReadsOfOddSizesNeverOverflow) {
    auto transport = open();
    const QByteArray reply = testing::FakeMTPDevice::container(2, 0x1001, 1, QByteArray(1100, 'd'));
    backend->state->change([&reply](testing::FakeMTPDevice& device) {
        device.input.push_back(reply);
        device.answerOK(1);
    });
    QByteArray received;
    // A read may return less than asked (the surplus of an earlier one); none loses a byte.
    const qint64 sizes[] = {12, 100, 513, 1, 4096};
    for (int i = 0; i < 20 && received.size() < reply.size() + 12; ++i) {
        const qint64 size = sizes[std::min(i, 4)];
        const QByteArray part = transport->read(size, 60s);
        EXPECT_LE(part.size(), size);
        received += part;
    }
    EXPECT_EQ(received.size(), reply.size() + 12);
    EXPECT_EQ(received, reply + testing::FakeMTPDevice::response(0x2001, 1));
}

TEST_F(USBDeviceRecoveryTest, AnUnreadEventNoLongerBlocksTheDevice) {
    auto transport = open();
    backend->state->change([](testing::FakeMTPDevice& device) {
        device.events.push_back(testing::FakeMTPDevice::container(4, 0x4002, 7, QByteArray(4, '\x10')));
    });
    expectFreshSessionWorks(*transport);
    EXPECT_TRUE(backend->state->device->events.empty());
    transport->close();
    EXPECT_GE(backend->state->count("event-cancel"), 1) << "the pending event read ends with the transport";
}

TEST_F(USBDeviceRecoveryTest, AnUnplugMidTransferReadsAsDisconnected) {
    auto transport = open();
    backend->state->change([](testing::FakeMTPDevice& device) {
        device.sendObject(0x1009, 1, 1024 * 1024);
        device.deliverable = 4096;
    });
    std::optional<MTPProtocolError> error;
    std::thread worker([&] { error = failure([&] { transport->read(1024 * 1024, 60s); }); });
    ASSERT_TRUE(backend->state->waitFor("submit 0x81 16384"));
    backend->state->unplug();
    worker.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::disconnected);
    EXPECT_EQ(controls(0x00).size(), 1u) << "the generic error was probed";
}

TEST_F(USBDeviceRecoveryTest, AnUploadClosedMidTransferIsCancelledByItsWorkerAndTheNextOpenWorks) {
    auto transport = open();
    backend->state->change([](testing::FakeMTPDevice& device) {
        device.onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                              const QByteArray&) {
            if (code == 0x100D)
                d.awaitObject(transaction, 1024 * 1024);
            else
                d.answerOK(transaction);
        };
    });
    transport->write(command(0x100D, 9), 60s);
    // The device takes the first packets of the data, then lets the write wait.
    backend->state->change([](testing::FakeMTPDevice& device) { device.acceptable = 4096; });
    std::optional<MTPProtocolError> writeError;
    std::thread writer(
        [&] { writeError = failure([&] { transport->write(QByteArray(256 * 1024, 'u'), 300s); }); });
    ASSERT_TRUE(backend->state->waitFor("submit 0x01 262144"));
    // From another thread, as a stop request closes it: close() only cancels; the writer recovers.
    transport->close();
    writer.join();
    ASSERT_TRUE(writeError);
    EXPECT_EQ(writeError->errorCase(), Case::disconnected);
    const auto cancels = controls(0x64);
    ASSERT_EQ(cancels.size(), 1u) << "cancelled before the interface was released";
    EXPECT_EQ(cancels[0].data, QByteArray::fromHex("014009000000"));
    EXPECT_LT(events().indexOf("control 0x21 0x64"), events().indexOf("release 0"));
    EXPECT_EQ(steps().mid(steps().indexOf("cancel")), (QStringList{"cancel", "release 0", "close"}));

    transport = reopen();
    EXPECT_EQ(controls(0x64).size(), 1u) << "nothing was left for the next open to cancel";
    expectFreshSessionWorks(*transport);
    {
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->content, QByteArray(4096, 'u')) << "no command became file content";
    }

    // The next upload goes through whole; the device changes under the new connection only.
    backend->state->change([](testing::FakeMTPDevice& device) { device.content.clear(); });
    transport->write(command(0x100D, 1), 60s);
    transport->write(QByteArray(1024 * 1024, 'v'), 300s);
    EXPECT_EQ(transport->read(512, 60s), testing::FakeMTPDevice::response(0x2001, 1));
    const std::lock_guard lock(backend->state->mutex);
    EXPECT_EQ(backend->state->device->content, QByteArray(1024 * 1024, 'v'));
}

TEST_F(USBDeviceRecoveryTest, ADeviceThatComesBackAtANewAddressAfterAPortResetIsFoundAgain) {
    // Without the class requests the only way out of a stuck data phase is a port reset, after
    // which the device enumerates again at another address.
    backend->state->device->classRequestsSupported = false;
    backend->state->resetResult = LIBUSB_ERROR_NOT_FOUND;
    backend->state->addressAfterReset = 9;
    environment.drainLimit = 256 * 1024;
    auto transport = open();
    backend->state->change([](testing::FakeMTPDevice& device) {
        device.onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                              const QByteArray&) {
            if (code == 0x1009)
                d.sendObject(code, transaction, 64 * 1024 * 1024);
            else
                d.answerOK(transaction);
        };
    });
    transport->write(command(0x1009, 3), 60s);
    transport->read(1024, 60s);
    transport->close();

    transport = reopen();
    EXPECT_EQ(backend->state->count("reset"), 1);
    EXPECT_EQ(backend->state->openedAddresses, (QList<quint8>{5, 5, 9}));
    // The connection that reset the port is closed before the new one opens.
    const QStringList afterReset = steps().mid(steps().indexOf("reset"));
    EXPECT_EQ(afterReset.mid(0, 5), (QStringList{"reset", "release 0", "close", "open", "claim 0"}));
    expectFreshSessionWorks(*transport);
}

// Opened the way the connectors open: every open builds an environment of its own over the bus.
class USBAbandonedTransactionTest : public USBDeviceRecoveryTest {
public:
    USBAbandonedTransactionTest() {
        environment.drainLimit = 256 * 1024;
        // GetObject sends a large object, SendObject waits for one; everything else is answered.
        backend->state->device->onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                                               const QByteArray&) {
            if (code == 0x1009)
                d.sendObject(code, transaction, 64 * 1024 * 1024);
            else if (code == 0x100D)
                d.awaitObject(transaction, 1024 * 1024);
            else
                d.answerOK(transaction);
        };
    }

    std::shared_ptr<USBMTPTransport> openAsConnector() {
        USBMTPTransport::Environment fresh;
        fresh.backend = backend;
        fresh.pause = [](std::chrono::duration<double>) {};
        fresh.clock = [this] { return now; };
        fresh.drainLimit = environment.drainLimit;
        return USBMTPTransport::open(descriptor(), false, {}, fresh);
    }

    // A download or upload stopped between two transfers, as a stop request closes it.
    enum class Transfer { download, upload };
    void abandon(Transfer transfer, quint32 transaction) {
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
        }
        auto transport = openAsConnector();
        if (transfer == Transfer::download) {
            transport->write(command(0x1009, transaction), 60s);
            EXPECT_EQ(transport->read(1024 * 1024, 60s).size(), 1024 * 1024);
        } else {
            transport->write(command(0x100D, transaction), 60s);
            transport->write(QByteArray(64 * 1024, 'u'), 300s);
        }
        transport->close();
        EXPECT_TRUE(controls(0x64).empty()) << "nothing waits on the bus at close";
    }

    // Lines of this launch's diagnostic log containing the text.
    static qsizetype loggedLines(const QString& text) {
        KestruneLog::flush();
        try {
            return KestruneLog::diagnosticReport().count(text);
        } catch (const std::exception&) {
            return 0; // nothing written yet
        }
    }
};

TEST_F(USBAbandonedTransactionTest, ACancelledTransferIsCancelledByTheNextOpenThroughANewEnvironment) {
    const struct {
        Transfer transfer;
        quint32 transaction;
        QByteArray cancel;
    } rows[] = {
        {Transfer::download, 0x01020305, QByteArray::fromHex("014005030201")},
        {Transfer::upload, 9, QByteArray::fromHex("014009000000")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.transfer == Transfer::download ? "download" : "upload");
        abandon(row.transfer, row.transaction);

        auto transport = openAsConnector();
        const auto cancels = controls(0x64);
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].requestType, 0x21);
        EXPECT_EQ(cancels[0].index, 0) << "the interface number";
        EXPECT_EQ(cancels[0].data, QByteArray::fromHex(row.cancel.toHex())) << "0x4001, then the transaction";
        EXPECT_EQ(controls(0x66).size(), 0u) << "the cancel was enough";
        expectFreshSessionWorks(*transport);
        transport->close();

        // The entry went with its cancel.
        transport = openAsConnector();
        EXPECT_EQ(controls(0x64).size(), 1u);
        expectFreshSessionWorks(*transport);
    }
    const std::lock_guard lock(backend->state->mutex);
    EXPECT_EQ(backend->state->device->content, QByteArray(64 * 1024, 'u'))
        << "no command became file content";
}

TEST_F(USBAbandonedTransactionTest, TheCancelFollowsTheDeviceNotItsAddressOrPort) {
    const struct {
        const char* what;
        std::function<void(USBAbandonedTransactionTest&)> change;
        bool cancels;
    } rows[] = {
        {"the same device", [](auto&) {}, true},
        {"back at a new address", [](auto& t) { t.device.address = 9; }, true},
        {"another console in the same port",
         [](auto& t) { t.backend->attributes.insert(t.device.sysfsName() + "/serial", t.serial + "-other"); },
         false},
        {"the same console in another port",
         [](auto& t) {
             t.device.portNumbers = {3};
             t.backend->attributes.insert(t.device.sysfsName() + "/serial", t.serial);
         },
         false},
        {"a console without a serial number in the same port",
         [](auto& t) { t.backend->attributes.remove(t.device.sysfsName() + "/serial"); }, false},
    };
    const USBDeviceInfo original = device;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        device = original;
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", serial);
        abandon(Transfer::upload, 7);
        // The abandoned upload is over on the fake either way: only the cancel request counts.
        backend->state->change([](testing::FakeMTPDevice& d) { d.forgetTransaction(); });
        row.change(*this);
        backend->devices = {device};
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
        }
        openAsConnector()->close();
        EXPECT_EQ(controls(0x64).size(), row.cancels ? 1u : 0u);
        // The entry of the original device is left over where another device answered.
        device = original;
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", serial);
        openAsConnector()->close();
    }
}

TEST_F(USBAbandonedTransactionTest, AnOpenThatFailsBeforeItsCancelLeavesItToTheNext) {
    abandon(Transfer::download, 4);
    backend->state->claimResults = {LIBUSB_ERROR_BUSY};
    EXPECT_EQ(failure([&] { openAsConnector(); }).errorCase(), Case::interfaceBusy);
    EXPECT_TRUE(controls(0x64).empty());

    auto transport = openAsConnector();
    ASSERT_EQ(controls(0x64).size(), 1u);
    EXPECT_EQ(controls(0x64)[0].data, QByteArray::fromHex("014004000000"));
    expectFreshSessionWorks(*transport);
}

// A device that ignores the cancel and goes on sending through Device Reset and the port reset:
// nothing more can be done from the host, and the first command would only time out.
TEST_F(USBAbandonedTransactionTest, ADeviceStillSendingAfterEveryRecoveryStepFailsTheOpenAtOnce) {
    backend->state->device->honoursCancel = false;
    backend->state->device->honoursResets = false;
    abandon(Transfer::download, 3);
    const qsizetype commandsBefore = backend->state->device->commands.size();
    const qsizetype stoppedBefore = loggedLines("usb.drain result=limit");

    const MTPProtocolError error = failure([&] { openAsConnector(); });
    EXPECT_EQ(error.errorCase(), Case::transport);
    EXPECT_TRUE(error.text().contains("Restart the console's MTP mode")) << error.text().toStdString();
    EXPECT_TRUE(error.errorDescription().startsWith("USB error: ")) << error.errorDescription().toStdString();
    EXPECT_EQ(controls(0x66).size(), 1u);
    EXPECT_EQ(backend->state->count("reset"), 1);
    EXPECT_EQ(steps().mid(steps().lastIndexOf("reset")),
              (QStringList{"reset", "clear-halt 0x81", "clear-halt 0x01", "release 0", "close"}))
        << "given up after the port reset, the interface released";
    {
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->commands.size(), commandsBefore) << "no command was sent";
    }
    EXPECT_EQ(loggedLines("usb.drain result=limit"), stoppedBefore + 3)
        << "each of the three drains stopped at its limit, and said so";

    // Once the console's MTP mode restarts, the next open works.
    backend->state->change([](testing::FakeMTPDevice& d) { d.forgetTransaction(); });
    expectFreshSessionWorks(*openAsConnector());
}

TEST_F(USBMTPTransportTest, BytesBeforeATimeOutAreReturnedAndTheNextReadReportsIt) {
    environment.smallRequestLength = 512;
    const auto transport = open();
    int request = 0;
    answer([&request](const FakeUSBTransfer& transfer) {
        return ++request == 1 ? FakeUSBReply::withData(QByteArray(transfer.length, 'a'))
                              : FakeUSBReply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 0);
    });
    EXPECT_EQ(transport->read(4096, 60s), QByteArray(512, 'a'));
    const MTPProtocolError error = failure([&] { transport->read(4096, 60s); });
    EXPECT_EQ(error.text(), "the transfer timed out");
    EXPECT_TRUE(isUSBTimeOut(error)) << "told by its status, not its text";
    EXPECT_FALSE(isUSBTimeOut(MTPProtocolError::transport("the transfer timed out")));
}

} // namespace
} // namespace kestrune
