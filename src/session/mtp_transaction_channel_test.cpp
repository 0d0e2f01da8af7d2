/*
 * Runs the channel's exchanges against a scripted transport and checks what the peer sees, which
 * error comes back and whether the channel is still open. One group of tests builds a bare channel
 * on the transport; the other opens a whole session, over a scripted device or over a transport
 * scripted step by step, and reaches the channel through it. Answers and expected writes have to
 * be queued before the exchange that uses them, and transaction identifiers in them must match the
 * ones the channel will hand out. Tests with threads hold the transaction lock in one place while
 * others queue behind it.
 */
#include "base/errors.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_upload_info.h"
#include "mtp/testing/scripted_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "session/mtp_transaction_channel.h"
#include "testing/error_capture.h"
#include "testing/scripted_device.h"

#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The channel's exchanges, as an operation module reaches them.
struct ChannelAccess {
    static MTPContainer requestResponse(MTPDeviceSession& session, MTPOperation operation,
                                        const QList<quint32>& parameters) {
        return session.channel().request(operation, parameters);
    }
    static MTPContainer requestDataOut(MTPDeviceSession& session, MTPOperation operation,
                                       const QList<quint32>& parameters, const QByteArray& payload) {
        // The temporary Transaction lives to the end of this statement, so the lock is held over
        // command, data and response and is given back once the result exists.
        return session.channel().begin().requestDataOut(operation, parameters, payload);
    }
    static bool shouldCloseSession(std::exception_ptr error) {
        return MTPTransactionChannel::shouldCloseSession(error);
    }
    static QByteArray readExact(MTPDeviceSession& session, qint64 count) {
        // Reads with no command sent, so no exchange is open when the Transaction ends and its end
        // does not close the channel.
        return session.channel().begin().readExact(count);
    }
};

// A bare channel that skips the OpenSession exchange. Its identifiers start at 1, which is why
// answers scripted for a first request carry transaction 1.
struct Channel {
    explicit Channel(qint64 packetSize = 512)
        : transport(std::make_shared<ScriptedMTPTransport>(packetSize))
        , channel(transport, {}) {
        // A new channel starts out not open, and a channel that is not open fails requests with
        // "disconnected" before writing.
        channel.markOpen();
    }
    // Must stay declared before the channel: members are initialized in declaration order, and the
    // channel's initializer reads this pointer.
    std::shared_ptr<ScriptedMTPTransport> transport;
    MTPTransactionChannel channel;
};

// Waits (without sleeping) until the channel has this many waiters, however long a loaded machine
// takes the waiting thread to get there.
void waitForWaiters(const MTPTransactionChannel& channel, qsizetype count) {
    // Stops at count or more; the assertion after it catches a surplus waiter.
    while (channel.transactionWaiterCount() < count)
        std::this_thread::yield();
    // A failing ASSERT returns from this helper alone, so the calling test still goes on to join
    // its threads.
    ASSERT_EQ(channel.transactionWaiterCount(), count);
}

