#include "mtp/usb/testing/usb_recovery_fixture.h"
#include "mtp/usb/usb_abandoned_transactions.h"
#include "testing/test_waits.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <stop_token>

namespace kestrune {
namespace {

using namespace usb_testing;

TEST_F(USBDeviceRecoveryTest, AnAbortedDownloadIsCancelledAtTheNextOpen) {
    auto transport = open();
    sendLargeObjects();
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

// An upload a closed connection left inside its data: the next open writes a zero-length packet
// before anything else, and never the Cancel Request while the device may wait for a command. A
// console that ends a data phase at a short packet, as USB has it, answers the upload at once. One
// that waits for the whole declared length says nothing: it gets Device Reset before the question,
// which takes it out of the upload. The object keeps the host's bytes and nothing more. Only a
// console that honours neither a short packet nor the reset takes the open's question as data,
// which goes unanswered: that one gets the Cancel Request naming the upload, and the question is
// asked again; no command of the session becomes content even there.
TEST_F(USBDeviceRecoveryTest, AnAbortedUploadIsEndedSoNoCommandBecomesContent) {
    const struct {
        const char* what;
        bool endsAtAShortPacket;
        bool honoursResets;
        size_t deviceResets;
        size_t cancels;
        QByteArray afterTheHostsBytes;
    } rows[] = {
        {"ends its data at a short packet", true, true, 0, 0, {}},
        {"waits for the declared length, honours Device Reset", false, true, 1, 0, {}},
        {"honours neither: the question becomes data", false, false, 1, 1, command(0x1001, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        backend->state->change([&row](testing::FakeMTPDevice& device) {
            device.shortPacketEndsData = row.endsAtAShortPacket;
            device.honoursResets = row.honoursResets;
            device.content.clear();
            device.onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                                  const QByteArray&) {
                if (code == 0x100D)
                    d.awaitObject(transaction, 1024 * 1024);
                else
                    d.answerOK(transaction);
            };
        });
        auto transport = open();
        transport->write(command(0x100D, 9), 60s);
        transport->write(QByteArray(64 * 1024, 'u'), 300s);
        transport->close();
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->events.clear();
            backend->state->controls.clear();
        }

        transport = reopen();
        expectFreshSessionWorks(*transport);
        transport->close();
        const QStringList written = events();
        EXPECT_EQ(written.indexOf(QRegularExpression("submit 0x01 \\d+")), written.indexOf("submit 0x01 0"))
            << "a zero-length packet is the first thing written";
        const qsizetype reset = written.indexOf("control 0x21 0x66");
        EXPECT_EQ(controls(0x66).size(), row.deviceResets);
        if (row.deviceResets > 0) {
            EXPECT_LT(reset, written.indexOf("submit 0x01 12")) << "the reset went before the question";
        }
        const auto cancels = controls(0x64);
        ASSERT_EQ(cancels.size(), row.cancels);
        for (const auto& cancel : cancels)
            EXPECT_EQ(cancel.data, QByteArray::fromHex("014009000000"));
        const std::lock_guard lock(backend->state->mutex);
        const QByteArray& content = backend->state->device->content;
        EXPECT_EQ(content.left(64 * 1024), QByteArray(64 * 1024, 'u'));
        EXPECT_EQ(content.mid(64 * 1024), row.afterTheHostsBytes)
            << "no byte of the session became file content; only the question, where the console honours "
               "neither";
    }
}

TEST_F(USBDeviceRecoveryTest, ADeviceThatIgnoresTheCancelIsResetThenPortReset) {
    backend->state->device->honoursCancel = false;
    environment.drainLimit = 256 * 1024;
    auto transport = open();
    sendLargeObjects();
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
    sendLargeObjects();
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

// A caller ends a transaction without ending the session (a closed preview): the read waiting for
// the device's data, or the next one, fails as cancelled after the class Cancel Request for that
// transaction and the device's return to idle; the interface stays claimed and the next command of
// the same session is answered.
TEST_F(USBDeviceRecoveryTest, ACancelledTransactionEndsAtTheDeviceAndTheSessionGoesOn) {
    // An ordinary device answers the status idle at once, never busy, and sends no response for
    // the cancelled transaction; another says busy while it works through the cancel.
    const struct {
        const char* what;
        bool waiting;
        int busyAfterCancel;
    } rows[] = {
        {"a read waiting for data, busy first", true, 1},
        {"between two reads, busy first", false, 1},
        {"a read waiting for data, idle at once", true, 0},
        {"between two reads, idle at once", false, 0},
    };
    quint32 transaction = 0x10;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        backend->state->change([&row](testing::FakeMTPDevice& device) {
            device.busyAfterCancel = row.busyAfterCancel;
            device.cancelResponse = 0;
        });
        auto transport = open();
        sendLargeObjects();
        backend->state->change([](testing::FakeMTPDevice& device) { device.deliverable = 1024 * 1024; });
        transport->write(command(0x1009, transaction), 60s);
        EXPECT_EQ(transport->read(1024 * 1024, 60s).size(), 1024 * 1024);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->events.clear();
            backend->state->transfers.clear();
        }

        std::optional<MTPProtocolError> error;
        if (row.waiting) {
            std::thread reader([&] { error = failure([&] { transport->read(8 * 1024 * 1024, 60s); }); });
            ASSERT_TRUE(backend->state->waitFor("submit 0x81"));
            EXPECT_TRUE(transport->cancelTransaction(transaction));
            reader.join();
            EXPECT_EQ(backend->state->count("cancel"), 1) << "the read in flight";
        } else {
            EXPECT_TRUE(transport->cancelTransaction(transaction));
            error = failure([&] { transport->read(8 * 1024 * 1024, 60s); });
            const QStringList happened = events();
            const auto firstRead = std::find_if(happened.begin(), happened.end(), [](const QString& event) {
                return event.startsWith("submit 0x81");
            });
            EXPECT_LT(happened.indexOf("control 0x21 0x64"), firstRead - happened.begin())
                << "the cancel went out before any read: the read itself sent no request";
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::cancelled);
        const auto cancels = controls(0x64);
        ASSERT_EQ(cancels.size(), 1u);
        QByteArray expected = QByteArray::fromHex("0140");
        expected += QByteArray(4, '\0');
        qToLittleEndian<quint32>(transaction, expected.data() + 2);
        EXPECT_EQ(cancels[0].data, expected);
        EXPECT_TRUE(controls(0x66).empty()) << "the cancel was enough";
        EXPECT_FALSE(steps().contains("release 0")) << "the interface stays claimed";

        backend->state->change([](testing::FakeMTPDevice& device) { device.deliverable = -1; });
        transport->write(command(0x1004, transaction + 1), 60s);
        EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, transaction + 1));

        // Once the response is in, a cancel of that transaction changes nothing.
        EXPECT_TRUE(transport->cancelTransaction(transaction + 1));
        transport->write(command(0x1004, transaction + 2), 60s);
        EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, transaction + 2));
        EXPECT_EQ(controls(0x64).size(), 1u);
        transport->close();
        transaction += 0x10;
    }
}

// A device that ignores the cancel is brought back by Device Reset, which ends its session too: the
// transport closes rather than let the next command meet a session the device no longer has.
TEST_F(USBDeviceRecoveryTest, ACancelThatTookAResetClosesTheTransport) {
    backend->state->device->honoursCancel = false;
    environment.drainLimit = 256 * 1024;
    auto transport = open();
    sendLargeObjects();
    transport->write(command(0x1009, 5), 60s);
    EXPECT_EQ(transport->read(1024 * 1024, 60s).size(), 1024 * 1024);
    transport->cancelTransaction(5);
    EXPECT_EQ(failure([&] { transport->read(8 * 1024 * 1024, 60s); }).errorCase(), Case::disconnected);
    EXPECT_EQ(controls(0x64).size(), 1u);
    EXPECT_EQ(controls(0x66).size(), 1u);
    EXPECT_TRUE(steps().contains("release 0"));
    EXPECT_EQ(failure([&] { transport->write(command(0x1004, 6), 60s); }).errorCase(), Case::disconnected);
}

