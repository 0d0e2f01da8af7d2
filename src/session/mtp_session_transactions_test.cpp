/*
 * Checks the session's transaction layer against scripted transports: identifiers, buffering of
 * reads, size limits, the errors that close a session and the order in which the lock serves
 * threads. Most tests open a ScriptedDevice and then set its intercept, which answers chosen
 * commands by hand and returns false to leave the others to the device's usual replies. Tests that
 * care about the exact bytes written use openScripted with a bare transport instead, where each
 * write is expected in advance. GetStorageIDs, sent by refreshStorages, serves as the sample
 * exchange in many of them.
 */
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_upload_info.h"
#include "session/mtp_device_session.h"
#include "testing/error_capture.h"
#include "testing/scripted_device.h"

#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace kestrune {

// The channel's exchanges, as an operation module reaches them.
struct ChannelAccess {
    static MTPContainer requestResponse(MTPDeviceSession& session, MTPOperation operation,
                                        const QList<quint32>& parameters) {
        return session.channel().request(operation, parameters);
    }
    static MTPContainer requestDataOut(MTPDeviceSession& session, MTPOperation operation,
                                       const QList<quint32>& parameters, const QByteArray& payload) {
        // The data phase is reached through what begin() returns, whereas a plain request goes
        // straight through the channel.
        return session.channel().begin().requestDataOut(operation, parameters, payload);
    }
    static bool shouldCloseSession(std::exception_ptr error) {
        return MTPTransactionChannel::shouldCloseSession(error);
    }
    static QByteArray readExact(MTPDeviceSession& session, qint64 count) {
        return session.channel().begin().readExact(count);
    }
};

namespace testing {
namespace {

using ::testing::ElementsAre;
using Access = ChannelAccess;

// Covers the whole life of the transport, opening included, so a test has to compare the counts
// before and after its own step.
int readCalls(const ScriptedMTPTransport& transport) {
    int count = 0;
    for (const auto& call : transport.calls())
        count += call.kind == ScriptedMTPTransport::Call::Kind::read ? 1 : 0;
    return count;
}

TEST(MTPSessionTransactions, TheIdentifierAfter0xFFFFFFFFIsOne) {
    ScriptedDevice device;
    device.add(testFile(7, QStringLiteral("a.txt"), 3));
    auto session = device.open();
    // Puts the counter on its last value, so the first command below uses it and the second one
    // sees the wrap.
    session->setNextTransactionID(0xFFFFFFFF);
    // Forgets the commands sent while opening; the indexes below then start at the listing's own.
    device.clearCommands();
    session->list(0x10001, 0xFFFFFFFF);
    const QList<DeviceCommand> commands = device.commands();
    // Listing a folder with one file takes two commands, one for the handles and one for the
    // file's information.
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0].transactionID, 0xFFFFFFFFu);
    EXPECT_EQ(commands[1].transactionID, 1u);
    // The wrapped value counts on as usual: 1 was used by the second command and 2 comes next.
    EXPECT_EQ(session->nextTransactionID(), 2u);
}

TEST(MTPSessionTransactions, ADataContainerAndItsResponseInOneReadNeedOneTransportRead) {
    ScriptedDevice device;
    // Each data container now arrives in one transfer with its response, and readExact has to keep
    // the surplus bytes for the next container.
    device.combineDataAndResponse = true;
    auto session = device.open();
    const int before = readCalls(*device.transport());
    session->refreshStorages();
    // GetStorageIDs and one GetStorageInfo: one read each, the response coming from the buffer.
    EXPECT_EQ(readCalls(*device.transport()) - before, 2);
    EXPECT_EQ(session->storages().size(), 1);
}

TEST(MTPSessionTransactions, ShortReadsAreJoinedAndSurplusBytesKept) {
    ScriptedDevice device;
    auto session = device.open();
    // Pieces of 5 bytes: containers straddle the transport reads in every way.
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        // The information request for the storage falls through to the device, so the refresh can
        // finish normally after the chopped-up answer.
        if (command.operation != rawValue(MTPOperation::getStorageIDs))
            return false;
        // The data container is 12 + 8 = 20 bytes and the response 12, so the 32 bytes come as six
        // pieces of 5 and one of 2. The first header already takes three pieces and leaves 3
        // surplus bytes behind.
        fake.transport()->queueReadInPieces(
            dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({0x10001})) +
                okResponse(command.transactionID),
            5);
        return true;
    };
    EXPECT_EQ(session->refreshStorages().size(), 1);
    EXPECT_TRUE(session->isOpen());
}

