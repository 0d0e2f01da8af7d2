#include "base/errors.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/testing/scripted_mtp_transport.h"
#include "session/mtp_transaction_channel.h"
#include "testing/error_capture.h"
#include "testing/scripted_device.h"

#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

struct Channel {
    explicit Channel(qint64 packetSize = 512)
        : transport(std::make_shared<ScriptedMTPTransport>(packetSize))
        , channel(transport, {}) {
        channel.markOpen();
    }
    std::shared_ptr<ScriptedMTPTransport> transport;
    MTPTransactionChannel channel;
};

// Waits (without sleeping) until the channel has this many waiters. The bound is generous time,
// not a number of spins: on a loaded machine the waiting thread may take long to get there.
void waitForWaiters(const MTPTransactionChannel& channel, qsizetype count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (channel.transactionWaiterCount() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(channel.transactionWaiterCount(), count);
}

TEST(MTPTransactionChannel, TheLockPassesToTheOldestWaiterAndACancelledWaiterFailsOnItsTurn) {
    Channel c;
    std::mutex mutex;
    QStringList turns;
    std::stop_source cancelled;
    auto holder = std::make_optional(c.channel.begin());
    const auto waiter = [&](const QString& name, std::stop_token token) {
        return std::thread([&, name, token] {
            try {
                auto transaction = c.channel.begin(token);
                std::lock_guard lock(mutex);
                turns.append(name);
            } catch (const CancellationError&) {
                std::lock_guard lock(mutex);
                turns.append(name + QStringLiteral(" cancelled"));
            }
        });
    };
    std::thread first = waiter(QStringLiteral("first"), {});
    waitForWaiters(c.channel, 1);
    std::thread second = waiter(QStringLiteral("second"), cancelled.get_token());
    waitForWaiters(c.channel, 2);
    std::thread third = waiter(QStringLiteral("third"), {});
    waitForWaiters(c.channel, 3);
    cancelled.request_stop(); // a stop does not wake a waiter or move it up the queue
    EXPECT_EQ(c.channel.transactionWaiterCount(), 3);
    holder.reset();
    for (std::thread* thread : {&first, &second, &third})
        thread->join();
    // The cancelled waiter passes the lock on while its error unwinds, so "third" may be recorded
    // before "second cancelled"; third's turn still came only after second's ticket was served.
    EXPECT_THAT(turns, UnorderedElementsAre("first", "second cancelled", "third"));
    EXPECT_EQ(turns.first(), QStringLiteral("first"));
    EXPECT_FALSE(c.channel.transactionLocked());
    EXPECT_TRUE(c.channel.isOpen());
}

TEST(MTPTransactionChannel, AClosedChannelStillGrantsTheLockButMovesNoBytes) {
    Channel c;
    c.channel.markClosed();
    EXPECT_TRUE(c.transport->isClosed());
    EXPECT_EQ(errorCase([&] { c.channel.request(MTPOperation::getStorageIDs, {}); }),
              MTPProtocolError::Case::disconnected);
    EXPECT_TRUE(c.transport->writes().isEmpty());
    EXPECT_FALSE(c.channel.transactionLocked());
    EXPECT_FALSE(c.channel.isOpen());
}

TEST(MTPTransactionChannel, ATransactionAbandonedBetweenCommandAndResponseClosesTheChannel) {
    Channel c;
    c.transport->expectAnyWrite();
    {
        auto transaction = c.channel.begin();
        transaction.startObjectSend(MTPOperation::sendObject);
        EXPECT_TRUE(c.channel.isOpen());
    }
    EXPECT_FALSE(c.channel.isOpen());
    EXPECT_TRUE(c.transport->isClosed());
    EXPECT_FALSE(c.channel.transactionLocked());

    // One that read its response leaves the channel as it was.
    Channel whole;
    whole.transport->expectAnyWrite();
    whole.transport->queueRead(okResponse(1));
    {
        auto transaction = whole.channel.begin();
        transaction.request(MTPOperation::deleteObject, {7});
    }
    EXPECT_TRUE(whole.channel.isOpen());
}

TEST(MTPTransactionChannel, AbortFromAnotherThreadEndsABlockedReadAtOnce) {
    Channel c;
    c.transport->expectAnyWrite();
    c.transport->blockNextReadUntilClosed();
    std::optional<MTPProtocolError::Case> failure;
    std::thread blocked(
        [&] { failure = errorCase([&] { c.channel.request(MTPOperation::getStorageIDs, {}); }); });
    // Not ASSERT: returning with the thread still joinable would end the whole test program.
    EXPECT_TRUE(c.transport->waitForBlockedRead());
    c.channel.abort(); // without the lock, which the blocked request holds
    blocked.join();
    EXPECT_EQ(failure, MTPProtocolError::Case::disconnected);
    EXPECT_FALSE(c.channel.isOpen());
    EXPECT_FALSE(c.channel.transactionLocked());
}

TEST(MTPTransactionChannel, FramingErrorsCloseTheChannelAndRefusalsDoNot) {
    const auto response = [](quint16 code, quint32 transaction) {
        return mtpResponseContainer(code, transaction, {});
    };
    QByteArray oversized = okResponse(1);
    qToLittleEndian<quint32>(33, oversized.data());
    const struct {
        const char* label;
        QByteArray answer;
        std::optional<MTPProtocolError::Case> failure;
        bool staysOpen;
    } cases[] = {
        {"the response", response(0x2001, 1), std::nullopt, true},
        {"a refusal", response(0x2009, 1), MTPProtocolError::Case::response, true},
        {"a response of another transaction", response(0x2001, 2), MTPProtocolError::Case::malformedData,
         false},
        {"data where the response belongs", dataContainer(MTPOperation::deleteObject, 1, "x"),
         MTPProtocolError::Case::unexpectedContainer, false},
        {"an oversized response", oversized + QByteArray(21, '\0'), MTPProtocolError::Case::malformedData,
         false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        Channel c;
        c.transport->expectAnyWrite();
        c.transport->queueRead(item.answer);
        EXPECT_EQ(errorCase([&] { c.channel.request(MTPOperation::deleteObject, {7}); }), item.failure);
        EXPECT_EQ(c.channel.isOpen(), item.staysOpen);
        EXPECT_EQ(c.transport->isClosed(), !item.staysOpen);
    }
}

// A data phase whose container fills whole packets is ended by a zero-length packet, whether it
// goes in one write or streamed in chunks; any other length is not.
TEST(MTPTransactionChannel, OutgoingDataPhasesOfWholePacketsEndWithAZeroLengthPacket) {
    for (const qsizetype payloadBytes : {500, 499, 1012, 0}) {
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << payloadBytes << (streamed ? " streamed" : " whole"));
            Channel c(512);
            const QByteArray payload(payloadBytes, 'p');
            const bool wholePackets = (payloadBytes + 12) % 512 == 0;
            c.transport->expectAnyWrite(); // the command
            if (streamed) {
                auto transaction = c.channel.begin();
                const quint32 id = transaction.startObjectSend(MTPOperation::sendObject);
                for (qsizetype written = 0; written < payloadBytes + 12; written += 1048576)
                    c.transport->expectAnyWrite();
                if (wholePackets)
                    c.transport->expectZeroLengthPacket();
                c.transport->queueRead(okResponse(id));
                qint64 offset = 0;
                quint64 sent = 0;
                transaction.sendObjectData(
                    MTPOperation::sendObject, id, quint64(payloadBytes), QStringLiteral("f"),
                    [&](char* into, qint64 count) {
                        const qint64 taken = std::min<qint64>(count, payloadBytes - offset);
                        std::memcpy(into, payload.constData() + offset, size_t(taken));
                        offset += taken;
                        return taken;
                    },
                    {}, {}, sent);
                transaction.finish(MTPOperation::sendObject, id);
            } else {
                c.transport->expectWrite(MTPContainer::data(0x100C, 1, payload));
                if (wholePackets)
                    c.transport->expectZeroLengthPacket();
                c.transport->queueRead(okResponse(1));
                c.channel.begin().requestDataOut(MTPOperation::sendObjectInfo, {}, payload);
            }
            EXPECT_TRUE(c.transport->isScriptDone());
            EXPECT_TRUE(c.transport->mismatches().isEmpty())
                << c.transport->mismatches().join(u'\n').toStdString();
            EXPECT_TRUE(c.channel.isOpen());
        }
    }
}

} // namespace
} // namespace kestrune::testing