// After a Cancel Request the drain reads until one read waits its whole time-out for nothing. A
// device that ignores the cancel and sends on in bursts with pauses ends reads by their time-out
// with bytes in hand: that is no quiet pipe. One that never stops is given up on within the drain's
// time limit and reset, and the transport closes so that the caller opens a new session.
TEST_F(USBDeviceRecoveryTest, TheDrainAfterACancelEndsOnlyOnAQuietPipe) {
    // Bursts of 104 packets at about 0.5 MiB/s with shorter pauses than a drain read's time-out:
    // every read of such a device times out holding up to 53,248 bytes, none finds the pipe quiet.
    constexpr qint64 burst = 53'248;
    const testing::FakeMTPDevice::Pacing pacing{burst, 1ms, 150ms, {}};
    constexpr qint64 firstRead = 1024 * 1024;
    constexpr qint64 endless = 64 * 1024 * 1024;
    const std::chrono::milliseconds drainTimeout(200);
    const std::chrono::milliseconds drainTimeLimit(2000);
    environment.drainTimeout = drainTimeout;
    environment.drainTimeLimit = drainTimeLimit;
    // Longer than any drain here could read: only the time limit stops it.
    environment.drainLimit = 8 * 1024 * 1024;
    // The drain's own limits and the resets after them, which a recovery of a stop cuts short (see
    // AStopOfATransferOnAConsoleThatGoesOnSendingEndsWithinTheStopsTime).
    environment.stopTimeLimit.reset();
    // One drain that finds the pipe quiet, or one that stops at its limit; each overshoots by at
    // most one read.
    const auto quietDrain = drainTimeout;
    const auto stoppedDrain = drainTimeLimit + drainTimeout;

    const struct Row {
        const char* what;
        bool honoursCancel;
        // The object's bytes the device still has to send at the cancel; its response follows.
        qint64 left;
        bool honoursResets;
        bool keepsSession;
        int deviceResets;
        int portResets;
        std::chrono::microseconds longest;
    } rows[] = {
        {"quiet at once", true, endless, true, true, 0, 0, quietDrain},
        // The case: a read times out holding the first burst, and more is still to come.
        {"a read times out holding a burst, the rest follows the pause", false, burst + 4096, true, true, 0,
         0, 300ms + quietDrain},
        {"stops after three bursts", false, 3 * burst - 1000, true, true, 0, 0, 700ms + quietDrain},
        {"never stops; Device Reset ends it", false, endless, true, false, 1, 0, stoppedDrain + quietDrain},
        {"never stops, not even after the resets", false, endless, false, false, 1, 1, 3 * stoppedDrain},
    };
    quint32 transaction = 0x20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device.emplace();
            backend->state->device->honoursCancel = row.honoursCancel;
            backend->state->device->honoursResets = row.honoursResets;
            backend->state->device->onCommand = [&row](testing::FakeMTPDevice& d, quint16 code, quint32 id,
                                                       const QByteArray&) {
                if (code == 0x1009)
                    d.sendObject(code, id, firstRead - 12 + row.left);
                else
                    d.answerOK(id);
            };
        }
        auto transport = openMidObject(transaction, firstRead, pacing);
        const qint64 started = backend->state->virtualMicroseconds;

        EXPECT_TRUE(transport->cancelTransaction(transaction));
        const MTPProtocolError error = failure([&] { transport->read(8 * 1024 * 1024, 60s); });

        const std::chrono::microseconds took(backend->state->virtualMicroseconds - started);
        EXPECT_LE(took.count(), row.longest.count()) << "microseconds from the cancel to the answer";
        for (const FakeUSBTransfer& transfer : transfers())
            EXPECT_LE(transfer.timeoutMs, unsigned(drainTimeout.count()))
                << "no read waits longer than a drain's";
        EXPECT_EQ(controls(0x64).size(), 1u);
        EXPECT_EQ(controls(0x66).size(), size_t(row.deviceResets));
        EXPECT_EQ(backend->state->count("reset"), row.portResets);
        if (row.keepsSession) {
            EXPECT_EQ(error.errorCase(), Case::cancelled);
            {
                const std::lock_guard lock(backend->state->mutex);
                const testing::FakeMTPDevice& d = *backend->state->device;
                EXPECT_TRUE(d.streaming == 0 && d.input.empty()) << "drained to the end, the response too";
            }
            EXPECT_FALSE(steps().contains("release 0"));
            transport->write(command(0x1004, transaction + 1), 60s);
            EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, transaction + 1));
            transport->close();
        } else {
            EXPECT_EQ(error.errorCase(), Case::disconnected);
            EXPECT_TRUE(steps().contains("release 0")) << "closed for a new session";
            EXPECT_EQ(failure([&] { transport->write(command(0x1004, transaction + 1), 60s); }).errorCase(),
                      Case::disconnected);
            // Once the device stops, the caller's new session works.
            backend->state->change([](testing::FakeMTPDevice& d) {
                d.forgetTransaction();
                d.pacing.reset();
            });
            expectFreshSessionWorks(*reopen());
        }
        transaction += 0x10;
    }
}

// A user's Cancel of a download whose console acknowledges the Cancel Request and goes on sending
// its object: the recovery ends within the stop's time limit (1.5 s of the stop, well inside the
// 2 s a stop may take), with neither Device Reset nor a port reset, each of which would come only
// after the drain's seconds. The session goes; the transaction stays noted for the next open, which
// works once the console stopped.
TEST_F(USBDeviceRecoveryTest, AStopOfATransferOnAConsoleThatGoesOnSendingEndsWithinTheStopsTime) {
    backend->state->device->honoursCancel = false;
    environment.drainTimeLimit = 2s;
    environment.drainLimit = 64 * 1024 * 1024;
    sendLargeObjects();
    const quint32 transaction = 0x51;
    // 64 KiB bursts at 2 MiB a second, with no end in sight.
    auto transport = openMidObject(transaction, 1024 * 1024, {64 * 1024, 244us, 2ms, {}});
    const qint64 stopped = backend->state->virtualMicroseconds;
    EXPECT_TRUE(transport->cancelTransaction(transaction));
    EXPECT_EQ(failure([&] { transport->read(8 * 1024 * 1024, 60s); }).errorCase(), Case::disconnected)
        << "the session goes with the console's state";
    const std::chrono::microseconds took(backend->state->virtualMicroseconds - stopped);
    EXPECT_LT(took, 2s) << "from the stop to the end";
    EXPECT_EQ(controls(0x64).size(), 1u);
    EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
    EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
    EXPECT_TRUE(steps().contains("release 0"));
    EXPECT_EQ(
        USBAbandonedTransactions::process().pending(USBAbandonedTransactions::identity(device, 0, serial)),
        transaction)
        << "left to the next open";

    backend->state->change([](testing::FakeMTPDevice& d) {
        d.forgetTransaction();
        d.pacing.reset();
    });
    expectFreshSessionWorks(*reopen());
}