TEST(MTPTransactionChannel, TheLockPassesToTheOldestWaiterAndACancelledWaiterFailsOnItsTurn) {
    Channel c;
    std::mutex mutex;
    QStringList turns;
    std::stop_source cancelled;
    // Holding the lock here makes the three threads queue. Each is started only after the one
    // before it is counted as a waiter, so ticket order equals start order.
    auto holder = std::make_optional(c.channel.begin());
    const auto waiter = [&](const QString& name, std::stop_token token) {
        return std::thread([&, name, token] {
            try {
                auto transaction = c.channel.begin(token);
                std::lock_guard lock(mutex);
                // Recorded while the transaction is still held, so a later ticket holder cannot
                // get its name in before this one.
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
    // Destroying the held Transaction releases the lock and serves the first ticket; the rest
    // follow from each thread's own release.
    holder.reset();
    for (std::thread* thread : {&first, &second, &third})
        thread->join();
    // The cancelled waiter passes the lock on while its error unwinds, so "third" may be recorded
    // before "second cancelled"; third's turn still came only after second's ticket was served.
    EXPECT_THAT(turns, UnorderedElementsAre("first", "second cancelled", "third"));
    // Certain despite the race described above: "first" is written under the channel lock, and the
    // second ticket is not served until that lock is given back.
    EXPECT_EQ(turns.first(), QStringLiteral("first"));
    EXPECT_FALSE(c.channel.transactionLocked());
    EXPECT_TRUE(c.channel.isOpen());
}

TEST(MTPTransactionChannel, AClosedChannelStillGrantsTheLockButMovesNoBytes) {
    Channel c;
    c.channel.markClosed();
    EXPECT_TRUE(c.transport->isClosed());
    // The request still takes its turn and then fails, so the lock has to be released on the error
    // path; the checks below confirm that and that no command was written.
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
        // Sends the command and stops there, leaving the exchange open. Nothing is wrong with the
        // channel yet; it is the end of the scope, running the Transaction's destructor, that
        // closes it.
        transaction.startObjectSend(MTPOperation::sendObject);
        EXPECT_TRUE(c.channel.isOpen());
    }
    EXPECT_FALSE(c.channel.isOpen());
    EXPECT_TRUE(c.transport->isClosed());
    EXPECT_FALSE(c.channel.transactionLocked());

    // One that read its response leaves the channel as it was.
    Channel whole;
    whole.transport->expectAnyWrite();
    // The scripted response lets the exchange finish, so the destructor finds nothing open.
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
    // Written by the blocked thread and read after join(), which orders the two accesses, so it
    // needs no mutex.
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
        // Transaction 1 is what a fresh channel gives its first request; the row using 2 therefore
        // stands for a foreign response.
        return mtpResponseContainer(code, transaction, {});
    };
    QByteArray oversized = okResponse(1);
    // Overwrites the length field, the first four bytes, with 33, one above the limit of 32 for a
    // response. The table row appends 21 zero bytes to the 12-byte container, so as many bytes
    // arrive as the header declares and the size limit alone is at stake.
    qToLittleEndian<quint32>(33, oversized.data());
    // An empty `failure` means the request succeeds. The refusal row fails yet stays open, because
    // a complete response of the right transaction ends the exchange; the rows after it leave the
    // stream out of step.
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
        // Channel and transport have to close together: a closed channel over an open transport
        // would keep the device occupied.
        EXPECT_EQ(c.transport->isClosed(), !item.staysOpen);
    }
}

// A data phase whose container fills whole packets is ended by a zero-length packet, whether it
// goes in one write or streamed in chunks; any other length is not.
TEST(MTPTransactionChannel, OutgoingDataPhasesOfWholePacketsEndWithAZeroLengthPacket) {
    // With the 12-byte header these give 512 and 511 bytes, then 1024 (two full packets) and 12.
    // So 500 and 1012 need the zero-length packet, while 499 and an empty payload do not.
    for (const qsizetype payloadBytes : {500, 499, 1012, 0}) {
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << payloadBytes << (streamed ? " streamed" : " whole"));
            Channel c(512);
            const QByteArray payload(payloadBytes, 'p');
            // The header counts towards the packet boundary: a payload of 512 bytes would make 524
            // and need no zero-length packet.
            const bool wholePackets = (payloadBytes + 12) % 512 == 0;
            c.transport->expectAnyWrite(); // the command
            if (streamed) {
                auto transaction = c.channel.begin();
                const quint32 id = transaction.startObjectSend(MTPOperation::sendObject);
                // Predicts one write per chunk of 1048576 bytes, the default chunk size, with
                // header and payload counted together. For these sizes that is a single write,
                // also for the empty payload, whose header still has to go out.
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
                        // Keeps the source's contract: it fills what is asked and returns less
                        // only at its end. The payload holds exactly the size announced to
                        // sendObjectData, so the send is not taken for one whose source ended
                        // early.
                        const qint64 taken = std::min<qint64>(count, payloadBytes - offset);
                        std::memcpy(into, payload.constData() + offset, size_t(taken));
                        offset += taken;
                        return taken;
                    },
                    {}, {}, sent);
                // Reads the response and so ends the exchange. Without it the Transaction would
                // end with the exchange open and close the channel, failing the last check of the
                // loop.
                transaction.finish(MTPOperation::sendObject, id);
            } else {
                // In the whole form, header and payload have to arrive as one write, under
                // identifier 1 because this is the channel's first transaction.
                c.transport->expectWrite(MTPContainer::data(0x100C, 1, payload));
                if (wholePackets)
                    c.transport->expectZeroLengthPacket();
                c.transport->queueRead(okResponse(1));
                c.channel.begin().requestDataOut(MTPOperation::sendObjectInfo, {}, payload);
            }
            // Both checks are needed: the script must be used up, which covers an owed zero-length
            // packet, and no write may differ from it, which covers one sent for 511 or 12 bytes.
            EXPECT_TRUE(c.transport->isScriptDone());
            EXPECT_TRUE(c.transport->mismatches().isEmpty())
                << c.transport->mismatches().join(u'\n').toStdString();
            EXPECT_TRUE(c.channel.isOpen());
        }
    }
}

