/*
 * Sends files and folders through the object creation code and checks what reaches the device,
 * what is reported and logged, and whether the session survives. Uploads go through a small
 * wrapper that takes the session's channel. A scripted device answers and records the traffic,
 * from which a helper rebuilds the writes of the data phase. The fixture holds the device, the
 * log, the source folder and the progress reports, so a test opens a session, uploads, then reads
 * them back. One upload of more than 4 GiB uses a transport that counts bytes instead of storing
 * them.
 */
#include "base/errors.h"
#include "base/file_system.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/object_creation.h"
#include "testing/error_capture.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/scripted_device.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The 12-byte container header shares the first chunk with the data, so that chunk carries 1012
// object bytes. This is why 1012 recurs in the sizes and expected reports below.
constexpr qint64 chunk = 1024;
// Log lines show these ids in decimal: this one as 65537, the root parent as 4294967295.
constexpr quint32 storage = 0x10001;
constexpr quint32 root = mtp::rootParent;

// SendObjectInfo and SendObject on the session's channel, as the upload modules send a file.
quint32 sendFileObject(MTPDeviceSession& session, const MTPUploadInfo& info, const QString& path,
                       const std::optional<QString>& progressName,
                       const MTPTransactionChannel::ProgressCallback& progress, std::stop_token token = {}) {
    // keepSessionOnStop stays at its default of false, so a stop during the data goes to the check
    // between chunks and costs the session.
    return creation::sendFileObject(session.channel(), info, path, progressName, progress, token);
}

MTPUploadInfo fileInfo(const QString& name, quint64 size) {
    MTPUploadInfo info;
    info.storageID = storage;
    info.parentID = root;
    info.name = name;
    info.size = size;
    return info;
}

// The sizes of the writes of the first SendObject data phase of `size` object bytes and the
// zero-length packets that followed it.
struct DataPhase {
    QList<qsizetype> writes;
    // 0 or 1, since the walk ends at the first call after the payload that is not a read.
    int zeroLengthPackets = 0;
};

// Finds the first SendObject command among the recorded calls, then counts down header plus object
// bytes over the writes after it. When the upload broke off early the calls run out first, and the
// writes made so far are returned.
DataPhase sendObjectDataPhase(const ScriptedMTPTransport& transport, quint64 size) {
    DataPhase phase;
    // The transaction ID of 0 is a placeholder: the match below compares the first 8 bytes
    // (length, type and code), and the ID comes after them.
    const QByteArray command = MTPContainer::command(rawValue(MTPOperation::sendObject), 0);
    bool inData = false;
    quint64 left = 0;
    for (const ScriptedMTPTransport::Call& call : transport.calls()) {
        if (call.kind == ScriptedMTPTransport::Call::Kind::read)
            continue;
        // The whole payload has gone out, so the next call decides: a zero-length packet is
        // counted, and anything else means there was none.
        if (inData && left == 0) {
            if (call.kind == ScriptedMTPTransport::Call::Kind::zeroLengthPacket)
                ++phase.zeroLengthPackets;
            break;
        }
        if (inData) {
            phase.writes.append(call.data.size());
            left -= quint64(call.data.size());
        } else if (call.data.size() == command.size() && call.data.left(8) == command.left(8)) {
            inData = true;
            // The header travels in the same stream as the data: 2000 object bytes give 2012 to
            // count down, seen as writes of 1024 and 988.
            left = size + MTPContainer::headerLength;
        }
    }
    return phase;
}