// The drain after a Cancel Request on a clock where every read starts late (the worker loses time
// each time it looks at the clock, with no read outstanding), against a device whose bursts fill
// a drain read exactly, so that the next read begins with the pause, and whose pauses fall just
// under and just over the quiet window. Only a read that was itself outstanding for the whole
// window finds the device quiet; after data came, one quiet window is not trusted; a device that
// went on sending after the Cancel Request and then fell quiet in the middle of its object is
// reset. Whatever the device does, the next command is answered, or the caller's new session is,
// within seconds.
TEST_F(USBDeviceRecoveryTest, TheDrainTrustsOnlyAReadOutstandingForTheWholeQuietWindow) {
    constexpr qint64 firstRead = 1024 * 1024;
    constexpr qint64 burst = 64 * 1024; // one drain read
    using Pauses = std::vector<std::chrono::microseconds>;
    const std::chrono::microseconds under = 190ms;
    const std::chrono::microseconds over = 210ms;
    environment.drainTimeout = 200ms;
    environment.drainTimeLimit = 2s;
    environment.drainLimit = 64 * 1024 * 1024;
    // The drain's judgement, which a stop's time limit would cut short of its end.
    environment.stopTimeLimit.reset();
    const std::chrono::microseconds late = 60ms;
    environment.clock = [this, late, worker = std::this_thread::get_id()] {
        if (std::this_thread::get_id() == worker)
            backend->state->virtualMicroseconds += late.count();
        return now + std::chrono::microseconds(backend->state->virtualMicroseconds.load());
    };
    const struct Row {
        const char* what;
        bool honoursCancel;
        // The pauses after the first bursts (every later one is just under the window).
        Pauses pauses;
        bool keepsSession;
    } rows[] = {
        {"pauses just under the window", false, {}, true},
        {"one pause just over the window", false, {under, over}, true},
        // A read holding the burst's end waits out part of it; two whole windows of it are left.
        {"a pause of 0.7 s after three bursts", false, {under, under, 700ms}, false},
        {"a device that honours the cancel after its last queued packets", true, {}, true},
    };
    quint32 transaction = 0x40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device.emplace();
            backend->state->device->honoursCancel = row.honoursCancel;
            backend->state->device->sentAfterCancel = 6000;
            backend->state->device->onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 id,
                                                   const QByteArray&) {
                if (code == 0x1009)
                    d.sendObject(code, id, firstRead - 12 + 4 * burst - 1000);
                else
                    d.answerOK(id);
            };
        }
        auto transport = openMidObject(transaction, firstRead, {burst, 100us, under, row.pauses});
        const qint64 started = backend->state->virtualMicroseconds;

        EXPECT_TRUE(transport->cancelTransaction(transaction));
        const MTPProtocolError error = failure([&] { transport->read(8 * 1024 * 1024, 60s); });
        EXPECT_EQ(controls(0x64).size(), 1u);
        EXPECT_EQ(controls(0x66).size(), row.keepsSession ? 0u : 1u);
        EXPECT_EQ(backend->state->count("reset"), 0);
        if (row.keepsSession) {
            EXPECT_EQ(error.errorCase(), Case::cancelled);
            transport->write(command(0x1004, transaction + 1), 60s);
            EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, transaction + 1))
                << "the answer to the next command, not the rest of the object";
            transport->close();
        } else {
            EXPECT_EQ(error.errorCase(), Case::disconnected);
            EXPECT_TRUE(steps().contains("release 0")) << "closed for a new session";
            expectFreshSessionWorks(*reopen());
        }
        const std::chrono::microseconds took(backend->state->virtualMicroseconds - started);
        EXPECT_LT(took, 3s) << "from the cancel to the next answer";
        transaction += 0x10;
    }
}

// A device that ignores the Cancel Request and is in a long pause when it comes: the drain finds
// nothing, and the session is kept. But the device is still inside its data phase and takes no
// command (it sends and reads in turn), so the next command is given a few seconds rather than the
// command time-out: its failure ends the session in seconds, and the caller's new session works.
TEST_F(USBDeviceRecoveryTest, TheFirstCommandAfterACancelIsTakenWithinSecondsOrFails) {
    constexpr qint64 firstRead = 1024 * 1024;
    environment.drainTimeout = 200ms;
    backend->state->device->honoursCancel = false;
    backend->state->device->takesNothingWhileSending = true;
    auto transport = open();
    sendLargeObjects();
    transport->write(command(0x1009, 7), 60s);
    ASSERT_EQ(transport->read(firstRead, 60s).size(), firstRead);
    backend->state->change([](testing::FakeMTPDevice& d) {
        d.pace({64 * 1024, 100us, 100ms, {}});
        d.burstLeft = 0;
        d.pauseLeft = 500ms;
    });
    const qint64 started = backend->state->virtualMicroseconds;

    EXPECT_TRUE(transport->cancelTransaction(7));
    EXPECT_EQ(failure([&] { transport->read(8 * 1024 * 1024, 60s); }).errorCase(), Case::cancelled)
        << "the drain found it quiet";
    {
        const std::lock_guard lock(backend->state->mutex);
        backend->state->transfers.clear();
    }
    EXPECT_EQ(failure([&] { transport->write(command(0x1004, 8), 60s); }).text(), "the transfer timed out");
    ASSERT_FALSE(transfers().empty());
    for (const FakeUSBTransfer& transfer : transfers())
        EXPECT_LE(transfer.timeoutMs, 5000u) << "no wait after the stop is a command's minute";
    EXPECT_LT(std::chrono::microseconds(backend->state->virtualMicroseconds - started), 10s);

    // The caller's session ends with the failure; the new one finds the device sending again and
    // resets it.
    transport->close();
    expectFreshSessionWorks(*reopen());
    EXPECT_EQ(controls(0x66).size(), 1u);
}

// A cancelled upload: the device was taking the object's data. The host ends the data phase with a
// zero-length packet first: a device that ends a data phase at a short packet answers the upload,
// and the session goes on without a class request. One that says nothing gets the Cancel Request.
// Busy with the cancel and then idle, or answering the cancelled SendObject, it surely left the
// object. One that answers idle at once may have left it too, or may still wait for the object's
// bytes: the session is kept either way, and before the next command the transport asks where the
// device stands, given seconds. Answered, the device had left. The next command goes once, after
// the answer. A device that takes the question and waits on for the object's declared length
// answers nothing: it is reset within those seconds, the command never sent, and the next session
// starts afresh.
TEST_F(USBDeviceRecoveryTest, ACancelledUploadKeepsTheSessionAndTheNextCommandTellsWhereTheDeviceStands) {
    constexpr qint64 objectSize = 1024 * 1024;
    constexpr qint64 taken = 4096;
    enum class Next { answered, unanswered };
    const struct Row {
        const char* what;
        bool honoursCancel;
        int busyAfterCancel;
        quint16 cancelResponse;
        bool shortPacketEndsData;
        size_t cancels;
        Next next;
    } rows[] = {
        {"left the object, idle at once without a sign", true, 0, 0, false, 1, Next::answered},
        {"busy with the cancel, then idle", true, 1, 0, false, 1, Next::answered},
        {"the cancelled SendObject answered", true, 0, 0x201F, false, 1, Next::answered},
        {"ignoring the Cancel Request, its data ended by the zero-length packet", false, 0, 0, true, 0,
         Next::answered},
        {"still inside the object, waiting for all of its declared length", false, 0, 0, false, 1,
         Next::unanswered},
    };
    quint32 transaction = 0x60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device.emplace();
            testing::FakeMTPDevice& d = *backend->state->device;
            d.honoursCancel = row.honoursCancel;
            d.busyAfterCancel = row.busyAfterCancel;
            d.cancelResponse = row.cancelResponse;
            d.shortPacketEndsData = row.shortPacketEndsData;
            d.onCommand = [](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
                if (code == 0x100D)
                    device.awaitObject(id, objectSize);
                else
                    device.answerOK(id);
            };
        }
        auto transport = open();
        transport->write(command(0x100D, transaction), 60s);
        // The link carries the object's first packets, then the write waits on the device.
        backend->state->change([](testing::FakeMTPDevice& d) { d.acceptable = taken; });
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->events.clear();
        }
        const QByteArray object =
            testing::FakeMTPDevice::container(2, 0x100D, transaction, QByteArray(objectSize - 12, 'u'));
        std::optional<MTPProtocolError> error;
        std::thread writer([&] { error = failure([&] { transport->write(object, 300s); }); });
        ASSERT_TRUE(backend->state->waitFor(QStringLiteral("submit 0x01 %1").arg(objectSize)));
        const qsizetype commandsAtStop = [&] {
            const std::lock_guard lock(backend->state->mutex);
            return backend->state->device->commands.size();
        }();
        const qint64 stopped = backend->state->virtualMicroseconds;
        EXPECT_TRUE(transport->cancelTransaction(transaction));
        writer.join();
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->transfers.clear();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::cancelled) << "the session is kept";
        const QStringList written = events();
        const qsizetype zeroLengthPacket = written.indexOf("submit 0x01 0");
        EXPECT_GE(zeroLengthPacket, 0);
        EXPECT_FALSE(written.mid(0, zeroLengthPacket).contains("control 0x21 0x64"))
            << "the zero-length packet went before any Cancel Request";
        EXPECT_EQ(controls(0x64).size(), row.cancels);
        EXPECT_TRUE(controls(0x66).empty()) << "no reset for the cancel itself";

        const QByteArray next = command(0x1007, transaction + 1);
        const auto exchange = [&] {
            transport->write(next, 60s);
            return transport->read(1024, 60s);
        };
        const qsizetype lateAnswers = loggedLines("usb.late-answer");
        if (row.next == Next::unanswered) {
            EXPECT_EQ(failure(exchange).text(), "the transfer timed out");
            for (const FakeUSBTransfer& transfer : transfers())
                EXPECT_LE(transfer.timeoutMs, 5000u) << "no wait after the stop is a command's minute";
            EXPECT_LT(std::chrono::microseconds(backend->state->virtualMicroseconds - stopped), 10s);
            EXPECT_EQ(controls(0x66).size(), 1u) << "reset once the command went unanswered";
            // The session ends with the failure; the next one starts afresh.
            transport->close();
            expectFreshSessionWorks(*reopen());
        } else {
            EXPECT_EQ(exchange(), testing::FakeMTPDevice::response(0x2001, transaction + 1));
            EXPECT_TRUE(controls(0x66).empty()) << "no reset";
            EXPECT_LT(std::chrono::microseconds(backend->state->virtualMicroseconds - stopped), 2s);
            EXPECT_EQ(loggedLines("usb.late-answer") - lateAnswers, 0);
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(withoutQuestions(backend->state->device->commands.mid(commandsAtStop)),
                      QList<QByteArray>{next})
                << "the command was carried out once";
        }
        {
            const std::lock_guard lock(backend->state->mutex);
            // What the device holds is the upload's temporary object, which the session deletes.
            const QByteArray tail = row.next == Next::answered ? QByteArray() : command(0x1001, 0);
            EXPECT_EQ(backend->state->device->content.mid(taken), tail)
                << "only the transport's question became the object's data, never the command";
        }
        transport->close();
        transaction += 0x10;
    }
}