// Exchanges through the channel of an opened session, over the scripted device.

using Access = ChannelAccess;

// Counts reads asked of the transport. Bytes served from the channel's input buffer do not show up
// here, which is what makes buffering measurable.
int readCalls(const ScriptedMTPTransport& transport) {
    int count = 0;
    for (const auto& call : transport.calls())
        count += call.kind == ScriptedMTPTransport::Call::Kind::read ? 1 : 0;
    return count;
}

TEST(MTPTransactionChannelInASession, TheIdentifierAfter0xFFFFFFFFIsOne) {
    ScriptedDevice device;
    device.add(testFile(7, QStringLiteral("a.txt"), 3));
    auto session = device.open();
    // The listing below sends two commands. The first uses 0xFFFFFFFF; adding one would wrap to 0,
    // the identifier the opening uses for GetDeviceInfo and OpenSession, so the second command
    // gets 1 and the counter then stands at 2.
    session->channel().setNextTransactionID(0xFFFFFFFF);
    // Drops the commands of the opening, so that index 0 is the listing's first command.
    device.clearCommands();
    session->list(0x10001, 0xFFFFFFFF);
    const QList<DeviceCommand> commands = device.commands();
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0].transactionID, 0xFFFFFFFFu);
    EXPECT_EQ(commands[1].transactionID, 1u);
    EXPECT_EQ(session->channel().nextTransactionID(), 2u);
}

TEST(MTPTransactionChannelInASession, ADataContainerAndItsResponseInOneReadNeedOneTransportRead) {
    ScriptedDevice device;
    device.combineDataAndResponse = true;
    auto session = device.open();
    // Taken after the opening, whose own reads would otherwise be counted.
    const int before = readCalls(*device.transport());
    session->refreshStorages();
    // GetStorageIDs and one GetStorageInfo: one read each, the response coming from the buffer.
    EXPECT_EQ(readCalls(*device.transport()) - before, 2);
    EXPECT_EQ(session->storages().size(), 1);
}

TEST(MTPTransactionChannelInASession, ShortReadsAreJoinedAndSurplusBytesKept) {
    ScriptedDevice device;
    auto session = device.open();
    // Pieces of 5 bytes: containers straddle the transport reads in every way.
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        // Returning false leaves the command to the device's normal answer, so the GetStorageInfo
        // that follows still works.
        if (command.operation != rawValue(MTPOperation::getStorageIDs))
            return false;
        // The data container is 20 bytes (header 12, count 4, one identifier 4) and the response
        // 12, so 32 bytes come as six pieces of 5 and one of 2. The data header ends two bytes
        // into the third piece; the other three bytes of that piece are payload and must wait in
        // the buffer for the next read.
        fake.transport()->queueReadInPieces(
            dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({0x10001})) +
                okResponse(command.transactionID),
            5);
        return true;
    };
    EXPECT_EQ(session->refreshStorages().size(), 1);
    EXPECT_TRUE(session->isOpen());
}

