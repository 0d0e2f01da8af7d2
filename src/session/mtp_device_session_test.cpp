/*
 * Checks how a session opens, closes and refreshes its storage list, mostly by comparing the
 * commands a scripted device received and the log lines the session wrote. open() runs the whole
 * handshake before it returns, so refusals meant for the handshake are scripted first. An
 * intercept that returns true has answered the command itself; false leaves it to the device's
 * normal handling. The chunk size test needs no device, and the last test opens on a simulator
 * instead.
 */
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "testing/error_capture.h"
#include "testing/log_recorder.h"
#include "testing/scripted_device.h"
#include "testing/session_on_simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

// Builds an expected command for comparison as a whole, transaction number included. Leaving out
// the parameters expects a command sent with none, not one whose parameters don't matter.
DeviceCommand cmd(MTPOperation operation, quint32 transactionID, QList<quint32> parameters = {}) {
    return {rawValue(operation), transactionID, std::move(parameters)};
}

// A whole number is taken as MiB and held between 1 and 16: "4" gives 4 × 1048576 = 4194304 and
// "100" comes down to 16777216. "-3" is still a number, so it rises to 1 MiB, while " 4" with its
// space is not accepted as one and gets the 8 MiB default.
TEST(MTPDeviceSessionChunkSize, FollowsTheEnvironmentVariable) {
    const struct {
        // nullopt means the variable is not inserted at all, a separate case from one inserted
        // with unusable text.
        std::optional<QString> value;
        qint64 expected;
    } cases[] = {
        {QStringLiteral("4"), 4194304},
        {QStringLiteral("+4"), 4194304},
        {QStringLiteral("1"), 1048576},
        {QStringLiteral("0"), 1048576},
        {QStringLiteral("-3"), 1048576},
        {QStringLiteral("100"), 16777216},
        {QStringLiteral("16"), 16777216},
        {QStringLiteral("2"), 2097152},
        {QString(), 8388608},
        {QStringLiteral(" 4"), 8388608},
        {QStringLiteral("4.5"), 8388608},
        {QStringLiteral("abc"), 8388608},
        {QStringLiteral("+"), 8388608},
        {QStringLiteral("4 "), 8388608},
        {QStringLiteral("99999999999999999999"), 8388608}, // does not fit 64 bits
        {std::nullopt, 8388608},
    };
    for (const auto& item : cases) {
        // A fresh environment for each row; a shared one would still hold the previous row's value
        // when the nullopt row inserts nothing.
        QProcessEnvironment environment;
        if (item.value)
            environment.insert(QStringLiteral("KESTRUNE_MTP_CHUNK_MIB"), *item.value);
        EXPECT_EQ(MTPDeviceSession::configuredTransferChunkSize(environment), item.expected)
            << (item.value ? item.value->toStdString() : "unset");
    }
}

// GetDeviceInfo and OpenSession both carry transaction 0, and counting starts at 1 once the
// session is open. With two storages the reads use 1, 2 and 3, which leaves 4 as the next number.
TEST(MTPDeviceSessionOpening, RunsTheHandshakeInTheDocumentedOrder) {
    ScriptedDevice device;
    device.storages.append(testStorage(0x20001, QStringLiteral("Card")));
    // GetObjectPropList can read properties of several objects in one transaction; with it
    // advertised, the log line below must say batch-properties=true.
    device.operations.append(rawValue(MTPOperation::getObjectPropList));
    LogRecorder log;
    auto session = device.open({.transferChunkSize = 1048576, .uptime = {}, .logObserver = log.observer()});

    EXPECT_THAT(device.commands(),
                ElementsAre(cmd(MTPOperation::getDeviceInfo, 0), cmd(MTPOperation::openSession, 0, {1}),
                            cmd(MTPOperation::getStorageIDs, 1),
                            cmd(MTPOperation::getStorageInfo, 2, {0x10001}),
                            cmd(MTPOperation::getStorageInfo, 3, {0x20001})));
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(session->channel().nextTransactionID(), 4u);
    ASSERT_TRUE(session->deviceInfo());
    EXPECT_EQ(session->deviceInfo()->model, QStringLiteral("Test player"));
    EXPECT_EQ(session->profile(), MTPDeviceProfile::generic);
    ASSERT_EQ(session->storages().size(), 2);
    EXPECT_EQ(session->storages()[1].description, QStringLiteral("Card"));
    EXPECT_THAT(log.lines(),
                ElementsAre(QStringLiteral("INFO mtp.session.opened profile=MTP batch-properties=true "
                                           "usb-packet-bytes=512 transfer-chunk-bytes=1048576"),
                            QStringLiteral("INFO mtp.storages.ready count=2")));
    // 36 characters is a UUID without braces: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(session->catalogSessionID().size(), 36);
    EXPECT_EQ(session->catalogSessionID(), session->catalogSessionID().toUpper());
}