class UploadStream : public ::testing::Test {
protected:
    std::shared_ptr<MTPDeviceSession> open(std::function<double()> uptime = {}) {
        return device.open(
            {.transferChunkSize = chunk, .uptime = std::move(uptime), .logObserver = log.observer()});
    }
    // Callers that give no name share one path, so a later source in the same test takes the place
    // of the earlier one.
    QString source(const QByteArray& bytes, const QString& name = QStringLiteral("source.bin")) {
        const QString path = folder.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    ScriptedDevice device;
    LogRecorder log;
    QTemporaryDir folder;
    QList<MTPTransferProgress> reports;
    // Passed as the progress callback by tests that look at the reports, which stay in the order
    // they came.
    MTPDeviceSession::ProgressCallback record = [this](const MTPTransferProgress& progress) {
        reports.append(progress);
    };
};

TEST_F(UploadStream, ChunksTheDataPhaseAndEndsItWithAZeroLengthPacketOnlyOnAPacketMultiple) {
    const struct {
        qsizetype size;
        // Sizes on the wire, the 12-byte header included: 2560 object bytes make 2572, sent as
        // 1024, 1024 and 524. As 524 is not a multiple of the 512-byte packet, no zero-length
        // packet follows.
        QList<qsizetype> writes;
        int zeroLengthPackets;
    } cases[] = {
        {500, {512}, 1},              // 512 bytes on the wire
        {501, {513}, 0},              // one byte more: the short packet ends it
        {0, {12}, 0},                 // the header alone
        {2036, {1024, 1024}, 1},      // header plus two whole chunks
        {2560, {1024, 1024, 524}, 0}, // the last chunk carries the rest
        {1012, {1024}, 1},            // exactly one chunk with its header
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.size);
        // A new device for each case, because sendObjectDataPhase looks at the first SendObject it
        // finds and would otherwise measure the first case again.
        ScriptedDevice fresh;
        auto session = fresh.open({.transferChunkSize = chunk, .uptime = {}, .logObserver = {}});
        const QByteArray bytes = pattern(item.size);
        const quint32 handle =
            sendFileObject(*session, fileInfo("a.bin", quint64(item.size)), source(bytes), std::nullopt, {});
        const DataPhase phase = sendObjectDataPhase(*fresh.transport(), quint64(item.size));
        EXPECT_EQ(phase.writes, item.writes);
        EXPECT_EQ(phase.zeroLengthPackets, item.zeroLengthPackets);
        EXPECT_EQ(fresh.contents(handle), bytes);
        EXPECT_TRUE(fresh.transport()->mismatches().isEmpty())
            << fresh.transport()->mismatches().join('\n').toStdString();
        EXPECT_TRUE(session->isOpen());
    }
}

TEST_F(UploadStream, ReportsTheFirstAndLastChunkThrottledProgressAndTheWaitForTheDevice) {
    double now = 0;
    // A clock that moves 0.02 s each time it is read, so the throttling of the reports does not
    // depend on the speed of the machine.
    auto session = open([&] { return now += 0.02; });
    // The first chunk takes 1012 bytes and twenty full ones follow: 21492 bytes in 21 chunks, the
    // total the log lines below must show.
    const qsizetype size = 1012 + 20 * 1024;
    sendFileObject(*session, fileInfo("a.bin", quint64(size)), source(pattern(size), "Shown.bin"),
                   QString("Shown.bin"), record);

    ASSERT_GE(reports.size(), 3);
    EXPECT_EQ(reports.first(),
              (MTPTransferProgress{"Shown.bin", 1012, quint64(size), MTPTransferProgress::Direction::upload,
                                   MTPTransferProgress::Phase::transferring}));
    // The last chunk must be reported despite the throttling. The report after it comes from
    // sendFile, once the payload is out and before the response is taken.
    EXPECT_EQ(reports[reports.size() - 2].completed, quint64(size));
    EXPECT_EQ(reports[reports.size() - 2].phase, MTPTransferProgress::Phase::transferring);
    EXPECT_EQ(reports.last().completed, quint64(size));
    EXPECT_EQ(reports.last().phase, MTPTransferProgress::Phase::awaitingDeviceResponse);
    // 21 chunks at 0.02 s each, reports at least 0.05 s apart: far fewer reports than chunks.
    EXPECT_LT(reports.size(), 14);
    for (qsizetype index = 1; index < reports.size(); ++index)
        EXPECT_GE(reports[index].completed, reports[index - 1].completed);

    const QStringList lines = log.lines();
    // The object is a.bin, but the lines of the data phase carry the progress name, which
    // sendFileObject hands to sendFile in its place. With no matching line, value(0) is an empty
    // string and the check fails.
    EXPECT_THAT(
        log.linesStartingWith("INFO mtp.upload.start bytes=21492 transaction=").value(0).toStdString(),
        EndsWith(" file=Shown.bin"));
    EXPECT_EQ(log.linesStartingWith("INFO mtp.upload.payload-sent bytes=21492 duration=").size(), 1);
    EXPECT_THAT(log.linesStartingWith("INFO mtp.upload.payload-sent").value(0).toStdString(),
                HasSubstr(" chunk-bytes=1024 usb-packet-bytes=512 transaction="));
    EXPECT_THAT(log.linesStartingWith("INFO mtp.upload.complete bytes=21492").value(0).toStdString(),
                HasSubstr(" device-response="));
}