TEST(MTPTransactionChannelInASession, TwoEmptyReadsAreToleratedAndThreeCloseTheSession) {
    // The limit is three empty reads in a row. With two, the third read brings data and the
    // exchange goes on; with three, the data queued behind them is not reached.
    for (const int empties : {2, 3}) {
        ScriptedDevice device;
        auto session = device.open();
        device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
            if (command.operation != rawValue(MTPOperation::getStorageIDs))
                return false;
            for (int index = 0; index < empties; ++index)
                fake.transport()->queueEmptyRead();
            // An empty storage list, so no GetStorageInfo follows and the refresh returns an empty
            // list.
            fake.sendData(command, uint32ArrayPayload({}));
            return true;
        };
        if (empties == 2) {
            EXPECT_TRUE(session->refreshStorages().isEmpty());
            EXPECT_TRUE(session->isOpen());
        } else {
            const MTPProtocolError error = protocolError([&] { session->refreshStorages(); });
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::transport);
            EXPECT_EQ(error.text(), QStringLiteral("the device returned an empty packet three times"));
            EXPECT_FALSE(session->isOpen());
            EXPECT_TRUE(device.transport()->isClosed());
        }
    }
}

TEST(MTPTransactionChannelInASession, ResponsesAreReadUpTo32Bytes) {
    // A response is 12 bytes plus 4 per parameter: five parameters make 32, the largest accepted,
    // and six make 36.
    for (const int parameters : {5, 6}) {
        ScriptedDevice device;
        auto session = device.open();
        device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
            if (command.operation != rawValue(MTPOperation::getStorageIDs))
                return false;
            // A correct data phase comes first, so that the size of the response is what decides
            // the outcome.
            fake.queue(
                dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({})));
            fake.respond(0x2001, command.transactionID, QList<quint32>(parameters, 9));
            return true;
        };
        if (parameters == 5) {
            EXPECT_NO_THROW(session->refreshStorages());
            EXPECT_TRUE(session->isOpen());
        } else {
            const MTPProtocolError error = protocolError([&] { session->refreshStorages(); });
            EXPECT_EQ(error.text(), QStringLiteral("Invalid or oversized MTP metadata container."));
            EXPECT_FALSE(session->isOpen());
        }
    }
}

TEST(MTPTransactionChannelInASession, DataContainersAreReadWholeUpTo64MiB) {
    for (const qsizetype extra : {0, 1}) {
        ScriptedDevice device;
        // Lists GetThumb among the device's operations, so that the preview is asked for as a
        // thumbnail.
        device.operations.append(rawValue(MTPOperation::getThumb));
        // The limit covers the whole container, header included: 67108864 - 12 bytes of payload
        // fill exactly 64 MiB, and one byte more is refused.
        const qsizetype payloadSize = 67108864 - 12 + extra;
        device.thumbnails.insert(9, QByteArray(payloadSize, 'x'));
        auto session = device.open();
        const MTPObject picture = testFile(9, QStringLiteral("p.png"), 100);
        if (extra == 0) {
            const std::optional<QByteArray> preview = session->previewData(picture);
            ASSERT_TRUE(preview);
            EXPECT_EQ(preview->size(), payloadSize);
            EXPECT_TRUE(session->isOpen());
        } else {
            const MTPProtocolError error = protocolError([&] { session->previewData(picture); });
            EXPECT_EQ(error.text(), QStringLiteral("Invalid or oversized MTP metadata container."));
            EXPECT_FALSE(session->isOpen());
        }
    }
}

TEST(MTPTransactionChannelInASession, ASuccessResponseWithoutDataLeavesTheSessionOpen) {
    ScriptedDevice device;
    auto session = device.open();
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::getStorageIDs))
            return false;
        fake.respond(0x2001, command.transactionID);
        return true;
    };
    const MTPProtocolError error = protocolError([&] { session->refreshStorages(); });
    EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
    EXPECT_EQ(error.text(), QStringLiteral("the operation did not return a data container"));
    // Malformed data normally closes the session, but here the device sent a complete, valid
    // response. The exchange is over and the stream in step, so the next transaction can start
    // cleanly.
    EXPECT_TRUE(session->isOpen());
}