// A console that serves its bulk pipes from one blocking thread ends its MTP service on a Cancel
// Request that comes while it waits for a container, the first one of a data phase too. An upload
// cancelled before a byte of its data crossed the bus (asked before the data's first write, or while
// that write waits with nothing taken) ends without a class request: the data phase is the host's to
// send, and it goes without a payload. The console answers SendObject and stays; the session goes
// on, and the object it made holds nothing but that empty container.
TEST_F(USBDeviceRecoveryTest, AnUploadCancelledBeforeItsFirstDataByteEndsWithAnEmptyDataPhase) {
    constexpr qint64 objectSize = 1024 * 1024;
    const struct {
        const char* what;
        bool writeWaiting;
    } rows[] = {
        {"asked before the data's first write", false},
        {"the first write waiting, nothing of it taken", true},
    };
    quint32 transaction = 0x70;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device.emplace();
            testing::FakeMTPDevice& d = *backend->state->device;
            d.serveFromOneBlockingThread();
            d.onCommand = [](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
                if (code == 0x100D)
                    device.awaitObject(id, objectSize);
                else
                    device.answerOK(id);
            };
        }
        // Nothing one row leaves reaches the next.
        environment.abandoned = std::make_shared<USBAbandonedTransactions>();
        auto transport = open();
        transport->write(command(0x100D, transaction), 60s);
        const QByteArray object =
            testing::FakeMTPDevice::container(2, 0x100D, transaction, QByteArray(objectSize - 12, 'u'));
        const qsizetype lateAnswers = loggedLines("usb.late-answer");
        std::optional<MTPProtocolError> error;
        if (row.writeWaiting) {
            backend->state->change([](testing::FakeMTPDevice& d) { d.acceptable = 0; });
            std::thread writer([&] { error = failure([&] { transport->write(object, 300s); }); });
            {
                const testing::WaitingFor waiting("the upload's first write to be submitted");
                ASSERT_TRUE(backend->state->waitFor(QStringLiteral("submit 0x01 %1").arg(objectSize)));
            }
            {
                // Taking again from here: the cancel ends the write with nothing of it taken.
                const std::lock_guard lock(backend->state->mutex);
                backend->state->device->acceptable = -1;
            }
            EXPECT_TRUE(transport->cancelTransaction(transaction));
            writer.join();
        } else {
            EXPECT_TRUE(transport->cancelTransaction(transaction));
            error = failure([&] { transport->write(object, 300s); });
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::cancelled) << "the session is kept";
        EXPECT_TRUE(controls(0x64).empty()) << "no Cancel Request";
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        EXPECT_EQ(backend->state->count("service-ended"), 0);
        EXPECT_EQ(loggedLines("usb.late-answer"), lateAnswers) << "SendObject's answer was read as its own";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(backend->state->device->content,
                      testing::FakeMTPDevice::container(2, 0x100D, transaction))
                << "the object holds the empty data phase and nothing of the file";
            EXPECT_EQ(backend->state->device->awaitedOutput, 0) << "the console left the upload";
        }

        // Every row runs to its end, whatever an earlier one met.
        try {
            transport->write(command(0x1007, transaction + 1), 60s);
            EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, transaction + 1));
        } catch (const MTPProtocolError& failed) {
            ADD_FAILURE() << "the next command failed: " << failed.englishDescription().toStdString();
        }
        transport->close();
        transaction += 0x10;
    }
}

// A user's cancel once an upload's data has begun: the bytes moved so far are whole packets, so the
// host ends the data phase with a zero-length packet before any class request. A console that serves
// its bulk pipes from one blocking thread takes a Cancel Request while the first buffer of the data
// is only part-filled for a lost link and ends its MTP service; the zero-length packet ends that read
// as a short packet, and it answers SendObject, inside its read loop too. A console that waits for
// all of the declared length says nothing to it and gets the Cancel Request after a short wait, as
// before. Each keeps the session and its MTP service, the object holds the bytes the host sent, and
// the next command is answered.
TEST_F(USBDeviceRecoveryTest, AnUploadCancelledInsideItsDataIsEndedByAZeroLengthPacketFirst) {
    constexpr qint64 objectSize = 1024 * 1024;
    const struct {
        const char* what;
        bool oneThread;
        // The bytes of the object the device took when the cancel came.
        qint64 taken;
        size_t cancels;
    } rows[] = {
        {"one thread, the data's first buffer part-filled", true, 16 * 1024, 0},
        {"one thread, inside its read loop", true, 128 * 1024, 0},
        {"waiting for all of the declared length", false, 16 * 1024, 1},
    };
    quint32 transaction = 0x90;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device.emplace();
            testing::FakeMTPDevice& d = *backend->state->device;
            if (row.oneThread)
                d.serveFromOneBlockingThread();
            d.onCommand = [](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
                if (code == 0x100D)
                    device.awaitObject(id, objectSize);
                else
                    device.answerOK(id);
            };
        }
        // Nothing one row leaves reaches the next.
        environment.abandoned = std::make_shared<USBAbandonedTransactions>();
        auto transport = open();
        transport->write(command(0x100D, transaction), 60s);
        const QByteArray object =
            testing::FakeMTPDevice::container(2, 0x100D, transaction, QByteArray(objectSize - 12, 'u'));
        // The link carries the object's first packets, then the write waits on the console.
        backend->state->change([&row](testing::FakeMTPDevice& d) { d.acceptable = row.taken; });
        {
            // The write waited for below is this row's.
            const std::lock_guard lock(backend->state->mutex);
            backend->state->events.clear();
        }
        std::optional<MTPProtocolError> error;
        std::thread writer([&] { error = failure([&] { transport->write(object, 300s); }); });
        {
            const testing::WaitingFor waiting("the upload's write to be submitted");
            ASSERT_TRUE(backend->state->waitFor(QStringLiteral("submit 0x01 %1").arg(objectSize)));
        }
        EXPECT_TRUE(transport->cancelTransaction(transaction));
        writer.join();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::cancelled) << "the session is kept";
        EXPECT_EQ(backend->state->count("service-ended"), 0) << "the console kept its MTP service";
        const QStringList written = events();
        const qsizetype zeroLengthPacket = written.indexOf("submit 0x01 0");
        EXPECT_GE(zeroLengthPacket, 0);
        EXPECT_FALSE(written.mid(0, zeroLengthPacket).contains("control 0x21 0x64"))
            << "the zero-length packet went before any Cancel Request";
        EXPECT_EQ(controls(0x64).size(), row.cancels);
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(backend->state->device->content, object.left(row.taken))
                << "the object holds the bytes the host sent";
            EXPECT_EQ(backend->state->device->awaitedOutput, 0) << "the console left the upload";
        }

        // Every row runs to its end, whatever an earlier one met.
        try {
            transport->write(command(0x1007, transaction + 1), 60s);
            EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, transaction + 1));
        } catch (const MTPProtocolError& failed) {
            ADD_FAILURE() << "the next command failed: " << failed.englishDescription().toStdString();
        }
        transport->close();
        transaction += 0x10;
    }
}