// The USB name, manufacturer and model describe only the console; the vendor extension mentions
// DBI, and the profile must come out as dbi.
TEST(MTPDeviceSessionOpening, DetectsTheProfileFromTheUSBName) {
    ScriptedDevice device;
    device.manufacturer = QStringLiteral("Nintendo");
    device.model = QStringLiteral("Switch");
    device.vendorExtension = QStringLiteral("DBI MTP responder");
    auto session = device.open({}, QStringLiteral("Nintendo Switch"));
    EXPECT_EQ(session->profile(), MTPDeviceProfile::dbi);
}

TEST(MTPDeviceSessionOpening, ReopensOnceWhenTheDeviceSaysTheSessionIsAlreadyOpen) {
    ScriptedDevice device;
    // With no storages the handshake ends at GetStorageIDs, and an empty list still counts as a
    // successful opening.
    device.storages.clear();
    int openings = 0;
    device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
        // The order of the two conditions matters: openings grows only for OpenSession. The first
        // one makes it 1 and is refused below; the second makes it 2 and goes through to the
        // normal answer.
        if (command.operation != rawValue(MTPOperation::openSession) || ++openings > 1)
            return false;
        fake.respond(rawValue(MTPResponse::sessionAlreadyOpen), command.transactionID);
        return true;
    };
    LogRecorder log;
    auto session = device.open({.transferChunkSize = 0, .uptime = {}, .logObserver = log.observer()});

    EXPECT_THAT(device.commands(),
                ElementsAre(cmd(MTPOperation::getDeviceInfo, 0), cmd(MTPOperation::openSession, 0, {1}),
                            cmd(MTPOperation::closeSession, 1), cmd(MTPOperation::openSession, 0, {1}),
                            cmd(MTPOperation::getStorageIDs, 1)));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("WARN mtp.session-already-open action=reopen"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("INFO mtp.session.opened ")));
    EXPECT_EQ(lines[2], QStringLiteral("INFO mtp.storages.ready count=0"));
    EXPECT_TRUE(session->storages().isEmpty());
}

// Refuses every OpenSession, which shows that the reopen is tried once and not repeated: the
// second refusal ends the opening and reaches the caller.
TEST(MTPDeviceSessionOpening, FailsWhenTheReopenIsRefusedToo) {
    ScriptedDevice device;
    device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::openSession))
            return false;
        fake.respond(rawValue(MTPResponse::sessionAlreadyOpen), command.transactionID);
        return true;
    };
    try {
        device.open();
        FAIL() << "the opening succeeded";
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::response);
        // The literal wire codes, session already open and OpenSession, also pin the values behind
        // the enum names used above.
        EXPECT_EQ(error.code(), 0x201E);
        EXPECT_EQ(error.operation(), 0x1002);
    }
    // The session never opened: closing it sends nothing, yet the transport is closed.
    EXPECT_THAT(device.operationsSent(), ElementsAre(0x1001, 0x1002, 0x1003, 0x1002));
    EXPECT_TRUE(device.transport()->isClosed());
}

TEST(MTPDeviceSessionOpening, AsksForDeviceInfoInsideTheSessionWhenRefusedOutside) {
    ScriptedDevice device;
    device.storages.clear();
    // Only the request under transaction 0 is refused. The repeat inside the session carries
    // transaction 1 and is answered, which moves GetStorageIDs to 2.
    device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::getDeviceInfo) || command.transactionID != 0)
            return false;
        fake.respond(rawValue(MTPResponse::sessionNotOpen), command.transactionID);
        return true;
    };
    auto session = device.open();
    EXPECT_THAT(device.commands(),
                ElementsAre(cmd(MTPOperation::getDeviceInfo, 0), cmd(MTPOperation::openSession, 0, {1}),
                            cmd(MTPOperation::getDeviceInfo, 1), cmd(MTPOperation::getStorageIDs, 2)));
    EXPECT_TRUE(session->isOpen());
    ASSERT_TRUE(session->deviceInfo());
    EXPECT_EQ(session->deviceInfo()->manufacturer, QStringLiteral("Test maker"));
}

// GetStorageIDs took transaction 1 and the refused GetStorageInfo took 2, so the closing command
// is expected under 3.
TEST(MTPDeviceSessionOpening, AFailedStorageReadClosesTheNewSession) {
    ScriptedDevice device;
    device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::getStorageInfo))
            return false;
        fake.respond(rawValue(MTPResponse::generalError), command.transactionID);
        return true;
    };
    EXPECT_EQ(protocolError([&] { device.open(); }).errorCase(), MTPProtocolError::Case::response);
    // The session was open by then, so it was ended properly.
    EXPECT_EQ(device.commands().last(), cmd(MTPOperation::closeSession, 3));
    EXPECT_TRUE(device.transport()->isClosed());
}