// A file shorter than announced, on a transport that cannot cancel the transaction: the device is
// left inside the data phase, so the session closes. The short read is not sent: on USB it would end
// the data phase where the device still counts on the rest.
TEST_F(UploadStream, AFileShorterThanAnnouncedOnATransportThatCannotCancelClosesTheSession) {
    auto session = open();
    // The first chunk uses 1012 of the 1500 bytes, leaving 488 where the next chunk needs 1024.
    const QString path = source(pattern(1500));
    EXPECT_THROW(sendFileObject(*session, fileInfo("a.bin", 4000), path, std::nullopt, record),
                 ObjectSourceEndedEarly);
    EXPECT_FALSE(session->isOpen());
    EXPECT_TRUE(device.transport()->isClosed());
    EXPECT_EQ(sendObjectDataPhase(*device.transport(), 4000).writes, QList<qsizetype>{1024});
    const QStringList failed = log.linesStartingWith("ERROR ");
    // One line, because sendFile logs the failure and rethrows, and the handler in sendFileObject
    // covers SendObjectInfo alone.
    ASSERT_EQ(failed.size(), 1);
    // Object bytes without the header, hence 1012 for a write of 1024.
    EXPECT_THAT(failed.first().toStdString(),
                HasSubstr("mtp.upload.failed bytes-sent=1012 bytes-total=4000"));
    EXPECT_THAT(failed.first().toStdString(), HasSubstr("the file ended before its declared size"));
}

TEST_F(UploadStream, AFileLongerThanAnnouncedSendsOnlyTheAnnouncedBytes) {
    auto session = open();
    const QByteArray bytes = pattern(3000);
    const quint32 handle = sendFileObject(*session, fileInfo("a.bin", 2000), source(bytes), std::nullopt, {});
    EXPECT_EQ(device.contents(handle), bytes.left(2000));
    // 2000 bytes and the header make 2012: one full chunk and 988. The announced size sets the
    // end, not the end of the file.
    EXPECT_EQ(sendObjectDataPhase(*device.transport(), 2000).writes, (QList<qsizetype>{1024, 988}));
}

TEST_F(UploadStream, ADeviceThatRefusesTheDataKeepsTheSessionOpen) {
    // SendObjectInfo succeeds and the refusal comes as the response to SendObject, when the data
    // has already crossed. So the failure line shows all 3000 bytes sent.
    device.failOccurrence(MTPOperation::sendObject, 1, rawValue(MTPResponse::storeFull));
    auto session = open();
    try {
        sendFileObject(*session, fileInfo("a.bin", 3000), source(pattern(3000)), std::nullopt, {});
        FAIL() << "no failure";
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::response);
        EXPECT_EQ(error.code(), rawValue(MTPResponse::storeFull));
        EXPECT_EQ(error.operation(), rawValue(MTPOperation::sendObject));
    }
    EXPECT_TRUE(session->isOpen());
    EXPECT_THAT(log.linesStartingWith("ERROR ").value(0).toStdString(),
                HasSubstr("mtp.upload.failed bytes-sent=3000 bytes-total=3000"));
    // The session goes on: the next transaction is answered in step.
    EXPECT_NO_THROW(session->list(storage, root));
}