// Devices that answer out of turn, all sending and reading in turn (an answer nobody reads holds
// their next command): one answers the cancelled SendObject only when the next command comes, after
// Get Device Status said OK, and answers that command 600 ms later; others answer a command twice.
// After the cancel of an upload, each of the user's commands is carried out once, is answered with
// its own answer, and nothing waits for a command's minute. A device that reads while it sends takes
// the transport's question asked again while it works on the first: the first command goes only once
// both were answered.
TEST_F(USBDeviceRecoveryTest, EachCommandRunsOnceAndGetsItsOwnAnswerWhenTheDeviceAnswersOutOfTurn) {
    constexpr qint64 objectSize = 1024 * 1024;
    using std::chrono::microseconds;
    enum class Fault { lateAnswer, answersTwice };
    const struct Row {
        const char* what;
        Fault fault;
        bool takesNothingWhileSending;
    } rows[] = {
        {"the cancelled SendObject answered late, the next command 600 ms later", Fault::lateAnswer, true},
        {"the same, by a device that reads while it sends", Fault::lateAnswer, false},
        {"DeleteObject answered twice, by a device that sends and reads in turn", Fault::answersTwice, true},
        {"DeleteObject answered twice, by a device that reads while it sends", Fault::answersTwice, false},
    };
    quint32 transaction = 0x70;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const quint32 upload = transaction;
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device.emplace();
            testing::FakeMTPDevice& d = *backend->state->device;
            d.busyAfterCancel = 0;
            d.takesNothingWhileSending = row.takesNothingWhileSending;
            auto lateAnswerDue = std::make_shared<bool>(false);
            d.onCommand = [row, upload, lateAnswerDue](testing::FakeMTPDevice& device, quint16 code,
                                                       quint32 id, const QByteArray&) {
                if (code == 0x100D) {
                    device.awaitObject(id, objectSize);
                    *lateAnswerDue = row.fault == Fault::lateAnswer;
                    return;
                }
                if (std::exchange(*lateAnswerDue, false)) {
                    device.input.push_back(testing::FakeMTPDevice::response(0x201F, upload));
                    device.later.emplace_back(microseconds(600'000),
                                              testing::FakeMTPDevice::response(0x2001, id));
                    return;
                }
                device.answerOK(id);
                if (code == 0x100B && row.fault == Fault::answersTwice)
                    device.send(testing::FakeMTPDevice::response(0x2009, id));
            };
        }
        auto transport = open();
        transport->write(command(0x100D, upload), 60s);
        backend->state->change([](testing::FakeMTPDevice& d) { d.acceptable = 4096; });
        // The write waited for below is this row's.
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->events.clear();
        }
        const QByteArray object =
            testing::FakeMTPDevice::container(2, 0x100D, upload, QByteArray(objectSize - 12, 'u'));
        std::optional<MTPProtocolError> error;
        std::thread writer([&] { error = failure([&] { transport->write(object, 300s); }); });
        ASSERT_TRUE(backend->state->waitFor(QStringLiteral("submit 0x01 %1").arg(objectSize)));
        const qsizetype commandsAtStop = [&] {
            const std::lock_guard lock(backend->state->mutex);
            return backend->state->device->commands.size();
        }();
        const qint64 stopped = backend->state->virtualMicroseconds;
        EXPECT_TRUE(transport->cancelTransaction(upload));
        writer.join();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::cancelled) << "the session is kept";

        // The clean-up of the upload's object, then a listing.
        const QList<QByteArray> sent{command(0x100B, upload + 1), command(0x1007, upload + 2)};
        for (const QByteArray& next : sent) {
            const quint32 id = qFromLittleEndian<quint32>(next.constData() + 8);
            const auto exchange = [&] {
                transport->write(next, 60s);
                return transport->read(1024, 60s);
            };
            try {
                EXPECT_EQ(exchange(), testing::FakeMTPDevice::response(0x2001, id)) << "its own answer";
            } catch (const MTPProtocolError& failed) {
                ADD_FAILURE() << "transaction " << id << ": " << failed.englishDescription().toStdString();
                break;
            }
        }
        EXPECT_LT(microseconds(backend->state->virtualMicroseconds - stopped), 3s)
            << "from the stop to the listing's answer, inside the watchdog's delay";
        EXPECT_TRUE(controls(0x66).empty()) << "no reset";
        {
            const std::lock_guard lock(backend->state->mutex);
            const testing::FakeMTPDevice& d = *backend->state->device;
            // The transport's own questions are harmless to repeat; the user's commands are not.
            EXPECT_EQ(withoutQuestions(d.commands.mid(commandsAtStop)), sent)
                << "each command carried out once";
            const qsizetype first = d.commands.indexOf(sent.front(), commandsAtStop);
            ASSERT_GE(first, 0);
            EXPECT_FALSE(d.sendingWhenTaken[first]) << "the question and all its copies were answered before";
        }
        transport->close();
        transaction += 0x10;
    }
}

// A download cancelled on an ordinary device: Get Device Status idle at once, and the cancelled
// GetObject answered only 300 ms after the Cancel Request, once the drain found the pipe quiet; each
// later command answered 400 ms after it was taken. The cancel keeps the session, each of the next
// commands goes once and gets its own answer, and the late answer nobody waits for holds nothing up,
// also on a device that takes no command while it has an answer to send.
TEST_F(USBDeviceRecoveryTest, ACancelledDownloadAnsweredLateHoldsUpNoCommandAndRunsNoneTwice) {
    using std::chrono::microseconds;
    for (const bool takesNothingWhileSending : {true, false}) {
        SCOPED_TRACE(takesNothingWhileSending ? "a device that sends and reads in turn"
                                              : "a device that reads while it sends");
        constexpr quint32 download = 0x90;
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device.emplace();
            testing::FakeMTPDevice& d = *backend->state->device;
            d.busyAfterCancel = 0;
            d.cancelResponse = 0x201F;
            d.cancelResponseDelay = 300ms;
            d.takesNothingWhileSending = takesNothingWhileSending;
            d.onCommand = [](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
                if (code == 0x1009)
                    device.sendObject(code, id, 64 * 1024 * 1024);
                else if (code == 0x1001)
                    device.answerOK(id);
                else
                    device.later.emplace_back(microseconds(400'000),
                                              testing::FakeMTPDevice::response(0x2001, id));
            };
        }
        auto transport = open();
        transport->write(command(0x1009, download), 60s);
        ASSERT_EQ(transport->read(1024 * 1024, 60s).size(), 1024 * 1024);
        const qsizetype commandsAtStop = [&] {
            const std::lock_guard lock(backend->state->mutex);
            return backend->state->device->commands.size();
        }();
        const qint64 stopped = backend->state->virtualMicroseconds;
        const qsizetype lateAnswers =
            loggedLines("usb.late-answer transaction=144 kind=response code=0x201F");
        EXPECT_TRUE(transport->cancelTransaction(download));
        EXPECT_EQ(failure([&] { transport->read(8 * 1024 * 1024, 60s); }).errorCase(), Case::cancelled)
            << "the session is kept";

        const QList<QByteArray> sent{command(0x1004, download + 1), command(0x1007, download + 2)};
        for (const QByteArray& next : sent) {
            const quint32 id = qFromLittleEndian<quint32>(next.constData() + 8);
            try {
                transport->write(next, 60s);
                EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, id))
                    << "its own answer";
            } catch (const MTPProtocolError& failed) {
                ADD_FAILURE() << "transaction " << id << ": " << failed.englishDescription().toStdString();
                break;
            }
        }
        EXPECT_LT(microseconds(backend->state->virtualMicroseconds - stopped), 3s)
            << "from the stop to the last answer, inside the watchdog's delay";
        EXPECT_EQ(loggedLines("usb.late-answer transaction=144 kind=response code=0x201F"), lateAnswers + 1)
            << "the cancelled GetObject's answer was read and dropped";
        EXPECT_EQ(controls(0x64).size(), 1u);
        EXPECT_TRUE(controls(0x66).empty()) << "no reset";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(withoutQuestions(backend->state->device->commands.mid(commandsAtStop)), sent)
                << "each command carried out once";
        }
        transport->close();
    }
}

