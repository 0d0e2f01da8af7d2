#include "mtp/usb/testing/usb_transport_fixture.h"
#include "mtp/usb/usb_transport_internals.h"

#include <set>

namespace kestrune {
namespace {

using namespace usb_testing;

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

// The transactions of the question's copies count down from below 0xFFFFFFFF, which PTP reserves,
// and pass over 0 (the question's own and the first commands') and the commands sent lately: at
// the start, at the bottom of the count and across its wrap, and with the lately sent all around.
TEST(USBQuestionCopyTransactions, NeverZeroTheReservedOneNorOneSentLately) {
    constexpr quint32 reserved = 0xFFFFFFFF;
    const struct {
        const char* what;
        quint32 next;
        std::vector<quint32> recent;
        QList<quint32> expected;
    } rows[] = {
        {"the first copies", usbtransport::firstQuestionCopyTransaction, {}, {0xFFFFFFFE, 0xFFFFFFFD}},
        {"past the lately sent", 0xFFFFFFFE, {0xFFFFFFFE, 0xFFFFFFFD, 1}, {0xFFFFFFFC, 0xFFFFFFFB}},
        {"down to 1, then across the wrap", 2, {}, {2, 1, 0xFFFFFFFE, 0xFFFFFFFD}},
        {"the wrap past the lately sent", 1, {1, 0xFFFFFFFE}, {0xFFFFFFFD, 0xFFFFFFFC}},
        {"a count at 0", 0, {}, {0xFFFFFFFE, 0xFFFFFFFD}},
        {"a count at the reserved one", reserved, {}, {0xFFFFFFFE, 0xFFFFFFFD}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        quint32 next = row.next;
        QList<quint32> taken;
        for (qsizetype copy = 0; copy < row.expected.size(); ++copy)
            taken.append(usbtransport::takeQuestionCopyTransaction(next, row.recent));
        EXPECT_EQ(taken, row.expected);
    }

    // A whole history's worth of lately sent transactions around the count, the wrap included: a
    // long run of copies takes none of them, nor 0 nor the reserved one, nor one twice.
    for (const quint32 start : {usbtransport::firstQuestionCopyTransaction, reserved, 0u, 1u, 2u, 64u, 65u}) {
        SCOPED_TRACE(start);
        std::vector<quint32> recent;
        for (quint32 offset = 0; recent.size() < usbtransport::recentTransactionCount; ++offset)
            recent.push_back(start - offset * 2);
        quint32 next = start;
        std::set<quint32> taken;
        for (int copy = 0; copy < 200; ++copy) {
            const quint32 id = usbtransport::takeQuestionCopyTransaction(next, recent);
            ASSERT_NE(id, 0u);
            ASSERT_NE(id, reserved);
            ASSERT_EQ(std::find(recent.begin(), recent.end(), id), recent.end()) << id;
            ASSERT_TRUE(taken.insert(id).second) << id;
        }
    }
}

} // namespace
} // namespace kestrune