TEST_F(UploadStream, CancellationBetweenChunksClosesTheSession) {
    auto session = open();
    std::stop_source stop;
    // The first report follows the first chunk, so the stop is found before the second one. The
    // exchange is still open then, and sendFile takes the path that logs a failure and closes the
    // session, not the one for a cancel in step.
    const auto cancelAfterFirst = [&](const MTPTransferProgress&) { stop.request_stop(); };
    EXPECT_THROW(sendFileObject(*session, fileInfo("a.bin", 5000), source(pattern(5000)), std::nullopt,
                                cancelAfterFirst, stop.get_token()),
                 CancellationError);
    EXPECT_FALSE(session->isOpen());
    EXPECT_THAT(log.linesStartingWith("ERROR ").value(0).toStdString(),
                HasSubstr("mtp.upload.failed bytes-sent=1012 bytes-total=5000"));
}

TEST_F(UploadStream, AnUnreadableSourceFailsBeforeTheDeviceHearsOfItAndTheSessionGoesOn) {
    auto session = open();
    // Taken after opening, which may write to the device itself; what counts is that the upload
    // adds nothing.
    const qsizetype writesBefore = device.transport()->writes().size();
    EXPECT_THROW(
        sendFileObject(*session, fileInfo("a.bin", 10), folder.filePath("missing.bin"), std::nullopt, {}),
        FileSystemError);
    // No SendObjectInfo: the device made no object and waits for no data.
    EXPECT_EQ(device.transport()->writes().size(), writesBefore);
    EXPECT_TRUE(session->isOpen());
    EXPECT_NO_THROW(session->list(storage, root));
}

// --- A source of more than 4 GiB ---

// Counts the bytes of the data phase instead of keeping them, and answers the two transactions.
class CountingTransport final : public MTPTransport {
public:
    // The expected count is of object bytes, without the container header.
    explicit CountingTransport(quint64 expected)
        : expected_(expected) {}

    qint64 maximumPacketSize() const override { return 512; }
    // Works in two states. Outside a data phase a write is read as a container: a SendObject
    // command starts the data phase, and the SendObjectInfo data container is answered at once.
    // Inside it, writes are counted until the expected bytes are in, and then the response is
    // queued.
    void write(const QByteArray& data, MTPTimeout) override {
        const auto* raw = reinterpret_cast<const uchar*>(data.constData());
        if (receiving_) {
            quint64 bytes = quint64(data.size());
            // Just the first write of the data phase starts with a header. Later ones are plain
            // file bytes and must not be parsed.
            if (!headerSeen_) {
                headerSeen_ = true;
                headerLength = qFromLittleEndian<quint32>(raw);
                bytes -= MTPContainer::headerLength;
            }
            counted += bytes;
            // Leaving the receiving state lets the next write be read as a container again.
            if (counted >= expected_) {
                receiving_ = false;
                responses_.append(mtpResponseContainer(0x2001, transaction_));
            }
            return;
        }
        const quint16 type = qFromLittleEndian<quint16>(raw + 4);
        const quint16 code = qFromLittleEndian<quint16>(raw + 6);
        const quint32 transaction = qFromLittleEndian<quint32>(raw + 8);
        if (type == MTPContainerType::command && code == rawValue(MTPOperation::sendObject)) {
            receiving_ = true;
            // Kept for the response, which is queued many writes later and must carry the ID of
            // this command.
            transaction_ = transaction;
        } else if (type == MTPContainerType::data && code == rawValue(MTPOperation::sendObjectInfo)) {
            // Answered on the data container, not on the command before it. The handle is the
            // third parameter, where newObjectHandle looks for it.
            responses_.append(mtpResponseContainer(0x2001, transaction, {storage, root, 7}));
        }
    }
    void writeZeroLengthPacket(MTPTimeout) override { ++zeroLengthPackets; }
    QByteArray read(qint64, MTPTimeout) override {
        if (responses_.isEmpty())
            return {};
        return responses_.takeFirst();
    }
    void close() override {}