// A responder whose class requests wait for its blocked bulk write (control and bulk served by one
// thread), stopped in the middle of a download paced at 2 MiB a second: it acknowledges the Cancel
// Request and answers Get Device Status only once the 64 KiB it is writing have been read. The host
// keeps a read in flight while it asks, so each of forty stops in a row, between two reads or with
// a read waiting, ends as the user's cancel with the session kept, well inside the watchdog's three
// seconds, and no request runs out of its time-out.
TEST_F(USBDeviceRecoveryTest, ADeviceWhoseStatusWaitsForItsBlockedWriteIsReadWhileItIsAsked) {
    {
        const std::lock_guard lock(backend->state->mutex);
        testing::FakeMTPDevice& d = *backend->state->device;
        d.statusWaitsForInput = true;
        d.busyAfterCancel = 0;
        d.sentAfterCancel = 64 * 1024;
    }
    sendLargeObjects();
    auto transport = open();
    // Packets of 512 bytes at 2 MiB a second, in bursts of 64 KiB.
    const testing::FakeMTPDevice::Pacing link{64 * 1024, 244us, 2ms, {}};
    for (int stop = 0; stop < 40; ++stop) {
        SCOPED_TRACE(stop);
        const quint32 transaction = 0x100 + stop;
        const bool readWaiting = stop % 2 == 1;
        transport->write(command(0x1009, transaction), 60s);
        backend->state->change([&link](testing::FakeMTPDevice& d) { d.pace(link); });
        // The stop falls at another place of a burst each time.
        const qint64 firstRead = 512 * (1 + stop * 37 % 300);
        ASSERT_EQ(transport->read(firstRead, 60s).size(), firstRead);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
            backend->state->events.clear();
        }
        const qint64 stopped = backend->state->virtualMicroseconds;
        std::optional<MTPProtocolError> error;
        if (readWaiting) {
            backend->state->change([](testing::FakeMTPDevice& d) { d.deliverable = 16 * 1024; });
            std::thread reader([&] { error = failure([&] { transport->read(8 * 1024 * 1024, 60s); }); });
            EXPECT_TRUE(backend->state->waitFor(QStringLiteral("submit 0x81 %1").arg(4 * 1024 * 1024)));
            EXPECT_TRUE(transport->cancelTransaction(transaction));
            reader.join();
        } else {
            EXPECT_TRUE(transport->cancelTransaction(transaction));
            error = failure([&] { transport->read(8 * 1024 * 1024, 60s); });
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::cancelled) << "the user's cancel, the session kept";
        EXPECT_LT(std::chrono::microseconds(backend->state->virtualMicroseconds - stopped),
                  std::chrono::milliseconds(3000))
            << "inside the watchdog's delay";
        const std::lock_guard lock(backend->state->mutex);
        for (const testing::FakeUSBControl& control : backend->state->controls)
            EXPECT_NE(control.result, LIBUSB_ERROR_TIMEOUT)
                << "request 0x" << std::hex << int(control.request);
        EXPECT_EQ(backend->state->device->streaming, 0) << "the blocked write was read";
    }
    EXPECT_TRUE(controls(0x66).empty()) << "no reset";
    transport->write(command(0x1004, 0x200), 60s);
    EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, 0x200));
}

// The watchdog closes the transport while the recovery of a stop still waits on the device: the
// stop costs the session, the caller learns it, and the log says so instead of a kept session.
TEST_F(USBDeviceRecoveryTest, AStopWhoseRecoveryACloseCutsShortReportsTheSessionLost) {
    backend->state->device->busyAfterCancel = 3;
    std::shared_ptr<USBMTPTransport> transport;
    bool closeOnPause = false;
    environment.pause = [&](std::chrono::duration<double>) {
        if (std::exchange(closeOnPause, false))
            transport->abort();
    };
    sendLargeObjects();
    transport = open();
    transport->write(command(0x1009, 0x31), 60s);
    ASSERT_EQ(transport->read(1024 * 1024, 60s).size(), 1024 * 1024);
    const QString line = QStringLiteral("usb.transaction-cancelled transaction=%1 session=").arg(0x31);
    const qsizetype kept = loggedLines(line + "kept");
    const qsizetype lost = loggedLines(line + "lost reason=transport-closed");

    closeOnPause = true;
    EXPECT_TRUE(transport->cancelTransaction(0x31));
    EXPECT_EQ(failure([&] { transport->read(8 * 1024 * 1024, 60s); }).errorCase(), Case::disconnected);
    EXPECT_FALSE(closeOnPause) << "closed while the device was busy with the cancel";
    EXPECT_EQ(loggedLines(line + "kept"), kept);
    EXPECT_EQ(loggedLines(line + "lost reason=transport-closed"), lost + 1);
    EXPECT_TRUE(steps().contains("release 0"));
}

// A stop of a download the device ignored ends with Device Reset and the session; the device then
// looks quiet for a moment while it still has the rest of its object to send. The transport's
// question before the first command of the next session is given seconds, not a command's minute:
// not answered, the device is recovered once more and the question goes again; not answered again,
// the session fails at once with a clear error, its command never sent. Nothing after the stop
// waits longer than those seconds until the device has answered.
TEST_F(USBDeviceRecoveryTest, TheFirstQuestionAfterAResetIsBoundedAndAskedAgainOnceTheDeviceIsIdle) {
    constexpr qint64 firstRead = 1024 * 1024;
    environment.drainTimeout = 200ms;
    environment.drainTimeLimit = 2s;
    // The stop's recovery goes as far as Device Reset, past what a stop's time limit allows.
    environment.stopTimeLimit.reset();
    const struct Row {
        const char* what;
        // What each Device Reset in turn leaves the device to send, after a pause.
        std::deque<qint64> sentAfterResets;
        bool answered;
        size_t deviceResets;
    } rows[] = {
        {"the rest stops at the next reset", {8 << 20}, true, 2},
        {"a rest after every reset", {64 << 20, 64 << 20, 64 << 20, 64 << 20}, false, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->device.emplace();
            testing::FakeMTPDevice& d = *backend->state->device;
            d.honoursCancel = false;
            d.takesNothingWhileSending = true;
            d.sentAfterResets = row.sentAfterResets;
            d.pauseAfterReset = 1s;
        }
        sendLargeObjects();
        auto transport = openMidObject(7, firstRead, {64 * 1024, 100us, 100ms, {}});
        const qint64 stopped = backend->state->virtualMicroseconds;
        EXPECT_TRUE(transport->cancelTransaction(7));
        EXPECT_EQ(failure([&] { transport->read(8 * 1024 * 1024, 60s); }).errorCase(), Case::disconnected)
            << "Device Reset ended the session";
        ASSERT_EQ(controls(0x66).size(), 1u);

        transport = reopen();
        const auto firstExchange = [&] {
            transport->write(command(0x1002, 0), 60s);
            return transport->read(1024, 60s);
        };
        std::optional<MTPProtocolError> error;
        if (row.answered)
            EXPECT_EQ(firstExchange(), testing::FakeMTPDevice::response(0x2001, 0));
        else
            error = failure(firstExchange);
        EXPECT_EQ(controls(0x66).size(), row.deviceResets);
        std::vector<FakeUSBTransfer> bounded = transfers();
        // Once the device answered, the command's own answer has the command's time-out.
        if (row.answered)
            bounded.pop_back();
        for (const FakeUSBTransfer& transfer : bounded)
            EXPECT_LE(transfer.timeoutMs, 5000u) << "no wait after the stop is a command's minute";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(backend->state->device->commands.count(command(0x1002, 0)), row.answered ? 1 : 0)
                << "the command went once, and only after the device answered";
        }
        const std::chrono::microseconds took(backend->state->virtualMicroseconds - stopped);
        EXPECT_LT(took, 20s) << "from the stop to the first answer or the error";

        if (row.answered) {
            transport->write(command(0x1002, 1), 60s);
            EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, 1));
            transport->close();
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCase(), Case::transport);
            EXPECT_TRUE(error->text().contains("did not take the first command"))
                << error->text().toStdString();
            EXPECT_EQ(failure([&] { transport->write(command(0x1002, 1), 60s); }).errorCase(),
                      Case::disconnected)
                << "closed, for a new session";
        }
    }
}