TEST(MTPSessionTransactions, TwoEmptyReadsAreToleratedAndThreeCloseTheSession) {
    // Two is the largest run of empty reads that readExact accepts; the third in a row makes it
    // give up.
    for (const int empties : {2, 3}) {
        ScriptedDevice device;
        auto session = device.open();
        device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
            if (command.operation != rawValue(MTPOperation::getStorageIDs))
                return false;
            for (int index = 0; index < empties; ++index)
                fake.transport()->queueEmptyRead();
            // With two empty reads this data gets through. With three it stays in the queue, since
            // the session closes before reading it.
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
            // Closing reaches the transport too, not just the session's own state.
            EXPECT_TRUE(device.transport()->isClosed());
        }
    }
}

TEST(MTPSessionTransactions, ResponsesAreReadUpTo32Bytes) {
    // A header of 12 bytes and five parameters of 4 make 32 bytes, exactly the limit; a sixth
    // makes 36 and is refused.
    for (const int parameters : {5, 6}) {
        ScriptedDevice device;
        auto session = device.open();
        device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
            if (command.operation != rawValue(MTPOperation::getStorageIDs))
                return false;
            fake.queue(
                dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({})));
            // The value 9 is filler; only the number of parameters matters, as the response code
            // is ok in both rounds.
            fake.respond(0x2001, command.transactionID, QList<quint32>(parameters, 9));
            return true;
        };
        if (parameters == 5) {
            EXPECT_NO_THROW(session->refreshStorages());
            EXPECT_TRUE(session->isOpen());
        } else {
            const MTPProtocolError error = protocolError([&] { session->refreshStorages(); });
            EXPECT_EQ(error.text(), QStringLiteral("Invalid or oversized MTP metadata container."));
            // The refused response was not read to its end, so its remaining bytes would be taken
            // for the next container if the session stayed open.
            EXPECT_FALSE(session->isOpen());
        }
    }
}

TEST(MTPSessionTransactions, DataContainersAreReadWholeUpTo64MiB) {
    for (const qsizetype extra : {0, 1}) {
        ScriptedDevice device;
        device.operations.append(rawValue(MTPOperation::getThumb));
        // The limit covers the whole container, so the 12 header bytes are taken off: extra 0
        // gives a length of exactly 67108864 and extra 1 goes one byte over.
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
            // The refusal comes from the length in the header, before the payload is collected.
            EXPECT_EQ(error.text(), QStringLiteral("Invalid or oversized MTP metadata container."));
            EXPECT_FALSE(session->isOpen());
        }
    }
}

TEST(MTPSessionTransactions, ASuccessResponseWithoutDataLeavesTheSessionOpen) {
    ScriptedDevice device;
    auto session = device.open();
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::getStorageIDs))
            return false;
        // Answers with success and no data container, where the request was for data.
        fake.respond(0x2001, command.transactionID);
        return true;
    };
    const MTPProtocolError error = protocolError([&] { session->refreshStorages(); });
    EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
    EXPECT_EQ(error.text(), QStringLiteral("the operation did not return a data container"));
    // The error case is the one that normally means a framing fault, yet the session stays open:
    // the response matched the transaction and was read whole, so nothing is left in the stream.
    EXPECT_TRUE(session->isOpen());
}