// The token is stopped before open() is called. The transport is closed even so: a caller whose
// opening failed cannot use it for another try.
TEST(MTPDeviceSessionOpening, ACancelledOpeningSendsNothing) {
    ScriptedDevice device;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(MTPDeviceSession::open(device.transport(), QStringLiteral("x"), stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(device.commands().isEmpty());
    EXPECT_TRUE(device.transport()->isClosed());
}

TEST(MTPDeviceSessionClosing, ANeverOpenedSessionSendsNothingAndClosesTheTransport) {
    ScriptedDevice device;
    MTPDeviceSession session(device.transport());
    const quint64 generation = session.contentsGeneration();
    session.close();
    session.close();
    EXPECT_TRUE(device.commands().isEmpty());
    // Each close() moves the generation on, even the second one with nothing left to close, hence
    // + 2.
    EXPECT_EQ(session.contentsGeneration(), generation + 2);
    EXPECT_TRUE(device.transport()->isClosed());
    EXPECT_FALSE(session.isOpen());
}

TEST(MTPDeviceSessionClosing, AnOpenSessionSendsCloseSessionWithTheNextIdentifier) {
    ScriptedDevice device;
    auto session = device.open();
    const quint64 generation = session->contentsGeneration();
    session->close();
    EXPECT_EQ(device.commands().last(), cmd(MTPOperation::closeSession, 3));
    EXPECT_FALSE(session->isOpen());
    EXPECT_TRUE(device.transport()->isClosed());
    // A cache of the contents built before the close is stale.
    EXPECT_GT(session->contentsGeneration(), generation);
}

TEST(MTPDeviceSessionClosing, ADeviceThatIsGoneDoesNotMakeCloseFail) {
    ScriptedDevice device;
    auto session = device.open();
    session->abort();
    EXPECT_TRUE(session->isOpen()); // abort changes no field
    session->close();
    EXPECT_FALSE(session->isOpen());
    // CloseSession never reached the device, as abort() had already closed the transport; the last
    // command it saw is still the handshake's.
    EXPECT_EQ(device.commands().last().operation, rawValue(MTPOperation::getStorageInfo));
}

TEST(MTPDeviceSessionStorages, AFailureKeepsThePreviousList) {
    ScriptedDevice device;
    // Three storages, so that the refresh fails in the middle: the first is renamed and can be
    // read before the second is refused. The old list must survive whole, without the new name
    // mixed in.
    device.storages = {testStorage(1, QStringLiteral("A")), testStorage(2, QStringLiteral("B")),
                       testStorage(3, QStringLiteral("C"))};
    auto session = device.open();
    const QList<MTPStorage> before = session->storages();
    device.storages[0].description = QStringLiteral("renamed");
    device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
        // value(0) gives 0 when a command has no parameters, where indexing would read out of
        // range.
        if (command.operation != rawValue(MTPOperation::getStorageInfo) || command.parameters.value(0) != 2)
            return false;
        fake.respond(rawValue(MTPResponse::deviceBusy), command.transactionID);
        return true;
    };
    const quint64 generation = session->contentsGeneration();
    EXPECT_EQ(protocolError([&] { session->refreshStorages(); }).errorCase(),
              MTPProtocolError::Case::response);
    EXPECT_EQ(session->storages(), before);
    EXPECT_TRUE(session->isOpen());
    // A failed refresh moves the generation too, so caches keyed on it are rebuilt although the
    // list stayed the same.
    EXPECT_EQ(session->contentsGeneration(), generation + 1);

    // The same session is used again without reopening, since a refusal from the device does not
    // end it.
    device.intercept = {};
    EXPECT_EQ(session->refreshStorages()[0].description, QStringLiteral("renamed"));
}

TEST_F(SessionOnSimulator, OpensAsADBIConsoleWithItsStorages) {
    auto session = open();
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(session->profile(), MTPDeviceProfile::dbi);
    ASSERT_EQ(session->storages().size(), 5);
    EXPECT_EQ(session->storages()[0].description, QStringLiteral("SD Card"));
    EXPECT_THAT(log.lines(),
                ElementsAre(QStringLiteral("INFO mtp.session.opened profile=DBI batch-properties=false "
                                           "usb-packet-bytes=512 transfer-chunk-bytes=1048576"),
                            QStringLiteral("INFO mtp.storages.ready count=5")));
    // Closed only after the log comparison, which expects exactly the lines of the opening.
    session->close();
    EXPECT_FALSE(session->isOpen());
}

} // namespace
} // namespace kestrune::testing