// The first question after a reset is taken but answered only after its seconds are over, and the
// device, ignoring the Cancel Request and Device Reset, answers it still after the recovery. The
// question asked again goes under a transaction of its own: that late answer under 0 passes neither
// for its answer nor, with the copy's answer left unread, for the answer to the first command, under
// 0 as well.
TEST_F(USBDeviceRecoveryTest, AQuestionAskedAgainAfterARecoveryIsNotAnsweredByTheFirstOnesLateAnswer) {
    backend->state->device->honoursCancel = false;
    // The stop's recovery goes as far as Device Reset, past what a stop's time limit allows.
    environment.stopTimeLimit.reset();
    sendLargeObjects();
    auto transport = openMidObject(7, 1024 * 1024, {64 * 1024, 100us, 100ms, {}});
    EXPECT_TRUE(transport->cancelTransaction(7));
    EXPECT_EQ(failure([&] { transport->read(8 * 1024 * 1024, 60s); }).errorCase(), Case::disconnected)
        << "Device Reset ended the session";
    ASSERT_EQ(controls(0x66).size(), 1u);

    backend->state->change([](testing::FakeMTPDevice& d) {
        d.honoursResets = false;
        d.onCommand = [questions = 0](testing::FakeMTPDevice& device, quint16 code, quint32 id,
                                      const QByteArray&) mutable {
            if (code == 0x1001 && questions++ == 0)
                device.later.emplace_back(6s, testing::FakeMTPDevice::response(0x2001, id));
            else
                device.send(testing::FakeMTPDevice::response(code == 0x1002 ? 0x201E : 0x2001, id));
        };
    });
    transport = reopen();
    const qsizetype commandsBefore = backend->state->device->commands.size();
    const qsizetype lateAnswers = loggedLines("usb.late-answer transaction=0 kind=response code=0x2001");
    transport->write(command(0x1002, 0), 60s);
    EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x201E, 0))
        << "the command's own answer";
    EXPECT_EQ(loggedLines("usb.late-answer transaction=0 kind=response code=0x2001"), lateAnswers + 1);
    const std::lock_guard lock(backend->state->mutex);
    const testing::FakeMTPDevice& d = *backend->state->device;
    const QList<QByteArray> carriedOut = d.commands.mid(commandsBefore);
    ASSERT_EQ(carriedOut.size(), 3) << "the question, asked again after the recovery, then the command";
    EXPECT_EQ(carriedOut[0], command(0x1001, 0));
    EXPECT_EQ(carriedOut[1].left(8), command(0x1001, 0).left(8));
    EXPECT_NE(qFromLittleEndian<quint32>(carriedOut[1].constData() + 8), 0u) << "a transaction of its own";
    EXPECT_EQ(carriedOut[2], command(0x1002, 0));
    EXPECT_FALSE(d.sendingWhenTaken[commandsBefore + 2]) << "both questions were answered before the command";
}

// What the drain makes of each answer, read by read: only a read that timed out with nothing finds
// the device quiet; a few empty answers in a row (empty transfers, stalls) do too, as a device that
// answers every read so has nothing left. Once data came, the quiet must hold twice.
TEST_F(USBMTPTransportTest, EachReadOfTheDrainThatIsNotQuietIsFollowedByAnother) {
    using Reply = FakeUSBReply;
    const struct Row {
        const char* what;
        std::vector<Reply> replies; // the last one repeats
        int reads;
        int clearedHalts;
    } rows[] = {
        {"quiet at once", {Reply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 0)}, 1, 0},
        {"timed out holding bytes, then quiet twice",
         {Reply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 53'248),
          Reply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 0)},
         3,
         0},
        {"an empty transfer ends the data, the response follows, then quiet twice",
         {Reply::withData({}), Reply::withData(QByteArray(12, 'r')),
          Reply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 0)},
         4,
         0},
        {"a stall, cleared, then quiet",
         {Reply::withStatus(LIBUSB_TRANSFER_STALL, 0), Reply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 0)},
         2,
         1},
        {"nothing but empty transfers", {Reply::withData({})}, 3, 0},
        {"empty transfers between bursts",
         {Reply::withData({}), Reply::withData({}), Reply::withData(QByteArray(512, 'b')),
          Reply::withData({}), Reply::withData({}), Reply::withStatus(LIBUSB_TRANSFER_TIMED_OUT, 0)},
         7,
         0},
    };
    const auto transport = open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->transfers.clear();
            backend->state->controls.clear();
        }
        const qsizetype clearedBefore = backend->state->count("clear-halt 0x81");
        size_t submitted = 0;
        answer([&row, &submitted](const FakeUSBTransfer&) {
            // The caller's read fails; the recovery's drain reads get the row's answers.
            if (submitted++ == 0)
                return Reply::withStatus(LIBUSB_TRANSFER_ERROR, 0);
            return row.replies[std::min(submitted - 2, row.replies.size() - 1)];
        });
        EXPECT_EQ(failure([&] { transport->read(512, 60s); }).text(), "the transfer failed");
        // The read left waiting while the device status is asked gets none of the answers.
        const std::vector<FakeUSBTransfer> all = transfers();
        EXPECT_EQ(
            std::count_if(all.begin(), all.end(), [](const FakeUSBTransfer& t) { return t.timeoutMs > 0; }),
            row.reads + 1);
        EXPECT_EQ(backend->state->count("clear-halt 0x81") - clearedBefore, row.clearedHalts);
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_TRUE(std::none_of(backend->state->controls.begin(), backend->state->controls.end(),
                                 [](const testing::FakeUSBControl& c) { return c.request == 0x66; }))
            << "no Device Reset: the session stays";
    }
}

// A console whose responder answers no class request while it writes (its one thread inside the
// bulk write), met by a new start while it still streams a download the killed run left behind: the
// Cancel Request and the status go unanswered, but the data keeps coming at 10 MB a second. It is
// read away for as long as it flows, with what is left told as it goes, and no reset; once it ends
// the session starts. Neither reset would stop it. The record of what was left is kept in a state
// folder, as by the window.
class USBStreamAfterRestartTest : public USBDeviceRecoveryTest {
public:
    USBStreamAfterRestartTest() {
        const std::lock_guard lock(backend->state->mutex);
        backend->state->device->classRequestsUnansweredWhileSending = true;
        // Nor does a reset stop the stream.
        backend->state->device->honoursResets = false;
        environment.readingAway = [this](const USBMTPTransport::ReadingAway& reading) {
            reports.push_back(reading);
            if (onReport)
                onReport(reading);
        };
    }