// Containers that do not belong to the transaction leave the stream out of step: the session
// closes, so its owner reconnects instead of reading leftovers forever.
TEST(MTPSessionTransactions, ContainersOfAnotherTransactionCloseTheSession) {
    // Each row gives a wrong answer to GetStorageIDs and the error it has to cause. The checks
    // after the loop's request are the same for every row, closing included.
    const struct {
        const char* label;
        std::function<void(ScriptedDevice&, const DeviceCommand&)> answer;
        MTPProtocolError::Case errorCase;
        const char* text;
    } cases[] = {
        {"data of another transaction",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             // The operation is right and only the identifier is off, as with data left over from
             // the previous transaction.
             fake.queue(dataContainer(MTPOperation::getStorageIDs, command.transactionID - 1,
                                      uint32ArrayPayload({})));
             fake.respond(0x2001, command.transactionID);
         },
         MTPProtocolError::Case::malformedData, "the data container belongs to another transaction"},
        {"data of another operation",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             // Here the identifier is right and the operation is wrong. No response is queued
             // because the session gives up on the data container itself.
             fake.queue(dataContainer(MTPOperation::getObjectHandles, command.transactionID,
                                      uint32ArrayPayload({})));
         },
         MTPProtocolError::Case::malformedData, "the data container belongs to another transaction"},
        {"response of another transaction",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             // The data is good, so the fault shows only when the response is checked, and the
             // payload already read must not be returned.
             fake.queue(
                 dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({})));
             fake.respond(0x2001, command.transactionID + 1);
         },
         MTPProtocolError::Case::malformedData, "the response belongs to another transaction"},
        {"data where the response belongs",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             // The first container is accepted as the data; the second has a valid header and
             // identifier and fails only on its type.
             fake.queue(
                 dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({})));
             fake.queue(
                 dataContainer(MTPOperation::getStorageIDs, command.transactionID, uint32ArrayPayload({})));
         },
         MTPProtocolError::Case::unexpectedContainer, ""},
        {"an event first",
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             QByteArray event = okResponse(command.transactionID);
             // Byte 4 is the low byte of the container type, after the four length bytes, so the
             // response turns into type 4. Such a type is turned down while the header is checked,
             // which is why the case is malformedData and not unexpectedContainer.
             event[4] = 4;
             fake.queue(event);
         },
         MTPProtocolError::Case::malformedData, "Invalid or oversized MTP metadata container."},
    };
    for (const auto& item : cases) {
        // A new device for each row, since the row before has closed its session.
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
    // The device information and the opening of the session both go out with identifier 0.
    // GetStorageIDs then takes 1, so the first command a test sends itself carries 2.
    transport->expectWrite(MTPContainer::command(0x1001, 0));
    transport->queueRead(
        dataContainer(MTPOperation::getDeviceInfo, 0,
                      deviceInfoDataset(standardOperations(), QStringLiteral("M"), QStringLiteral("P"))));
    transport->queueRead(okResponse(0));
    transport->expectWrite(MTPContainer::command(0x1002, 0, {1}));
    transport->queueRead(okResponse(0));
    transport->expectWrite(MTPContainer::command(0x1004, 1));
    // An empty list of storages means that no storage information is requested, which keeps the
    // script this short.
    transport->queueRead(dataContainer(MTPOperation::getStorageIDs, 1, uint32ArrayPayload({})) +
                         okResponse(1));
    return MTPDeviceSession::open(transport, QStringLiteral("x"), {});
}

// A data phase that fills whole packets ends with a zero-length packet, or the device waits for
// more: SendObjectInfo of a 179-unit name with both dates is exactly 512 bytes.
TEST(MTPSessionTransactions, AnOutgoingDataPhaseOfWholePacketsEndsWithAZeroLengthPacket) {
    // A name unit takes two bytes, so 179 units fill the 512-byte packet and 178 leave the
    // container at 510.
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
        // Identifier 2 is the one the session will draw, because opening has used up 1.
        const QByteArray data = MTPContainer::data(rawValue(MTPOperation::sendObjectInfo), 2, info.encode());
        // Guards the numbers themselves: if the encoding changed size, the two rounds would no
        // longer stand on either side of the packet boundary.
        ASSERT_EQ(data.size() == 512, units == 179);
        transport->expectWrite(MTPContainer::command(0x100C, 2, {0x10001, 0xFFFFFFFF}));
        transport->expectWrite(data);
        // The 510-byte container ends in a short packet, which already marks the end, so no empty
        // packet is expected for it.
        if (units == 179)
            transport->expectZeroLengthPacket();
        // The new handle is the third response parameter, after the storage and the parent;
        // sendObjectInfo has to return 42.
        transport->queueRead(okResponse(2, {0x10001, 0xFFFFFFFF, 42}));
        EXPECT_EQ(session->sendObjectInfo(info), 42u) << units;
        // The script is done only when the expected writes have all been made, so a missing empty
        // packet would show here.
        EXPECT_TRUE(transport->isScriptDone()) << units;
        EXPECT_TRUE(transport->mismatches().isEmpty()) << transport->mismatches().join(u'\n').toStdString();
        EXPECT_TRUE(session->isOpen()) << units;
    }
}