// Containers that do not belong to the transaction leave the stream out of step: the session
// closes, so its owner reconnects instead of reading leftovers forever.
TEST(MTPTransactionChannelInASession, ContainersOfAnotherTransactionCloseTheSession) {
    // Each row answers GetStorageIDs wrongly in one way. A matching error case alone would not
    // tell the rows apart, as four of them share malformedData, so the text is compared as well.
    const struct {
        const char* label;
        std::function<void(ScriptedDevice&, const DeviceCommand&)> answer;
        MTPProtocolError::Case errorCase;
        const char* text;
    } cases[] = {
        {"data of another transaction",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             // The identifier of the transaction before, as a leftover of an earlier exchange
             // would carry it.
             fake.queue(dataContainer(MTPOperation::getStorageIDs, command.transactionID - 1,
                                      uint32ArrayPayload({})));
             fake.respond(0x2001, command.transactionID);
         },
         MTPProtocolError::Case::malformedData, "the data container belongs to another transaction"},
        {"data of another operation",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             // The transaction is right and the operation code wrong. Both fields have to match,
             // and a mismatch in either gives the same error.
             fake.queue(dataContainer(MTPOperation::getObjectHandles, command.transactionID,
                                      uint32ArrayPayload({})));
         },
         MTPProtocolError::Case::malformedData, "the data container belongs to another transaction"},
        {"response of another transaction",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             // A valid data phase, so the failure can come only from the response after it.
             fake.queue(
                 dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({})));
             fake.respond(0x2001, command.transactionID + 1);
         },
         MTPProtocolError::Case::malformedData, "the response belongs to another transaction"},
        {"data where the response belongs",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             // The first container satisfies the data phase; the identical second one then stands
             // where the response is due and is refused for its kind, not its identifier.
             fake.queue(
                 dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({})));
             fake.queue(
                 dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({})));
         },
         MTPProtocolError::Case::unexpectedContainer, ""},
        {"an event first",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             QByteArray event = okResponse(command.transactionID);
             // Byte 4 is the low byte of the little-endian type field, behind the four length
             // bytes. Setting it to 4 turns the response into an event, which is neither data nor
             // a response.
             event[4] = 4;
             fake.queue(event);
         },
         MTPProtocolError::Case::malformedData, "Invalid or oversized MTP metadata container."},
    };
    for (const auto& item : cases) {
        ScriptedDevice device;
        auto session = device.open();
        device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
            if (command.operation != rawValue(MTPOperation::getStorageIDs))
                return false;
            item.answer(fake, command);
            return true;
        };
        const MTPProtocolError error = protocolError([&] { session->refreshStorages(); });
        EXPECT_EQ(error.errorCase(), item.errorCase) << item.label;
        EXPECT_EQ(error.text(), QString::fromUtf8(item.text)) << item.label;
        EXPECT_FALSE(session->isOpen()) << item.label;
        EXPECT_TRUE(device.transport()->isClosed()) << item.label;
    }
}

// The opening of a device without storages, scripted step by step.
std::shared_ptr<MTPDeviceSession> openScripted(const std::shared_ptr<ScriptedMTPTransport>& transport) {
    // GetDeviceInfo and OpenSession both go out with identifier 0, before the session's own
    // numbering begins.
    transport->expectWrite(MTPContainer::command(0x1001, 0));
    transport->queueRead(
        dataContainer(MTPOperation::getDeviceInfo, 0,
                      deviceInfoDataset(standardOperations(), QStringLiteral("M"), QStringLiteral("P"))));
    transport->queueRead(okResponse(0));
    transport->expectWrite(MTPContainer::command(0x1002, 0, {1}));
    transport->queueRead(okResponse(0));
    // Takes identifier 1, so a test that goes on from here has to script its first command with 2.
    transport->expectWrite(MTPContainer::command(0x1004, 1));
    // No storages are listed, so the opening asks for no storage details and the script ends here.
    transport->queueRead(dataContainer(MTPOperation::getStorageIDs, 1, uint32ArrayPayload({})) +
                         okResponse(1));
    return MTPDeviceSession::open(transport, QStringLiteral("x"), {});
}