    quint64 counted = 0;
    int zeroLengthPackets = 0;
    quint32 headerLength = 0;

private:
    quint64 expected_;
    bool receiving_ = false;
    bool headerSeen_ = false;
    quint32 transaction_ = 0;
    QList<QByteArray> responses_;
};

TEST(UploadStreamLargeFile, DecidesTheZeroLengthPacketOnTheFull64BitLength) {
    // 4 GiB + 500 bytes: with its header a whole number of 512-byte packets, while the header's
    // saturated length (0xFFFFFFFF) is not.
    const quint64 size = (quint64(1) << 32) + 500;
    // Holes of a tmpfs file read as the shared zero page; elsewhere they may fill the page cache.
    QTemporaryDir folder = QDir(QStringLiteral("/dev/shm")).exists()
                               ? QTemporaryDir(QStringLiteral("/dev/shm/kestrune-upload-test-XXXXXX"))
                               : QTemporaryDir();
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("large.bin");
    {
        // The block closes the file before the upload opens it for reading.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(size))); // sparse: nothing is written to disk
    }
    auto transport = std::make_shared<CountingTransport>(size);
    // Chunks of 16 MiB keep the number of reads and writes low: 256 full ones and a last one of
    // 512 bytes.
    MTPDeviceSession session(transport, {.transferChunkSize = 16 << 20, .uptime = {}, .logObserver = {}});
    const quint32 handle = sendFileObject(session, fileInfo("large.bin", size), path, std::nullopt, {});

    EXPECT_EQ(handle, 7u);
    EXPECT_EQ(transport->headerLength, 0xFFFFFFFFu);
    EXPECT_EQ(transport->counted, size);
    // The full length is 4294967808 bytes, exactly 8388609 packets of 512. Decided on the
    // saturated 0xFFFFFFFF, which leaves a remainder of 511, the packet would be missing.
    EXPECT_EQ(transport->zeroLengthPackets, 1);
}

// --- Object creation ---

TEST_F(UploadStream, AFolderNameMustFitAnMTPString) {
    auto session = open();
    device.clearCommands();
    // An MTP string counts its characters in one byte, the closing null included, so 254 is the
    // longest name and 255 is one too many.
    MTPUploadInfo folderInfo = fileInfo(QString(255, QChar('n')), 0);
    folderInfo.isFolder = true;
    EXPECT_EQ(errorCase([&] { session->sendObjectInfo(folderInfo); }), MTPProtocolError::Case::unsupported);
    EXPECT_TRUE(device.commands().isEmpty());
    // The name is encoded before the transaction begins, so the refusal leaves no lock behind.
    EXPECT_FALSE(session->channel().transactionLocked());

    folderInfo.name = QString(254, QChar('n'));
    const quint64 generation = session->contentsGeneration();
    const quint32 handle = session->sendObjectInfo(folderInfo);
    EXPECT_EQ(device.object(handle)->name, folderInfo.name);
    EXPECT_TRUE(device.object(handle)->isFolder());
    // A new object makes earlier listings out of date, which the higher generation tells their
    // holders.
    EXPECT_GT(session->contentsGeneration(), generation);
}