TEST(MTPSessionTransactions, TransportFailuresCloseTheSessionAndPassTheErrorOn) {
    // One round breaks the command on its way out, the other lets it through and times out while
    // waiting for the answer.
    for (const bool failWrite : {true, false}) {
        auto transport = std::make_shared<ScriptedMTPTransport>();
        auto session = openScripted(transport);
        ASSERT_TRUE(session->isOpen());
        if (failWrite) {
            transport->failNextWrite(MTPProtocolError::transport(QStringLiteral("pipe stalled")));
        } else {
            // The failing write needs no expectation, but in this round the command does go out,
            // with the first identifier after the opening.
            transport->expectWrite(MTPContainer::command(0x1004, 2));
            transport->timeOutNextRead();
        }
        const MTPProtocolError error = protocolError([&] { session->refreshStorages(); });
        // The session closes and rethrows, so the caller sees the transport's own error and text
        // unchanged.
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::transport);
        EXPECT_EQ(error.text(),
                  failWrite ? QStringLiteral("pipe stalled") : ScriptedMTPTransport::timeoutText());
        EXPECT_FALSE(session->isOpen());
        EXPECT_TRUE(transport->isClosed());
        EXPECT_TRUE(transport->isScriptDone());
        EXPECT_TRUE(transport->mismatches().isEmpty()) << transport->mismatches().join(u'\n').toStdString();
    }
}

TEST(MTPSessionTransactions, ADeviceResponseErrorKeepsTheSessionOpen) {
    ScriptedDevice device;
    auto session = device.open();
    // Set after opening and without looking at the operation, so it refuses whatever command comes
    // next.
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        fake.respond(rawValue(MTPResponse::deviceBusy), command.transactionID);
        return true;
    };
    const MTPProtocolError error = protocolError([&] {
        Access::requestResponse(*session, MTPOperation::deleteObject, {5, 0});
    });
    EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::response);
    // The code is the one the device sent, and the operation is the one requested, which the
    // response itself does not name.
    EXPECT_EQ(error.code(), 0x2019);
    EXPECT_EQ(error.operation(), 0x100B);
    EXPECT_TRUE(session->isOpen());
    // The rule that judges errors from outside agrees with what the session has just done for
    // itself.
    EXPECT_FALSE(Access::shouldCloseSession(std::make_exception_ptr(error)));
}

TEST(MTPSessionTransactions, OnlyResponsesAndRefusalsLeaveASessionUsable) {
    // The errors are held as exception pointers because the rule takes them in that form and
    // rethrows them to find their type.
    const struct {
        std::exception_ptr error;
        // False for an error code from the device and for an operation turned down as unsupported;
        // true for the rest, including errors that have nothing to do with MTP.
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

TEST(MTPSessionTransactions, ContentChangingCommandsMoveTheContentsGenerationEvenWhenRefused) {
    ScriptedDevice device;
    device.add(testFile(7, QStringLiteral("a.jpg"), 3), QByteArray("abc"));
    auto session = device.open();
    // Taken after opening, so only the refused command can account for the difference.
    quint64 generation = session->contentsGeneration();
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::sendObjectInfo))
            return false;
        // The data phase is answered with a refusal.
        fake.transport()->setWriteHandler({});
        // The data container is let through whatever it holds. The refusal is queued while the
        // command is being handled, but the session reads it only after both writes.
        fake.transport()->expectAnyWrite();
        fake.respond(rawValue(MTPResponse::storeFull), command.transactionID);
        return true;
    };
    EXPECT_EQ(
        protocolError([&] {
            Access::requestDataOut(*session, MTPOperation::sendObjectInfo, {1, 0xFFFFFFFF}, QByteArray(8, 0));
        }).code(),
        0x200C);
    // Exactly one step: the command container moves the generation before it is written, and the
    // data container with the same operation code does not move it again.
    EXPECT_EQ(session->contentsGeneration(), generation + 1);
    EXPECT_TRUE(session->isOpen());
}

TEST(MTPSessionTransactions, ReadingAnObjectLeavesTheContentsGenerationAlone) {
    ScriptedDevice device;
    device.add(testFile(7, QStringLiteral("a.txt"), 3), QByteArray("abc"));
    auto session = device.open();
    const quint64 generation = session->contentsGeneration();
    // Reading an object and listing a folder use operations outside the set that drops the
    // indexes.
    EXPECT_EQ(session->requestInlineObjectData(testFile(7, QStringLiteral("a.txt"), 3)), QByteArray("abc"));
    session->list(0x10001, 0xFFFFFFFF);
    EXPECT_EQ(session->contentsGeneration(), generation);
}