// A data phase that fills whole packets ends with a zero-length packet, or the device waits for
// more: SendObjectInfo of a 179-unit name with both dates is exactly 512 bytes.
TEST(MTPTransactionChannelInASession, AnOutgoingDataPhaseOfWholePacketsEndsWithAZeroLengthPacket) {
    // Names are encoded with two bytes per unit, so 178 units give 510 bytes, just short of a full
    // packet, and no zero-length packet may follow.
    for (const qsizetype units : {179, 178}) {
        auto transport = std::make_shared<ScriptedMTPTransport>(512);
        auto session = openScripted(transport);
        MTPUploadInfo info;
        info.storageID = 0x10001;
        info.parentID = 0xFFFFFFFF;
        info.name = QString(units, QLatin1Char('n'));
        info.size = 3;
        info.createdAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
        info.modifiedAt = info.createdAt;
        const QByteArray data = MTPContainer::data(rawValue(MTPOperation::sendObjectInfo), 2, info.encode());
        // Guards the premise of the test: if the encoding of the dataset changed, 179 units might
        // no longer fill the packet and the check below would prove nothing.
        ASSERT_EQ(data.size() == 512, units == 179);
        transport->expectWrite(MTPContainer::command(0x100C, 2, {0x10001, 0xFFFFFFFF}));
        transport->expectWrite(data);
        if (units == 179)
            transport->expectZeroLengthPacket();
        // The third parameter, 42, is the handle of the new object, which sendObjectInfo returns;
        // the first two repeat the storage and the parent.
        transport->queueRead(okResponse(2, {0x10001, 0xFFFFFFFF, 42}));
        EXPECT_EQ(session->sendObjectInfo(info), 42u) << units;
        EXPECT_TRUE(transport->isScriptDone()) << units;
        EXPECT_TRUE(transport->mismatches().isEmpty()) << transport->mismatches().join(u'\n').toStdString();
        EXPECT_TRUE(session->isOpen()) << units;
    }
}

TEST(MTPTransactionChannelInASession, TransportFailuresCloseTheSessionAndPassTheErrorOn) {
    // Covers both halves of an exchange: a command that cannot be written, and one that is written
    // but gets no answer before the timeout.
    for (const bool failWrite : {true, false}) {
        auto transport = std::make_shared<ScriptedMTPTransport>();
        auto session = openScripted(transport);
        ASSERT_TRUE(session->isOpen());
        if (failWrite) {
            transport->failNextWrite(MTPProtocolError::transport(QStringLiteral("pipe stalled")));
        } else {
            transport->expectWrite(MTPContainer::command(0x1004, 2));
            transport->timeOutNextRead();
        }
        const MTPProtocolError error = protocolError([&] { session->refreshStorages(); });
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::transport);
        // The transport's own text has to reach the caller unchanged, although the channel closes
        // itself on the way.
        EXPECT_EQ(error.text(),
                  failWrite ? QStringLiteral("pipe stalled") : ScriptedMTPTransport::timeoutText());
        EXPECT_FALSE(session->isOpen());
        EXPECT_TRUE(transport->isClosed());
        EXPECT_TRUE(transport->isScriptDone());
        EXPECT_TRUE(transport->mismatches().isEmpty()) << transport->mismatches().join(u'\n').toStdString();
    }
}

TEST(MTPTransactionChannelInASession, ADeviceResponseErrorKeepsTheSessionOpen) {
    ScriptedDevice device;
    auto session = device.open();
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        // Answers whatever command comes, which is enough because the session is already open and
        // one request follows.
        fake.respond(rawValue(MTPResponse::deviceBusy), command.transactionID);
        return true;
    };
    const MTPProtocolError error = protocolError([&] {
        Access::requestResponse(*session, MTPOperation::deleteObject, {5, 0});
    });
    EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::response);
    EXPECT_EQ(error.code(), 0x2019);
    // The error names the operation that was refused, 0x100B for DeleteObject, beside the device's
    // code 0x2019.
    EXPECT_EQ(error.operation(), 0x100B);
    EXPECT_TRUE(session->isOpen());
    EXPECT_FALSE(Access::shouldCloseSession(std::make_exception_ptr(error)));
}