TEST_F(UploadStream, AnAnswerWithoutAHandleSendsNoData) {
    device.omitNewHandle = true;
    auto session = open();
    // Both ways of creating an object read the handle through the same check, so both must fail
    // alike.
    for (const bool withData : {false, true}) {
        SCOPED_TRACE(withData);
        device.clearCommands();
        try {
            if (withData)
                sendFileObject(*session, fileInfo("a.bin", 10), source(pattern(10)), std::nullopt, {});
            else
                session->sendObjectInfo(fileInfo("f", 0));
            FAIL() << "no failure";
        } catch (const MTPProtocolError& error) {
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
            EXPECT_EQ(error.text(), "SendObjectInfo did not return a handle");
        }
        // With a file, the missing handle is noticed between the two operations, so SendObject is
        // not started. The lock is released as the exception leaves.
        EXPECT_THAT(device.operationsSent(), ElementsAre(rawValue(MTPOperation::sendObjectInfo)));
        EXPECT_FALSE(session->channel().transactionLocked());
    }
}

TEST_F(UploadStream, LogsTheObjectNameWhileProgressShowsTheProgressName) {
    // Counts SendObjectInfo commands: the first upload passes and the second is refused.
    device.failOccurrence(MTPOperation::sendObjectInfo, 2, rawValue(MTPResponse::storeFull));
    auto session = open();
    sendFileObject(*session, fileInfo(".kestrune-x.uploading", 10), source(pattern(10)), QString("photo.jpg"),
                   record);
    EXPECT_EQ(log.linesStartingWith("INFO mtp.upload.info ").value(0),
              "INFO mtp.upload.info bytes=10 parent=4294967295 storage=65537 file=.kestrune-x.uploading");
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.first().name, "photo.jpg");

    EXPECT_EQ(errorCase([&] {
                  sendFileObject(*session, fileInfo("b.bin", 10), source(pattern(10)), std::nullopt, {});
              }),
              MTPProtocolError::Case::response);
    EXPECT_THAT(log.linesStartingWith("ERROR ").value(0).toStdString(),
                HasSubstr("mtp.upload.info.failed bytes=10 parent=4294967295 storage=65537 file=b.bin"));
}

TEST_F(UploadStream, HoldsTheLockFromSendObjectInfoToTheEndOfTheData) {
    auto session = open();
    std::thread other;
    std::atomic<bool> started = false;
    const auto startListingMidway = [&](const MTPTransferProgress&) {
        // Later reports must not start a second listing: assigning to a thread that is still
        // joinable ends the program.
        if (started.exchange(true))
            return;
        other = std::thread([&] { session->list(storage, root); });
        // Wait until the listing queues for the lock this upload holds.
        while (session->channel().transactionWaiterCount() == 0)
            std::this_thread::yield();
    };
    sendFileObject(*session, fileInfo("a.bin", 5000), source(pattern(5000)), std::nullopt,
                   startListingMidway);
    // The listing runs once the upload lets go of the lock, so its commands are complete only
    // after the join.
    other.join();
    const QList<quint16> sent = device.operationsSent();
    const qsizetype info = sent.indexOf(rawValue(MTPOperation::sendObjectInfo));
    ASSERT_GE(info, 0);
    // The listing's first command comes straight after SendObject, although it was asked for while
    // the data was still being sent.
    EXPECT_EQ(sent.mid(info, 3),
              (QList<quint16>{rawValue(MTPOperation::sendObjectInfo), rawValue(MTPOperation::sendObject),
                              rawValue(MTPOperation::getObjectHandles)}));
}

TEST_F(UploadStream, ACancelledCallerSendsNothing) {
    auto session = open();
    device.clearCommands();
    std::stop_source stop;
    // Stopped before the call: the source file is still opened, but that involves no device
    // traffic, so the session stays open and in step.
    stop.request_stop();
    EXPECT_THROW(sendFileObject(*session, fileInfo("a.bin", 10), source(pattern(10)), std::nullopt, {},
                                stop.get_token()),
                 CancellationError);
    EXPECT_THROW(session->sendObjectInfo(fileInfo("f", 0), stop.get_token()), CancellationError);
    EXPECT_TRUE(device.commands().isEmpty());
    EXPECT_TRUE(session->isOpen());
}

} // namespace
} // namespace kestrune::testing
