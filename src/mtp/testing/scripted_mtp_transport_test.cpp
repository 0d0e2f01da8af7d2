/*
 * Checks the scripted transport against its own rules: steps are consumed in order, misfits are
 * listed without advancing the script, faults arrive as protocol errors and a closed transport
 * refuses transfers. The tests queue steps and then make the calls that consume them; with a write
 * handler, the answers are queued during the write instead. One thread is enough except for the
 * blocked read, which needs another to close the transport.
 */
#include "mtp/mtp_container.h"
#include "mtp/testing/scripted_mtp_transport.h"

#include <gtest/gtest.h>
#include <thread>

using namespace kestrune;
using namespace std::chrono_literals;

TEST(ScriptedMTPTransport, FollowsTheScriptAndRecordsEveryCall) {
    ScriptedMTPTransport transport(64);
    EXPECT_EQ(transport.maximumPacketSize(), 64);
    const QByteArray command = MTPContainer::command(0x1002, 1, {1});
    transport.expectWrite(command);
    transport.expectZeroLengthPacket();
    transport.queueRead(mtpResponseContainer(0x2001, 1));
    transport.queueEmptyRead();

    transport.write(command, 60s);
    transport.writeZeroLengthPacket(60s);
    EXPECT_EQ(MTPContainer::decode(transport.read(1024, 60s)).code, 0x2001);
    // A zero-byte read is a scripted step of its own, not a sign that the script has run out.
    EXPECT_EQ(transport.read(1024, 60s), QByteArray());
    EXPECT_TRUE(transport.isScriptDone());
    EXPECT_TRUE(transport.mismatches().isEmpty());
    EXPECT_EQ(transport.writes(), QList<QByteArray>{command});
    const auto calls = transport.calls();
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[1].kind, ScriptedMTPTransport::Call::Kind::zeroLengthPacket);
    EXPECT_EQ(calls[2].maximumLength, 1024);
    EXPECT_DOUBLE_EQ(calls[2].timeoutSeconds, 60.0);
}

TEST(ScriptedMTPTransport, ShortReadsDeliverAtMostTheAskedLength) {
    ScriptedMTPTransport transport;
    const QByteArray response = mtpResponseContainer(0x2001, 3, {7, 8});
    transport.queueRead(response);
    // The response is 20 bytes, MTP's 12-byte header and two 4-byte parameters. The first read
    // takes 5 and leaves 15 of the same step for the second.
    EXPECT_EQ(transport.read(5, 1s), response.first(5));
    EXPECT_EQ(transport.read(100, 1s), response.sliced(5));
    transport.queueReadInPieces(response, 10);
    // The pieces of 10 are separate steps, so a read that asks for 100 still gets only 10.
    EXPECT_EQ(transport.read(100, 1s), response.first(10));
    EXPECT_EQ(transport.read(100, 1s), response.sliced(10));
    EXPECT_TRUE(transport.isScriptDone());
}

TEST(ScriptedMTPTransport, MismatchesFailAndAreListed) {
    ScriptedMTPTransport transport;
    transport.expectWrite(QByteArray("abc"));
    EXPECT_THROW(transport.write(QByteArray("abd"), 1s), MTPProtocolError);
    EXPECT_THROW(transport.read(10, 1s), MTPProtocolError); // the write step is still first
    EXPECT_EQ(transport.mismatches().size(), 2);
    // The refused write is recorded all the same, with the bytes it tried to send.
    EXPECT_EQ(transport.writes(), QList<QByteArray>{QByteArray("abd")});
}

TEST(ScriptedMTPTransport, InjectedFaults) {
    ScriptedMTPTransport transport;
    transport.timeOutNextWrite();
    transport.failNextRead(MTPProtocolError::transport(QStringLiteral("stall")));
    transport.timeOutNextRead();
    try {
        transport.write(QByteArray("x"), 1s);
        ADD_FAILURE();
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error, MTPProtocolError::transport(ScriptedMTPTransport::timeoutText()));
    }
    try {
        transport.read(10, 1s);
        ADD_FAILURE();
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("stall"));
    }
    EXPECT_THROW(transport.read(10, 1s), MTPProtocolError);
    EXPECT_TRUE(transport.isScriptDone());
}

TEST(ScriptedMTPTransport, BlockedReadEndsWhenClosedFromAnotherThreadOrAfterItsTimeout) {
    ScriptedMTPTransport transport;
    transport.blockNextReadUntilClosed();
    std::optional<MTPProtocolError> failure;
    std::thread reader([&] {
        try {
            transport.read(10, 30s);
        } catch (const MTPProtocolError& error) {
            failure = error;
        }
    });
    // Without this wait, close() could come before the read had begun, and the read would then be
    // refused at once with the same error, never having blocked.
    ASSERT_TRUE(transport.waitForBlockedRead());
    transport.close();
    reader.join();
    // The join comes first, so the reader has finished with failure when it is compared here.
    EXPECT_EQ(failure, MTPProtocolError::disconnected());

    ScriptedMTPTransport other;
    other.blockNextReadUntilClosed();
    // Nobody closes this one, so the read ends when its 10 ms have run out.
    EXPECT_THROW(other.read(10, 10ms), MTPProtocolError);
    EXPECT_FALSE(other.isClosed());
}

TEST(ScriptedMTPTransport, ClosedTransportRefusesEveryTransferWithoutTouchingTheScript) {
    ScriptedMTPTransport transport;
    transport.queueRead(QByteArray("data"));
    transport.close();
    transport.close();
    EXPECT_TRUE(transport.isClosed());
    EXPECT_EQ(transport.closeCount(), 2);
    for (const auto& transfer : std::initializer_list<std::function<void()>>{
             [&] { transport.write(QByteArray("x"), 1s); }, [&] { transport.writeZeroLengthPacket(1s); },
             [&] { transport.read(10, 1s); }}) {
        try {
            transfer();
            ADD_FAILURE();
        } catch (const MTPProtocolError& error) {
            EXPECT_EQ(error, MTPProtocolError::disconnected());
        }
    }
    // The calls were refused before they could be recorded, and the queued read is still there.
    EXPECT_TRUE(transport.calls().isEmpty());
    EXPECT_FALSE(transport.isScriptDone());
}

TEST(ScriptedMTPTransport, WriteHandlerQueuesAnswersForTheCommandWritten) {
    ScriptedMTPTransport transport;
    transport.setWriteHandler([](ScriptedMTPTransport& t, const QByteArray& written) {
        const MTPContainer command = MTPContainer::decode(written);
        t.queueRead(mtpResponseContainer(0x2001, command.transactionID));
    });
    for (quint32 id : {5u, 6u}) {
        transport.expectAnyWrite();
        // The write step is consumed before the handler runs, so the answer it queues is next in
        // line for the read below.
        transport.write(MTPContainer::command(0x1003, id), 1s);
        EXPECT_EQ(MTPContainer::decode(transport.read(512, 1s)).transactionID, id);
    }
}