TEST(MTPTransactionChannelInASession, OnlyResponsesAndRefusalsLeaveASessionUsable) {
    // The decision rests on the error's type alone. A response or a refusal leaves the stream in
    // step; a cancellation or a local failure such as a full disk does not, because it stops a
    // transfer part-way with the device still in its data phase.
    const struct {
        std::exception_ptr error;
        bool closes;
    } cases[] = {
        {std::make_exception_ptr(MTPProtocolError::response(0x2002, 0x1009)), false},
        {std::make_exception_ptr(MTPProtocolError::unsupported(QStringLiteral("no"))), false},
        {std::make_exception_ptr(MTPProtocolError::malformedData(QStringLiteral("x"))), true},
        {std::make_exception_ptr(MTPProtocolError::unexpectedContainer(3, 2)), true},
        {std::make_exception_ptr(MTPProtocolError::transport(QStringLiteral("x"))), true},
        {std::make_exception_ptr(MTPProtocolError::disconnected()), true},
        {std::make_exception_ptr(CancellationError{}), true},
        {std::make_exception_ptr(std::runtime_error("disk")), true},
    };
    for (const auto& item : cases)
        EXPECT_EQ(Access::shouldCloseSession(item.error), item.closes);
}

TEST(MTPTransactionChannelInASession, ContentChangingCommandsMoveTheContentsGenerationEvenWhenRefused) {
    ScriptedDevice device;
    device.add(testFile(7, QStringLiteral("a.jpg"), 3), QByteArray("abc"));
    auto session = device.open();
    quint64 generation = session->contentsGeneration();
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::sendObjectInfo))
            return false;
        // The data phase is answered with a refusal.
        fake.transport()->setWriteHandler({});
        // With the write handler emptied, the data container meets this expectation and is not
        // handled as another command. The refusal queued next is then read as the response.
        fake.transport()->expectAnyWrite();
        fake.respond(rawValue(MTPResponse::storeFull), command.transactionID);
        return true;
    };
    EXPECT_EQ(
        protocolError([&] {
            Access::requestDataOut(*session, MTPOperation::sendObjectInfo, {1, 0xFFFFFFFF}, QByteArray(8, 0));
        }).code(),
        0x200C);
    // The counter moves for the command itself, whatever the answer: after a failure the host
    // cannot be sure what the device did, and a cache dropped needlessly costs less than a stale
    // one.
    EXPECT_EQ(session->contentsGeneration(), generation + 1);
    EXPECT_TRUE(session->isOpen());
}

TEST(MTPTransactionChannelInASession, ReadingAnObjectLeavesTheContentsGenerationAlone) {
    ScriptedDevice device;
    device.add(testFile(7, QStringLiteral("a.txt"), 3), QByteArray("abc"));
    auto session = device.open();
    const quint64 generation = session->contentsGeneration();
    EXPECT_EQ(session->requestInlineObjectData(testFile(7, QStringLiteral("a.txt"), 3)), QByteArray("abc"));
    session->list(0x10001, 0xFFFFFFFF);
    // Caches are keyed on this number, so a read that moved it would make them useless after each
    // download or listing.
    EXPECT_EQ(session->contentsGeneration(), generation);
}

TEST(MTPTransactionChannelInASession, ANegativeLengthIsRefusedWithoutClosing) {
    ScriptedDevice device;
    auto session = device.open();
    // The length is refused before the transport is asked for anything, so the stream has not
    // moved and the session stays usable.
    EXPECT_EQ(protocolError([&] { Access::readExact(*session, -1); }).text(),
              QStringLiteral("negative length"));
    EXPECT_TRUE(session->isOpen());
    // Zero bytes are a valid request, answered with an empty array although no input is queued.
    EXPECT_TRUE(Access::readExact(*session, 0).isEmpty());
}

