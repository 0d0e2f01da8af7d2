#include "mtp/usb/testing/usb_recovery_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

// What an open asks of the bus where an earlier connection left a transfer: the reads it submits
// while it waits for the device's answers, and those that take away data nobody asked for.
namespace kestrune {
namespace {

using namespace usb_testing;

constexpr int packet = 512;
// The drain's longest read (usb_transport_internals.h): data still flowing is read in these.
constexpr int drainRead = 64 * 1024;

class USBOpenReadSizesTest : public USBDeviceRecoveryTest {
public:
    USBOpenReadSizesTest() {
        backend->state->device->onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                                               const QByteArray&) {
            if (code == 0x100D)
                d.awaitObject(transaction, 1024 * 1024);
            else if (code == 0x1009)
                d.sendObject(code, transaction, 1024 * 1024);
            else
                d.answerOK(transaction);
        };
    }

    // SendObject under transaction 10, left after the first 64 KiB of its 1 MiB object: the transport
    // closed between two writes of its data, and the note of it waits for the next open.
    void leaveAnUpload() {
        auto transport = open();
        transport->write(command(0x100D, 10), 60s);
        transport->write(testing::FakeMTPDevice::container(2, 0x100D, 10, QByteArray(1024 * 1024 - 12, 'u'))
                             .left(64 * 1024),
                         300s);
        transport->close();
    }

    void clearTheBusLog() {
        const std::lock_guard lock(backend->state->mutex);
        backend->state->events.clear();
        backend->state->transfers.clear();
        backend->state->controls.clear();
    }

    // The bulk reads submitted since the log was cleared: their lengths, and those of the reads kept
    // in flight while a control request waits (submitted without a time-out).
    struct Reads {
        std::vector<int> all;
        std::vector<int> duringControl;
    };
    Reads reads() {
        Reads result;
        for (const FakeUSBTransfer& transfer : transfers()) {
            if (transfer.endpoint != 0x81)
                continue;
            result.all.push_back(transfer.length);
            if (transfer.timeoutMs == 0)
                result.duringControl.push_back(transfer.length);
        }
        return result;
    }

    static std::string listed(const std::vector<int>& lengths) {
        std::string text;
        for (const int length : lengths)
            text += std::to_string(length) + ' ';
        return text;
    }
};

// Where an upload was left, the open's zero-length packet is answered with a response of 12 bytes or
// not at all, Device Reset and Get Device Status go with a read kept in flight for what the device
// might send meanwhile, and the drain then finds the pipe quiet. None of that awaits more than a
// response, so no read asks for more than the one packet that holds it: a device that waits for a
// command, one still waiting for the object's bytes (reset out of it), and one that ends the upload
// at the zero-length packet and answers it. The session's first command then works.
TEST_F(USBOpenReadSizesTest, AnOpenAfterAnUploadsNoteReadsOnePacketForEachAnswerItAwaits) {
    enum class Back { waitingForACommand, waitingForTheObject, endingAtTheShortPacket };
    const struct {
        const char* name;
        Back back;
        size_t deviceResets;
    } rows[] = {
        {"a device waiting for a command", Back::waitingForACommand, 1},
        {"the device still waiting for the object's bytes", Back::waitingForTheObject, 1},
        {"the device ending the upload at the zero-length packet", Back::endingAtTheShortPacket, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        backend->state->change([](testing::FakeMTPDevice& d) {
            d.forgetTransaction();
            d.shortPacketEndsData = false;
        });
        leaveAnUpload();
        backend->state->change([&row](testing::FakeMTPDevice& d) {
            if (row.back == Back::waitingForACommand)
                d.forgetTransaction();
            d.shortPacketEndsData = row.back == Back::endingAtTheShortPacket;
        });
        clearTheBusLog();

        auto transport = reopen();
        const Reads made = reads();
        EXPECT_EQ(controls(0x66).size(), row.deviceResets);
        EXPECT_FALSE(made.duringControl.empty()) << "a read waits while the device is asked";
        EXPECT_TRUE(
            std::all_of(made.all.begin(), made.all.end(), [](int length) { return length == packet; }))
            << "read lengths: " << listed(made.all);
        expectFreshSessionWorks(*transport);
        transport->close();
    }
}

// An open on a device that may still be sending data: one that meets an upload's note with a
// download nobody asked for, and one still sending the download an earlier connection left. The reads
// kept in flight during the control requests, and the drain's, take that data in reads of a drain's
// length, never more (after the zero-length packet's answer, read in one packet); the object is
// cancelled under the transaction its container names and read away before the session's first
// command.
TEST_F(USBOpenReadSizesTest, DataThatMayStillComeAtAnOpenIsReadAwayInBoundedReads) {
    const struct {
        const char* name;
        bool uploadLeft;
        quint32 sent;
    } rows[] = {
        {"an upload's note, met by a download nobody asked for", true, 11},
        {"a download's note, the device still sending it", false, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        backend->state->change([](testing::FakeMTPDevice& d) { d.forgetTransaction(); });
        if (row.uploadLeft) {
            leaveAnUpload();
            backend->state->change([&row](testing::FakeMTPDevice& d) {
                d.forgetTransaction();
                d.sendObject(0x1009, row.sent, 1024 * 1024);
            });
        } else {
            // GetObject read for its first 64 KiB, then the transport closed between two reads.
            auto transport = open();
            transport->write(command(0x1009, row.sent), 60s);
            EXPECT_EQ(transport->read(64 * 1024, 60s).size(), 64 * 1024);
            transport->close();
        }
        clearTheBusLog();

        auto transport = reopen();
        const Reads made = reads();
        ASSERT_FALSE(made.all.empty());
        if (row.uploadLeft) {
            EXPECT_EQ(made.all.front(), packet) << "the first read awaits the zero-length packet's answer";
        }
        ASSERT_FALSE(made.duringControl.empty());
        EXPECT_EQ(made.duringControl.front(), drainRead) << "read lengths: " << listed(made.all);
        EXPECT_TRUE(std::all_of(made.all.begin(), made.all.end(),
                                [](int length) { return length % packet == 0 && length <= drainRead; }))
            << "read lengths: " << listed(made.all);
        const auto cancels = controls(0x64);
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].data, testing::cancelRequestNaming(row.sent));
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_FALSE(backend->state->device->sending()) << "nothing of the object is left to read";
        }
        expectFreshSessionWorks(*transport);
        transport->close();
    }
}

} // namespace
} // namespace kestrune