TEST(MTPSessionTransactions, ANegativeLengthIsRefusedWithoutClosing) {
    ScriptedDevice device;
    auto session = device.open();
    // The length is checked before the transport is touched, so the stream stays in step and
    // nothing has to close.
    EXPECT_EQ(protocolError([&] { Access::readExact(*session, -1); }).text(),
              QStringLiteral("negative length"));
    EXPECT_TRUE(session->isOpen());
    // Zero bytes are available without a read, so an empty buffer gives an empty result and does
    // not wait for the device.
    EXPECT_TRUE(Access::readExact(*session, 0).isEmpty());
}

// The lock goes to the oldest waiter; a cancelled waiter takes its turn and gives it up at once.
TEST(MTPSessionTransactions, TheLockServesWaitersInOrderAndCancelledWaitersPassItOn) {
    ScriptedDevice device;
    device.storages.clear();
    auto session = device.open();

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    bool firstHolding = false;
    device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
        // The third parameter is the parent handle, for which each thread passes its own number,
        // so only the first thread stops here.
        if (command.parameters.value(2) == 1) {
            // The first holder is stuck in its exchange until the test lets it go.
            std::unique_lock lock(gateMutex);
            firstHolding = true;
            gateChanged.notify_all();
            // The thread waits while it holds the transaction, which makes the others queue. The
            // wait lets go of gateMutex, so the test can lock it to open the gate.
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
        // The number and the token are captured by value because the thread outlives this call and
        // its parameters.
        return std::thread([&, number, token] {
            try {
                session->list(0x10001, quint32(number), token);
            } catch (const CancellationError&) {
                // Only the second thread gets a token that can be stopped, and the flag is read
                // after all threads are joined, so it needs no mutex.
                secondCancelled = true;
            }
            std::lock_guard lock(finishedMutex);
            finished.append(number);
        });
    };
    // Generous time, not a number of spins: on a loaded machine a thread may take long to get there.
    const auto waitForWaiters = [&](qsizetype count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Returns once enough threads have drawn a ticket. Starting the next thread only after
        // that is what makes the order of the queue certain.
        while (session->transactionWaiterCount() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(session->transactionWaiterCount(), count);
    };

    std::thread first = lister(1, {});
    {
        // Not ASSERT: returning with the threads still joinable would end the whole test program.
        std::unique_lock lock(gateMutex);
        // The first thread has to hold the transaction before the second starts; otherwise the
        // second could get it and nobody would be waiting.
        EXPECT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(30), [&] { return firstHolding; }));
    }
    std::thread second = lister(2, cancelled.get_token());
    waitForWaiters(1);
    std::thread third = lister(3, {});
    waitForWaiters(2);
    std::thread fourth = lister(4, {});
    waitForWaiters(3);
    cancelled.request_stop(); // does not wake the waiter
    // The cancelled thread keeps its ticket and still counts as a waiter until its turn comes.
    EXPECT_EQ(session->transactionWaiterCount(), 3);
    {
        std::lock_guard lock(gateMutex);
        // Changed under the mutex, so the first thread cannot check the flag, miss the
        // notification and then sleep for good.
        gateOpen = true;
    }
    gateChanged.notify_all();
    for (std::thread* thread : {&first, &second, &third, &fourth})
        thread->join();

    EXPECT_TRUE(secondCancelled);
    QList<quint32> parents;
    // Opening sends commands of its own, so only the handle requests made by the listings are
    // picked out.
    for (const DeviceCommand& command : device.commands())
        if (command.operation == rawValue(MTPOperation::getObjectHandles))
            parents.append(command.parameters.value(2));
    // Parent 2 is missing because the cancelled thread gave its turn up before writing anything,
    // and 3 and 4 follow in the order they queued.
    EXPECT_THAT(parents, ElementsAre(1u, 3u, 4u));
    // The cancelled thread is counted too: it caught the error and ran to its end.
    EXPECT_EQ(finished.size(), 4);
    // Each ticket drawn was also released, including the one given back by the guard whose
    // constructor threw.
    EXPECT_FALSE(session->transactionLocked());
}

} // namespace
} // namespace testing
} // namespace kestrune