// The lock goes to the oldest waiter; a cancelled waiter takes its turn and gives it up at once.
TEST(MTPTransactionChannelInASession, TheLockServesWaitersInOrderAndCancelledWaitersPassItOn) {
    ScriptedDevice device;
    device.storages.clear();
    auto session = device.open();

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    bool firstHolding = false;
    device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
        // The third parameter of GetObjectHandles is the parent, and each thread lists its own
        // number as the parent, so this picks out the first one. value() gives 0 for a command
        // with fewer parameters.
        if (command.parameters.value(2) == 1) {
            // The first holder is stuck in its exchange until the test lets it go.
            std::unique_lock lock(gateMutex);
            firstHolding = true;
            gateChanged.notify_all();
            // Waits inside the first thread's exchange, so that thread keeps the channel's lock
            // while gateMutex is free for the test to open the gate.
            gateChanged.wait(lock, [&] { return gateOpen; });
        }
        fake.sendData(command, uint32ArrayPayload({}));
        return true;
    };

    std::stop_source cancelled;
    QList<int> finished;
    std::mutex finishedMutex;
    bool secondCancelled = false;
    const auto lister = [&](int number, std::stop_token token) {
        return std::thread([&, number, token] {
            try {
                session->list(0x10001, quint32(number), token);
            } catch (const CancellationError&) {
                // Needs no mutex: one thread alone has a token that is stopped, and the test reads
                // the flag after joining it.
                secondCancelled = true;
            }
            std::lock_guard lock(finishedMutex);
            finished.append(number);
        });
    };
    // However long a loaded machine takes a thread to get there.
    const auto waitForWaiters = [&](qsizetype count) {
        while (session->channel().transactionWaiterCount() < count)
            std::this_thread::yield();
        EXPECT_EQ(session->channel().transactionWaiterCount(), count);
    };

    std::thread first = lister(1, {});
    {
        // Not ASSERT: returning with the threads still joinable would end the whole test program.
        std::unique_lock lock(gateMutex);
        // The predicate covers the case where the first thread announced itself before this wait
        // began.
        gateChanged.wait(lock, [&] { return firstHolding; });
    }
    std::thread second = lister(2, cancelled.get_token());
    waitForWaiters(1);
    std::thread third = lister(3, {});
    waitForWaiters(2);
    std::thread fourth = lister(4, {});
    waitForWaiters(3);
    cancelled.request_stop(); // does not wake the waiter
    EXPECT_EQ(session->channel().transactionWaiterCount(), 3);
    {
        std::lock_guard lock(gateMutex);
        // Set under the mutex, so the change cannot fall between the waiter's test of the flag and
        // its going to sleep, where the notification would be lost.
        gateOpen = true;
    }
    gateChanged.notify_all();
    for (std::thread* thread : {&first, &second, &third, &fourth})
        thread->join();

    EXPECT_TRUE(secondCancelled);
    // Collects what reached the device, in order. Parent 2 must be missing: the cancelled waiter
    // gave up its turn before sending a command.
    QList<quint32> parents;
    for (const DeviceCommand& command : device.commands())
        if (command.operation == rawValue(MTPOperation::getObjectHandles))
            parents.append(command.parameters.value(2));
    EXPECT_THAT(parents, ElementsAre(1u, 3u, 4u));
    // The order in `finished` is not checked, since each thread appends after its transaction has
    // ended and may be overtaken there.
    EXPECT_EQ(finished.size(), 4);
    EXPECT_FALSE(session->channel().transactionLocked());
}

TEST(MTPTransactionChannel, ThePayloadLengthRule) {
    // A container of 1012 bytes carries 1000 after its header. An object size of 990 replaces that
    // only with the trust flag, and never when it is 0 or 0xFFFFFFFF, which say nothing usable. A
    // container length of 0xFFFFFFFF is unknown, so the object size counts even without the flag,
    // here 5000000000, beyond 32 bits. With both unknown there is no length to read by, and 11 is
    // shorter than the header, so both are refused; 12 is a valid empty payload.
    const struct {
        quint32 containerLength;
        quint64 objectSize;
        bool trust;
        std::optional<quint64> expected; // none: refused
    } cases[] = {
        {1012, 990, true, 990},
        {1012, 990, false, 1000},
        {1012, 0, true, 1000},
        {1012, 0xFFFFFFFF, true, 1000},
        {0xFFFFFFFF, 5000000000, false, 5000000000},
        {0xFFFFFFFF, 0xFFFFFFFF, true, std::nullopt},
        {11, 990, true, std::nullopt},
        {12, 0, false, 0},
    };
    for (const auto& item : cases) {
        if (item.expected) {
            EXPECT_EQ(MTPTransactionChannel::Transaction::objectPayloadLength(item.containerLength,
                                                                              item.objectSize, item.trust),
                      *item.expected);
        } else {
            EXPECT_THROW(MTPTransactionChannel::Transaction::objectPayloadLength(item.containerLength,
                                                                                 item.objectSize, item.trust),
                         MTPProtocolError);
        }
    }
}

} // namespace
} // namespace kestrune::testing