    // A new process over the same state folder.
    void restart() {
        environment.abandoned = std::make_shared<USBAbandonedTransactions>(state.path() + "/Devices");
    }

    // The killed run noted the download of transaction 10 as it began; the device goes on with it.
    // Its container's header went out already, or is still to come (the run was killed at once).
    // Unnoted: its note is lost, and nothing names the transaction.
    void leaveStreaming(qint64 left, bool headerToCome, bool ends = true, bool noted = true) {
        if (noted)
            USBAbandonedTransactions(state.path() + "/Devices")
                .keepLive(USBAbandonedTransactions::identity(device, 0, serial), {10, false, false});
        backend->state->change([&](testing::FakeMTPDevice& d) {
            d.transactionID = 10;
            // Killed in the middle: it had read 1 MiB of the object.
            d.sendObject(0x1009, 10, headerToCome ? left : left + 1024 * 1024);
            if (!headerToCome) {
                d.streamHeader.clear();
                d.streaming = left;
            }
            if (!ends)
                d.input.clear();
            // Packets of 512 bytes every 50 µs: 10.24 MB a second.
            d.pace({64 * 1024, 50us, 0us, {}});
        });
        restart();
    }

    qsizetype noteFiles() const {
        return QDir(state.path() + "/Devices").entryList(QDir::Files | QDir::Hidden).size();
    }

    static constexpr double streamRate = 512 / 50e-6;
    QTemporaryDir state;
    std::vector<USBMTPTransport::ReadingAway> reports;
    std::function<void(const USBMTPTransport::ReadingAway&)> onReport;
};

TEST_F(USBStreamAfterRestartTest, AStreamTheCancelDoesNotStopIsReadAwayUntilItEndsWithoutAReset) {
    constexpr qint64 left = 48 * 1024 * 1024;
    for (const bool headerToCome : {false, true}) {
        SCOPED_TRACE(headerToCome ? "from its container's header" : "from the middle of the object");
        reports.clear();
        leaveStreaming(left, headerToCome);
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
            backend->state->events.clear();
        }
        std::shared_ptr<USBMTPTransport> transport;
        try {
            transport = reopen();
        } catch (const MTPProtocolError& error) {
            FAIL() << "Connect failed: " << error.englishDescription().toStdString();
        }
        ASSERT_EQ(controls(0x64).size(), 1u);
        EXPECT_EQ(controls(0x64)[0].data, testing::cancelRequestNaming(10));
        EXPECT_EQ(controls(0x64)[0].result, LIBUSB_ERROR_TIMEOUT) << "the cancel went unanswered";
        EXPECT_EQ(controls(0x67).size(), 1u)
            << "the status asked before the cancel only, not waited out again";
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_FALSE(backend->state->device->sending()) << "the whole stream and its response were read";
        }

        // Told while it went on, not only at its end, and last as over.
        ASSERT_GE(reports.size(), 10u);
        EXPECT_TRUE(reports.back().over);
        EXPECT_GE(reports.back().bytesRead, left);
        for (size_t i = 1; i < reports.size(); ++i)
            EXPECT_GE(reports[i].bytesRead, reports[i - 1].bytesRead);
        const USBMTPTransport::ReadingAway& middle = reports[reports.size() / 2];
        EXPECT_FALSE(middle.over);
        EXPECT_NEAR(middle.bytesPerSecond, streamRate, streamRate * 0.1);
        if (headerToCome) {
            ASSERT_TRUE(middle.bytesLeft);
            EXPECT_EQ(*middle.bytesLeft + middle.bytesRead, 12 + left) << "the container's length";
            ASSERT_TRUE(reports.back().bytesLeft);
            EXPECT_EQ(*reports.back().bytesLeft, 0);
        } else {
            EXPECT_FALSE(middle.bytesLeft) << "nothing tells how long the object is";
        }

        expectFreshSessionWorks(*transport);
        EXPECT_EQ(noteFiles(), 0) << "nothing is left for the start after";
        transport->close();
    }
}

// Met in the middle of its object with its note lost, the transfer has no transaction to cancel:
// the Device Reset goes unanswered instead, and the data is read away while it flows, with no port
// reset.
TEST_F(USBStreamAfterRestartTest, AStreamNothingNamesIsReadAwayAfterTheUnansweredReset) {
    constexpr qint64 left = 32 * 1024 * 1024;
    leaveStreaming(left, false, true, false);
    std::shared_ptr<USBMTPTransport> transport;
    try {
        transport = reopen();
    } catch (const MTPProtocolError& error) {
        FAIL() << "Connect failed: " << error.englishDescription().toStdString();
    }
    EXPECT_TRUE(controls(0x64).empty()) << "nothing to cancel";
    ASSERT_EQ(controls(0x66).size(), 1u);
    EXPECT_EQ(controls(0x66)[0].result, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.back().bytesRead, left);
    EXPECT_TRUE(reports.back().over);
    expectFreshSessionWorks(*transport);
    transport->close();
}

// The flow stops halfway, with no response: the device is not idle, and only now is it reset. It
// answers that reset, having nothing left to send.
TEST_F(USBStreamAfterRestartTest, AStreamThatStopsHalfwayIsResetOnceItStopped) {
    constexpr qint64 left = 24 * 1024 * 1024;
    leaveStreaming(left, false, false);
    std::shared_ptr<USBMTPTransport> transport;
    try {
        transport = reopen();
    } catch (const MTPProtocolError& error) {
        FAIL() << "Connect failed: " << error.englishDescription().toStdString();
    }
    ASSERT_EQ(controls(0x66).size(), 1u);
    EXPECT_EQ(controls(0x66)[0].result, 0) << "reset once nothing flowed, and answered";
    EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.back().bytesRead, left);
    EXPECT_TRUE(reports.back().over);
    expectFreshSessionWorks(*transport);
    transport->close();
}

// The user's Cancel, the quit's stop or the cable pulled while the stream is read away: the open
// ends within a read's window of virtual time, with no reset, and the interface released. A stopped
// open leaves the transaction to the next start, which goes on reading it away.
TEST_F(USBStreamAfterRestartTest, TheUserStopsTheReadingAwayOrTheCableGoes) {
    constexpr qint64 left = 48 * 1024 * 1024;
    for (const bool unplugged : {false, true}) {
        SCOPED_TRACE(unplugged ? "unplugged" : "stopped");
        reports.clear();
        backend->state->change([](testing::FakeMTPDevice& d) { d.unplugged = false; });
        leaveStreaming(left, false);
        std::stop_source stop;
        std::optional<qint64> stoppedAt;
        onReport = [&](const USBMTPTransport::ReadingAway& reading) {
            if (stoppedAt || reading.bytesRead < 8 * 1024 * 1024)
                return;
            stoppedAt = backend->state->virtualMicroseconds.load();
            if (unplugged)
                backend->state->unplug();
            else
                stop.request_stop();
        };
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
            backend->state->events.clear();
        }
        try {
            USBMTPTransport::open(descriptor(), false, stop.get_token(), environment);
            ADD_FAILURE() << "the open went on";
        } catch (const CancellationError&) {
            EXPECT_FALSE(unplugged);
        } catch (const MTPProtocolError& error) {
            EXPECT_TRUE(unplugged) << error.englishDescription().toStdString();
            EXPECT_EQ(error.errorCase(), Case::disconnected);
        }
        onReport = nullptr;
        ASSERT_TRUE(stoppedAt);
        EXPECT_LT(std::chrono::microseconds(backend->state->virtualMicroseconds - *stoppedAt), 500ms);
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        EXPECT_TRUE(steps().contains("release 0"));
        if (unplugged)
            continue;
        EXPECT_EQ(noteFiles(), 1) << "kept for the next start";

        restart();
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
        }
        auto transport = reopen();
        ASSERT_EQ(controls(0x64).size(), 1u);
        EXPECT_EQ(controls(0x64)[0].data, testing::cancelRequestNaming(10));
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        expectFreshSessionWorks(*transport);
        transport->close();
    }
}

} // namespace
} // namespace kestrune
