/*
 * Drives the in-process console from the host's side and checks the containers it answers, the
 * files it leaves under its root and the waits its pacer was asked for. Whatever the console must
 * find at its start is prepared before open(); after that, host and transport speak to the same
 * simulator. The host numbers the transactions and builds ordinary exchanges, while tests of
 * partial, mismatched or cancelled ones write and read raw containers on the transport. Exact
 * delays are compared through a pacer that records them and whose clock a test can advance. Tests
 * that need a wait in progress build their own slow transport and block in it on a second thread.
 */
#include "mtp/mtp_codes.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_storage.h"
#include "mtp/mtp_upload_info.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "mtp/simulator/simulator_test_host.h"
#include "testing/ordinary_user.h"
#include "testing/stalling_link.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;
using Upload = kestrune::testing::SimulatorHost::Upload;

namespace {

// Passed both to the command and to the header of the data container that follows it, since the
// two phases of one operation carry the same code.
constexpr quint16 sendObject = 0x100D;

// Runs fn and hands back the MTPProtocolError it threw, so that a test can look at its case and
// text. An exception of another type is not caught here and fails the test by itself.
template <typename Fn> MTPProtocolError protocolError(Fn fn) {
    try {
        fn();
    } catch (const MTPProtocolError& error) {
        return error;
    }
    // Records the failure without ending the test, because a function that returns a value cannot
    // use a fatal assertion. The error returned below is only a placeholder: a caller that expects
    // the cancelled case would match it, but the test has already failed by then.
    ADD_FAILURE() << "no MTPProtocolError";
    return MTPProtocolError::cancelled();
}

// Options for a simulated volume of the given size that is entirely free. The size is captured by
// value, so the function stays valid after this call returns.
LocalSwitchMTPTransport::Options volumeOf(quint64 totalBytes) {
    LocalSwitchMTPTransport::Options options;
    options.pacer = std::make_shared<UnpacedSimulatorPacer>();
    options.volumeSpace = [totalBytes](const QString&) { return simfs::VolumeSpace{totalBytes, totalBytes}; };
    return options;
}

} // namespace

// MARK: construction

TEST_F(SimulatorTest, RootMustBeAnExistingFolder) {
    writeFile(QStringLiteral("plain-file"), "x");
    // Three roots that are not existing folders: a path with nothing at it, a plain file and a
    // null path. All of them must give the same text, which tells the user what to do next.
    for (const QString& root :
         {path(QStringLiteral("missing")), path(QStringLiteral("plain-file")), QString()}) {
        const MTPProtocolError error =
            protocolError([&] { LocalSwitchMTPTransport(root, false, {}, volumeOf(1 << 30)); });
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::unsupported);
        EXPECT_EQ(
            error.text(),
            QStringLiteral("Mount the 1 GiB Kestrune Switch simulator volume before launching this mode."));
    }
    // The constructor must refuse a missing root and not create it; otherwise a forgotten mount
    // would silently put the console's folders on the disk below the mount point.
    EXPECT_FALSE(exists(QStringLiteral("missing")));
}

TEST_F(SimulatorTest, ReadOnlyRootIsRefused) {
    // Root may write to any folder.
    if (ranAsOrdinaryUser())
        return;
    makeFolder(QStringLiteral("locked"));
    // The folder still exists and can be listed and entered, so the missing write permission is
    // the only ground left for refusing it.
    QFile::setPermissions(path(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner);
    const MTPProtocolError error = protocolError(
        [&] { LocalSwitchMTPTransport(path(QStringLiteral("locked")), false, {}, volumeOf(1 << 30)); });
    EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::unsupported);
    QFile::setPermissions(path(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(SimulatorTest, DedicatedVolumeSizeRule) {
    struct Case {
        quint64 totalBytes;
        bool accepted;
    };
    // Both sides of the limit: 0x40000000 is exactly 1 GiB, 0x44000000 is the largest size
    // accepted, and one byte more is refused. Zero is refused as well, so the rule is more than an
    // upper bound.
    const Case cases[] = {
        {0x40000000, true}, {0x44000000, true}, {0x44000001, false}, {0, false}, {500'000'000'000ull, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalBytes);
        if (c.accepted) {
            EXPECT_NO_THROW(LocalSwitchMTPTransport(rootPath, true, {}, volumeOf(c.totalBytes)));
            continue;
        }
        const MTPProtocolError error =
            protocolError([&] { LocalSwitchMTPTransport(rootPath, true, {}, volumeOf(c.totalBytes)); });
        EXPECT_EQ(error.text(),
                  QStringLiteral(
                      "The simulator must use its dedicated 1 GiB volume, not the computer's main disk."));
    }
    // Without the requirement the size is not asked for at all.
    LocalSwitchMTPTransport::Options unasked = volumeOf(0);
    // Throws as soon as it is asked, so a constructor that read the size without needing it would
    // let this error out and fail the next check.
    unasked.volumeSpace = [](const QString& path) -> simfs::VolumeSpace {
        throw FileSystemError(QStringLiteral("read the volume of"), path, EIO);
    };
    // Options are taken by value, so the same object can serve both constructions.
    EXPECT_NO_THROW(LocalSwitchMTPTransport(rootPath, false, {}, unasked));
    // With it, a failed read is the failure, unchanged.
    EXPECT_THROW(LocalSwitchMTPTransport(rootPath, true, {}, unasked), FileSystemError);
}

TEST_F(SimulatorTest, DedicatedVolumeCheckReadsTheRealFileSystemByDefault) {
    // A temporary folder lives on the machine's disk or a large tmpfs, never on a 1 GiB volume here.
    if (simfs::volumeSpace(rootPath).totalBytes <= LocalSwitchMTPTransport::maximumDedicatedVolumeBytes)
        GTEST_SKIP() << "the temporary folder is on a small volume";
    // volumeSpace stays unset here, which leaves the constructor with its default, the real file
    // system. The guard above has already made sure that this one is larger than the limit.
    LocalSwitchMTPTransport::Options options;
    options.pacer = std::make_shared<UnpacedSimulatorPacer>();
    EXPECT_THROW(LocalSwitchMTPTransport(rootPath, true, {}, options), MTPProtocolError);
}

TEST(SimulatorRate, EnvironmentVariableIsClampedAndStrict) {
    // Whole numbers are clamped to 1 to 200, so 0 and -5 give 1 and 500 gives 200. Text that is
    // not strictly a number gives the default 30, and that covers surrounding spaces, a lone sign,
    // a fraction and digits outside ASCII. A number too large to parse also falls back to 30; it
    // is not clamped to 200.
    const std::pair<std::optional<QString>, int> cases[] = {
        {std::nullopt, 30},
        {QStringLiteral(""), 30},
        {QStringLiteral("0"), 1},
        {QStringLiteral("-5"), 1},
        {QStringLiteral("+45"), 45},
        {QStringLiteral("500"), 200},
        {QStringLiteral("fast"), 30},
        {QStringLiteral(" 45"), 30},
        {QStringLiteral("45 "), 30},
        {QStringLiteral("+"), 30},
        {QStringLiteral("4.5"), 30},
        {QStringLiteral("99999999999999999999"), 30},
        {QStringLiteral("1"), 1},
        {QStringLiteral("200"), 200},
        {QString::fromUtf8("٤٥"), 30},
    };
    for (const auto& [value, expected] : cases) {
        // A new map for each case: with no value the key stays out altogether, which is a
        // different case from a key with an empty value.
        LocalSwitchMTPTransport::Environment environment;
        if (value)
            environment.insert(QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"), *value);
        EXPECT_EQ(LocalSwitchMTPTransport::configuredTransferRateMiBPerSecond(environment), expected)
            << value.value_or(QStringLiteral("<missing>")).toStdString();
    }
}

TEST(SimulatorRoot, DefaultIsTheUsersMediaMountPoint) {
    EXPECT_EQ(LocalSwitchMTPTransport::defaultRoot({{QStringLiteral("USER"), QStringLiteral("ada")}}),
              QStringLiteral("/media/ada/Kestrune-Switch-Test"));
}

TEST_F(SimulatorTest, LayoutIsCreatedAndExistingContentKept) {
    // Placed inside a folder that belongs to the layout, so creating the layout has to go through
    // an existing Nintendo/Album without replacing it.
    writeFile(QStringLiteral("Nintendo/Album/2024/shot.jpg"), "jpeg");
    open();
    for (const char* folder : {"Nintendo/Contents/registered", "Nintendo/Contents/placehld", "Nintendo/Album",
                               "switch", "atmosphere/contents", "bootloader/payloads", "config",
                               "emuMMC/SD00", ".KestruneSimulator/Install", ".KestruneSimulator/Saves"})
        EXPECT_TRUE(QFileInfo(path(QString::fromLatin1(folder))).isDir()) << folder;
    EXPECT_EQ(readFile(QStringLiteral("Nintendo/Album/2024/shot.jpg")), "jpeg");
}

TEST_F(SimulatorTest, UnsafeLayoutPathsAreRefused) {
    QTemporaryDir outside;
    // Each case gets a root of its own, since a path broken for one case would also refuse the
    // next. The temporary folder is deleted when the lambda returns, and rootPath then names a
    // folder that is gone, so nothing after these cases may rely on it.
    const auto refusedWith = [&](const std::function<void()>& prepare) {
        QTemporaryDir fresh;
        // Has to come before prepare(), which takes no argument and reaches the fresh folder only
        // through the fixture's path helpers.
        rootPath = QDir(fresh.path()).canonicalPath();
        prepare();
        const MTPProtocolError error = protocolError([&] { open(); });
        EXPECT_EQ(error.text(), QStringLiteral("The simulator folder layout contains an unsafe path."));
    };
    // A link to a folder inside the root is still a link.
    refusedWith([&] {
        makeFolder(QStringLiteral("elsewhere"));
        QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("switch")));
    });
    // Here the link leads out of the root. If it were followed, Contents and Album would be
    // created in a folder the simulator does not own.
    refusedWith([&] { QFile::link(outside.path(), path(QStringLiteral("Nintendo"))); });
    // A plain file stands where the layout needs a folder, so the folder can neither be created
    // nor used.
    refusedWith([&] { writeFile(QStringLiteral("config"), "not a folder"); });
    // The refusal must come before anything is created through the Nintendo link, so the folder it
    // points to is still empty.
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(SimulatorTest, RootGivenThroughALinkIsResolved) {
    QTemporaryDir links;
    const QString link = links.path() + QStringLiteral("/volume");
    ASSERT_TRUE(QFile::link(rootPath, link));
    LocalSwitchMTPTransport transport(link, false, {}, volumeOf(1 << 30));
    // The root comes back as the resolved folder and not as the link it was given, which is the
    // form later paths can be compared with.
    EXPECT_EQ(transport.root(), rootPath);
    EXPECT_EQ(transport.maximumPacketSize(), 512);
    EXPECT_EQ(transport.transferRateBytesPerSecond(), 30u * 1048576u);
}

// MARK: session, device information and refusals

TEST_F(SimulatorTest, SessionAndStorageIdentifiers) {
    open();
    EXPECT_EQ(host->transact(0x1004).array(), (QList<quint32>{1, 2, 3, 4, 5})); // before any session
    // The second OpenSession is answered with 0x201E, session already open. Closing is more
    // lenient: a second CloseSession still gets 0x2001, and a session can be opened again
    // afterwards.
    EXPECT_EQ(host->transact(0x1002, {1}).code(), 0x2001);
    EXPECT_EQ(host->transact(0x1002, {1}).code(), 0x201E);
    EXPECT_EQ(host->transact(0x1003).code(), 0x2001);
    EXPECT_EQ(host->transact(0x1003).code(), 0x2001);
    EXPECT_EQ(host->transact(0x1002, {1}).code(), 0x2001);
    // Transaction identifiers are echoed.
    const HostReply reply = host->transact(0x1004);
    // Both containers of a reply, data and response, have to carry the identifier of the command
    // that asked for them, as the host matches them by it.
    EXPECT_EQ(reply.response.transactionID, host->lastTransaction());
    EXPECT_EQ(reply.data->transactionID, host->lastTransaction());
    EXPECT_EQ(reply.data->code, 0x1004);
}

// The volume unmounted under a live connection: the console answers like one whose card was taken
// out, with no storage left, instead of listing an empty, healthy card.
TEST_F(SimulatorTest, AVolumeGoneUnderTheConnectionTakesItsStoragesAway) {
    writeFile(QStringLiteral("game.nsp"), "nsp");
    // Must be set before open(), as the size rule applies only to a simulator that was started
    // with the dedicated volume required.
    dedicatedVolume = true;
    open();
    ASSERT_EQ(host->transact(0x1002, {1}).code(), 0x2001);
    EXPECT_EQ(host->transact(0x1004).array(), (QList<quint32>{1, 2, 3, 4, 5}));
    EXPECT_EQ(host->transact(0x1005, {1}).code(), 0x2001);

    // With the volume unmounted, the same path lies on the disk beneath, and 500 GiB is far above
    // the accepted maximum. The size is therefore judged again during the connection and not only
    // in the constructor.
    volume = {500ull << 30, 400ull << 30};
    const HostReply storages = host->transact(0x1004);
    // An empty list is still a successful answer. Only operations that name a storage are refused,
    // with 0x2008, invalid storage.
    EXPECT_EQ(storages.code(), 0x2001);
    EXPECT_TRUE(storages.array().isEmpty());
    for (const quint32 storage : {1u, 3u}) {
        EXPECT_EQ(host->transact(0x1005, {storage}).code(), 0x2008);
        EXPECT_EQ(host->transact(0x1007, {storage, 0, 0xFFFFFFFF}).code(), 0x2008);
    }

    // Mounted again: the storages are back.
    volume = {0x40000000, 0x40000000};
    // The same transport recovers without being reopened, so the loss must not be remembered as a
    // final state.
    EXPECT_EQ(host->transact(0x1004).array(), (QList<quint32>{1, 2, 3, 4, 5}));
}

TEST_F(SimulatorTest, DeviceInformationLooksLikeDBI) {
    open();
    const HostReply reply = host->transact(0x1001);
    ASSERT_EQ(reply.code(), 0x2001);
    const MTPDeviceInfo info = MTPDeviceInfo::decode(reply.data->payload);
    EXPECT_EQ(info.standardVersion, 100);
    EXPECT_EQ(info.vendorExtensionDescription, QStringLiteral("DBI MTP responder"));
    EXPECT_EQ(info.manufacturer, QStringLiteral("Nintendo"));
    EXPECT_EQ(info.model, QStringLiteral("Nintendo Switch"));
    EXPECT_EQ(info.deviceVersion, QStringLiteral("DBI Simulator"));
    EXPECT_EQ(info.serialNumber, QStringLiteral("KESTRUNE-SIM-0001"));
    // Compared as an exact set, so an operation added to the announcement fails here. 0x9805,
    // GetObjectPropList, is absent because answersObjectPropertyLists is off by default.
    EXPECT_EQ(info.supportedOperations, (QSet<quint16>{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008,
                                                       0x1009, 0x100B, 0x100C, 0x100D, 0x9803, 0x9804}));
    // The announced fields must also be enough for the application's own detection to choose the
    // DBI profile.
    EXPECT_EQ(MTPDeviceProfile::detect(info, QStringLiteral("Nintendo Switch")), MTPDeviceProfile::dbi);
}

TEST_F(SimulatorTest, RefusalsAreResponseCodesWithoutData) {
    writeFile(QStringLiteral("game.nsp"), "nsp");
    open();
    // A valid handle, so that the rows using it are refused for their operation, property or
    // parameter count and not for an unknown object.
    const quint32 file = host->handleNamed(1, QStringLiteral("game.nsp"));
    struct Case {
        quint16 operation;
        QList<quint32> parameters;
        quint16 code;
    };
    const Case cases[] = {
        {0x100A, {file}, 0x2005},         // GetThumb
        {0x9805, {file}, 0x2005},         // GetObjectPropList
        {0x9999, {}, 0x2005},             // unknown
        {0x1005, {}, 0x2008},             // GetStorageInfo without a storage
        {0x1005, {6}, 0x2008},            //   or with an unknown one
        {0x1008, {}, 0x201D},             // GetObjectInfo without a handle
        {0x1009, {}, 0x201D},             // GetObject
        {0x100B, {}, 0x201D},             // DeleteObject
        {0x1008, {999}, 0x2009},          // unknown handle
        {0x1009, {0}, 0x2009},            //
        {0x9803, {file}, 0x2009},         // GetObjectPropValue with one parameter
        {0x9803, {999, 0xDC04}, 0x2009},  //   unknown handle
        {0x9803, {file, 0xDC07}, 0x2005}, //  a property other than ObjectSize
        {0x100D, {}, 0x201D},             // SendObject without SendObjectInfo
        {0x1007, {1, 0}, 0x201D},         // GetObjectHandles with two parameters
        {0x1007, {6, 0, 0}, 0x2008},      //   unknown storage
    };
    // All rows share one connection, so a refusal that left the exchange half open would show in
    // the row after it. A refusal is a bare response: no data container comes before it, and it
    // carries no parameters.
    for (const Case& c : cases) {
        const HostReply reply = host->transact(c.operation, c.parameters);
        EXPECT_EQ(reply.code(), c.code) << std::hex << c.operation;
        EXPECT_FALSE(reply.data) << std::hex << c.operation;
        EXPECT_TRUE(reply.parameters().isEmpty());
    }
    // Still idle afterwards.
    EXPECT_EQ(host->transact(0x1004).code(), 0x2001);
}

TEST_F(SimulatorTest, ObjectSizePropertyIsExactAndZeroForFolders) {
    writeFile(QStringLiteral("saves.bin"), QByteArray(1234, 's'));
    open();
    // Reads the property by name. The value must be eight bytes whatever the size, as it is a
    // 64-bit integer.
    const auto size = [&](const QString& name) {
        const HostReply reply = host->transact(0x9803, {host->handleNamed(1, name), 0xDC04});
        EXPECT_EQ(reply.code(), 0x2001);
        EXPECT_EQ(reply.data->payload.size(), 8);
        return reply.data->payload;
    };
    // 1234 is 0x04D2, and in little-endian order that becomes d2 04 followed by six zero bytes.
    EXPECT_EQ(size(QStringLiteral("saves.bin")), QByteArray::fromHex("d204000000000000"));
    EXPECT_EQ(size(QStringLiteral("Nintendo")), QByteArray(8, '\0'));
}

// MARK: the wire exchange

TEST_F(SimulatorTest, ReadsHandOutQueuedBytesInOrderAndNeverWait) {
    open();
    // With nothing queued, a read returns empty at once and does not use up its timeout.
    EXPECT_TRUE(transport->read(512, 1s).isEmpty());
    host->command(0x1001);
    // Five bytes is less than the 12-byte container header: a read may cut the queue anywhere, and
    // the next one goes on from that byte.
    const QByteArray first = transport->read(5, 1s);
    ASSERT_EQ(first.size(), 5);
    const QByteArray rest = transport->read(1 << 20, 1s);
    const QByteArray all = first + rest;
    // The queue holds the data container followed by the response, and a response without
    // parameters is exactly 12 bytes long.
    const QByteArray response = all.right(12);
    // Length 12, type 3 for a response and code 0x2001, each in little-endian order. The last four
    // bytes are the transaction identifier, taken from offset 8 of the data container to prove
    // that the two agree.
    EXPECT_EQ(response, QByteArray::fromHex("0c000000 0300 0120") + all.mid(8, 4));
    const MTPContainer data = MTPContainer::decode(all.left(all.size() - 12));
    EXPECT_EQ(data.type, 2);
    EXPECT_TRUE(transport->read(512, 1s).isEmpty());
}

TEST_F(SimulatorTest, WritesThatAreNotCommandsFail) {
    open();
    // A data container is valid only after a command that expects one. While the simulator is
    // idle, the write itself fails.
    EXPECT_EQ(protocolError([&] { transport->write(MTPContainer::data(0x1001, 1, "xy"), 1s); }).text(),
              QStringLiteral("The simulator expected an MTP command."));
    // Five bytes cannot hold the 12-byte header, so this is malformed data and not a container of
    // the wrong type.
    EXPECT_EQ(protocolError([&] { transport->write("short", 1s); }).errorCase(),
              MTPProtocolError::Case::malformedData);
    // A failed write must not queue an answer, or the next transaction would read it as its own.
    EXPECT_TRUE(transport->read(512, 1s).isEmpty());
}

TEST_F(SimulatorTest, MismatchedDataPhaseFailsTheWriteAndReturnsToIdle) {
    writeFile(QStringLiteral("a.txt"), "a");
    open();
    const quint32 handle = host->handleNamed(1, QStringLiteral("a.txt"));
    // 0x9804 sets an object property, so after the command the simulator waits for a data phase.
    // The data below carries the right operation but the next transaction's identifier.
    const quint32 transaction = host->command(0x9804, {handle, 0xDC07});
    const MTPProtocolError error = protocolError(
        [&] { transport->write(MTPContainer::data(0x9804, transaction + 1, "\x02z\0\0\0"), 1s); });
    EXPECT_EQ(error.text(), QStringLiteral("The simulator received mismatched MTP data."));
    EXPECT_TRUE(transport->read(512, 1s).isEmpty());
    // The failed exchange has been given up completely: a new command is accepted, where a
    // simulator still waiting for data would refuse it. The file must also keep its name.
    EXPECT_EQ(host->transact(0x1004).code(), 0x2001);
    EXPECT_TRUE(exists(QStringLiteral("a.txt")));
}

TEST_F(SimulatorTest, SendObjectDataPhaseErrors) {
    open();
    // A first piece shorter than a header leaves the exchange waiting for the header.
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("x.bin"), "abc")).code(), 0x2001);
    const quint32 transaction = host->command(sendObject);
    // The write fails, but the transaction stays open, which is why the next write can still send
    // a header with the same identifier.
    const MTPProtocolError shortHeader = protocolError([&] { transport->write("1234567", 1s); });
    EXPECT_EQ(shortHeader.text(),
              QStringLiteral("The simulator received an incomplete object header: 7 bytes."));
    // A header declaring another length is refused and the prepared file removed.
    transport->write(MTPContainer::dataHeader(sendObject, transaction, 4) + "abcd", 1s);
    // SendObjectInfo announced 3 bytes and the header declares 4. This is answered with a response
    // code and does not fail the write, because the container itself is well formed.
    EXPECT_EQ(host->readReply().code(), 0x201D);
    EXPECT_FALSE(exists(QStringLiteral(".KestruneSimulator/Install/x.bin")));
    // The pending upload is gone with it.
    host->command(sendObject);
    // SendObject needs an announced object. The refusal used up the last one, so the host has to
    // begin again with SendObjectInfo.
    EXPECT_EQ(host->readReply().code(), 0x201D);
}

TEST_F(SimulatorTest, CloseIsFinalAndCleansUpAPartialUpload) {
    open();
    // A folder is complete once it has been announced, with no SendObject to follow. The file
    // announced next must not undo it, and neither may close().
    ASSERT_EQ(host->sendObjectInfo(Upload::folder(QStringLiteral("folder"))).code(), 0x2001);
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("part.bin"), QByteArray(100, 'p'))).code(),
              0x2001);
    const quint32 transaction = host->command(sendObject);
    transport->write(MTPContainer::dataHeader(sendObject, transaction, 100) + QByteArray(40, 'p'), 1s);
    EXPECT_FALSE(exists(QStringLiteral(".KestruneSimulator/Install/part.bin")));
    // The 40 bytes received so far are held under Incoming and stay out of Install until the
    // package is whole.
    EXPECT_EQ(QDir(path(QStringLiteral(".KestruneSimulator/Incoming"))).entryList(QDir::Files).size(), 1);
    transport->close();
    // A second close must do no harm, since releasing the transport closes it again.
    transport->close();
    EXPECT_FALSE(exists(QStringLiteral(".KestruneSimulator/Install/part.bin")));
    EXPECT_TRUE(QDir(path(QStringLiteral(".KestruneSimulator/Incoming"))).isEmpty());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral(".KestruneSimulator/Install/folder"))).isDir());
    EXPECT_TRUE(pacer->wasInterrupted());
    // After close(), the three ways of using the link all report a disconnection, including the
    // read, which would otherwise return empty when nothing is queued.
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { transport->write(MTPContainer::command(0x1004, 9), 1s); },
             [&] { transport->writeZeroLengthPacket(1s); }, [&] { transport->read(512, 1s); }})
        EXPECT_EQ(protocolError(call).errorCase(), MTPProtocolError::Case::disconnected);
}

TEST_F(SimulatorTest, OnlyTheInstallerDropsAnUnfinishedObjectAFileSystemKeepsItsPart) {
    open();
    // The SD card is a file system: the file is there at once and fills as its bytes arrive.
    ASSERT_EQ(
        host->sendObjectInfo(Upload::file(QStringLiteral("card.bin"), QByteArray(100, 'c')).inStorage(1))
            .code(),
        0x2001);
    // SendObjectInfo alone creates the file on the card, before the SendObject command has been
    // sent.
    EXPECT_TRUE(exists(QStringLiteral("card.bin")));
    quint32 transaction = host->command(sendObject);
    transport->write(MTPContainer::dataHeader(sendObject, transaction, 100) + QByteArray(40, 'c'), 1s);
    // The received part is visible at its real size of 40 bytes while 60 are still to come.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("card.bin"))).size(), 40);
    transport->write(QByteArray(60, 'c'), 1s);
    EXPECT_EQ(host->readReply().code(), 0x2001);
    // The installer takes a package whole or not at all.
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("game.nsp"), QByteArray(100, 'g'))).code(),
              0x2001);
    transaction = host->command(sendObject);
    transport->write(MTPContainer::dataHeader(sendObject, transaction, 100) + QByteArray(40, 'g'), 1s);
    EXPECT_FALSE(exists(QStringLiteral(".KestruneSimulator/Install/game.nsp")));
}

TEST_F(SimulatorTest, AStartRemovesWhatAnEndedSimulatorWasReceivingAndNothingALiveOneIs) {
    open();
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("live.nsp"), QByteArray(100, 'l'))).code(),
              0x2001);
    const quint32 transaction = host->command(sendObject);
    transport->write(MTPContainer::dataHeader(sendObject, transaction, 100) + QByteArray(40, 'l'), 1s);
    // A simulator killed mid-transfer leaves its received part; no lock holds it any more.
    writeFile(QStringLiteral(".KestruneSimulator/Incoming/6F1C2A8E-2D4B-4C55-9E63-0B7D1A2F3C4D"), "killed");
    const QString incoming = path(QStringLiteral(".KestruneSimulator/Incoming"));
    // One file belongs to the transfer in progress and the other to the ended simulator. The next
    // start has to tell them apart.
    ASSERT_EQ(QDir(incoming).entryList(QDir::Files).size(), 2);

    // Another simulator starts on the same root while the first one still receives.
    LocalSwitchMTPTransport second(rootPath, false, {}, volumeOf(1 << 30));
    EXPECT_EQ(QDir(incoming).entryList(QDir::Files).size(), 1) << "the ended transfer's part went";
    // The first simulator can still finish: its part survived the second start, receives the last
    // 60 bytes and moves to Install, which leaves Incoming empty.
    transport->write(QByteArray(60, 'l'), 1s);
    EXPECT_EQ(host->readReply().code(), 0x2001);
    EXPECT_EQ(readFile(QStringLiteral(".KestruneSimulator/Install/live.nsp")), QByteArray(100, 'l'));
    EXPECT_TRUE(QDir(incoming).isEmpty());
}

TEST_F(SimulatorTest, ClosingAfterAFolderAnnouncementKeepsTheFolder) {
    open();
    ASSERT_EQ(host->sendObjectInfo(Upload::folder(QStringLiteral("Screens"))).code(), 0x2001);
    transport.reset(); // releasing closes
    EXPECT_TRUE(QFileInfo(path(QStringLiteral(".KestruneSimulator/Install/Screens"))).isDir());
}

// MARK: pacing

TEST_F(SimulatorTest, OnlyObjectBytesArePaced) {
    writeFile(QStringLiteral("big.bin"), QByteArray(8 << 20, 'b'));
    open();
    host->transact(0x1002, {1});
    const quint32 handle = host->handleNamed(1, QStringLiteral("big.bin"));
    host->objectInfo(handle);
    EXPECT_TRUE(pacer->delays().empty()); // commands and datasets go at once

    host->command(0x1009, {handle});
    EXPECT_EQ(transport->read(8 << 20, 1s).size(), 12); // the header is not paced
    // A single read returns the whole 8 MiB and so causes one wait. At 30 MiB per second that is
    // 8/30 s, or 266,666,667 ns when rounded up.
    EXPECT_EQ(transport->read(8 << 20, 1s).size(), 8 << 20);
    EXPECT_EQ(transport->read(8 << 20, 1s).size(), 12);
    EXPECT_EQ(pacer->delays(), (std::vector<std::chrono::nanoseconds>{266'666'667ns}));

    ASSERT_EQ(
        host->upload(Upload::file(QStringLiteral("up.bin"), QByteArray(16 << 20, 'u')).inPieces(8 << 20))
            .code(),
        0x2001);
    // The list still holds the wait of the download above. The 16 MiB upload in two pieces adds
    // two waits of 8/30 s each.
    const std::vector<std::chrono::nanoseconds> expected{266'666'667ns, 266'666'667ns, 266'666'667ns};
    EXPECT_EQ(pacer->delays(), expected);
}

TEST_F(SimulatorTest, PacingFollowsTheConfiguredRate) {
    writeFile(QStringLiteral("big.bin"), QByteArray(16 << 20, 'b'));
    open({{QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"), QStringLiteral("200")}});
    host->command(0x1009, {host->handleNamed(1, QStringLiteral("big.bin"))});
    transport->read(12, 1s);
    transport->read(8 << 20, 1s);
    // 8 MiB at 200 MiB per second takes 40 ms.
    EXPECT_EQ(pacer->delays(), (std::vector<std::chrono::nanoseconds>{40'000'000ns}));

    // A new pacer starts with an empty list of delays, and opening without the variable brings the
    // rate back to 30 MiB per second.
    pacer = std::make_shared<UnpacedSimulatorPacer>();
    open();
    host->command(0x1009, {host->handleNamed(1, QStringLiteral("big.bin"))});
    transport->read(12, 1s);
    transport->read(16 << 20, 1s);
    // 16/30 s is 533,333,333.3 ns. The deadline is rounded up, so the bytes do not arrive earlier
    // than the rate allows.
    EXPECT_EQ(pacer->delays(), (std::vector<std::chrono::nanoseconds>{533'333'334ns}));
}

// Each transfer is paced against its own start: time that passes between two pieces (the
// simulator's file work, the host's) shortens the next wait instead of adding to it.
TEST_F(SimulatorTest, PacingCountsFromTheStartOfEachTransfer) {
    QByteArray bytes(24 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13);
    writeFile(QStringLiteral("big.bin"), bytes);
    open();
    host->command(0x1009, {host->handleNamed(1, QStringLiteral("big.bin"))});
    transport->read(12, 1s);
    const QByteArray first = transport->read(8 << 20, 1s);
    pacer->advance(100ms);
    const QByteArray second = transport->read(8 << 20, 1s);
    pacer->advance(400ms); // past the third piece's deadline
    const QByteArray third = transport->read(8 << 20, 1s);
    EXPECT_EQ(transport->read(512, 1s).size(), 12);
    // The second piece is due 533.3 ms after the start. The clock stands at 266.7 + 100 ms, so
    // 166.7 ms remain. The third is due at 800 ms, but the clock has already reached 933.3 ms, and
    // no wait is recorded for it.
    EXPECT_EQ(pacer->delays(), (std::vector<std::chrono::nanoseconds>{266'666'667ns, 166'666'667ns}));
    // Pieces the host still holds are not overwritten by later reads.
    EXPECT_EQ(first + second + third, bytes);

    // A new transfer waits its full time however long the link was idle.
    pacer->advance(10s);
    const quint32 transaction = host->command(0x1009, {host->handleNamed(1, QStringLiteral("big.bin"))});
    transport->read(12, 1s);
    transport->read(8 << 20, 1s);
    // The ten idle seconds earn no credit: the start is taken anew with this transfer, so its
    // first piece waits the full 8/30 s.
    EXPECT_EQ(pacer->delays().back(), 266'666'667ns);
    // Reads the rest of the object and then its response, so that the transaction is over before
    // the upload begins.
    transport->read(16 << 20, 1s);
    EXPECT_EQ(transport->read(512, 1s).size(), 12);

    // Uploads the same way.
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("up.bin"), bytes.first(16 << 20))).code(),
              0x2001);
    const quint32 send = host->command(sendObject);
    ASSERT_NE(send, transaction);
    // Only delays added from here on belong to the upload; those of the two downloads are cut off
    // below.
    const auto delaysBefore = pacer->delays().size();
    transport->write(MTPContainer::dataHeader(sendObject, send, 16 << 20) + bytes.first(8 << 20), 1s);
    pacer->advance(200ms);
    transport->write(bytes.sliced(8 << 20, 8 << 20), 1s);
    EXPECT_EQ(host->readReply().code(), 0x2001);
    const std::vector<std::chrono::nanoseconds> all = pacer->delays();
    const std::vector<std::chrono::nanoseconds> uploadDelays(all.begin() + qsizetype(delaysBefore),
                                                             all.end());
    // The second piece is due at 533.3 ms and the clock stands at 266.7 + 200 ms, which leaves
    // 66.7 ms. The 12 header bytes sent with the first piece do not count towards its wait.
    EXPECT_EQ(uploadDelays, (std::vector<std::chrono::nanoseconds>{266'666'667ns, 66'666'667ns}));
}

TEST_F(SimulatorTest, CloseEndsAPacedWriteWithoutStoringItsBytes) {
    LocalSwitchMTPTransport::Options options;
    options.volumeSpace = [this](const QString&) { return volume; };
    // The wait has to be a real one here, because close() must interrupt a thread that is blocked
    // in it.
    options.pacer = std::make_shared<RealTimeSimulatorPacer>();
    // 8 MiB at 1 MiB/s would wait eight seconds.
    LocalSwitchMTPTransport slow(rootPath, false, {{QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"), "1"}},
                                 options);
    SimulatorHost slowHost(slow);
    ASSERT_EQ(
        slowHost.sendObjectInfo(Upload::file(QStringLiteral("slow.bin"), QByteArray(8 << 20, 's'))).code(),
        0x2001);
    const quint32 transaction = slowHost.command(sendObject);
    // write() blocks for the length of the wait, so it runs on its own thread. The future is
    // declared after the transport and is destroyed first; its destructor waits for the thread,
    // which therefore cannot outlive the transport.
    auto writing = std::async(std::launch::async, [&] {
        slow.write(MTPContainer::dataHeader(sendObject, transaction, 8 << 20) + QByteArray(8 << 20, 's'),
                   300s);
    });
    // Still running after 50 ms, so close() meets the write inside its wait and not before or
    // after it.
    EXPECT_EQ(writing.wait_for(50ms), std::future_status::timeout);
    slow.close();
    // get() rethrows on this thread the exception that ended the write on the other one.
    EXPECT_EQ(protocolError([&] { writing.get(); }).errorCase(), MTPProtocolError::Case::disconnected);
    EXPECT_FALSE(exists(QStringLiteral(".KestruneSimulator/Install/slow.bin")));
}

// A cancelled object send stops at once, its paced wait cut short, as a console stops taking data on
// the class Cancel Request: the write under way fails as cancelled and stores nothing of its bytes,
// and the next transaction is answered. A file on the card keeps the part that arrived before, for
// the host to delete; a package being installed is dropped. A cancel after the response changes
// nothing.
TEST_F(SimulatorTest, ACancelledSendEndsItsPacedWaitAndTheNextTransactionIsAnswered) {
    const struct {
        const char* what;
        quint32 storage;
        QString received;
    } cases[] = {{"a file on the card", 1, QStringLiteral("part.bin")},
                 {"a package to install", 3, QStringLiteral(".KestruneSimulator/Install/part.bin")}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        LocalSwitchMTPTransport::Options options;
        options.volumeSpace = [this](const QString&) { return volume; };
        // Kept under its own type as well, since the test moves this link's clock by hand and asks
        // it whether a thread is waiting.
        const auto link = std::make_shared<ClockedLink>();
        options.pacer = link;
        LocalSwitchMTPTransport slow(rootPath, false,
                                     {{QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"), "1"}}, options);
        SimulatorHost host(slow);
        // However long a busy machine takes the writing thread to get there.
        const auto waiting = [&] {
            while (!link->waiting())
                std::this_thread::yield();
            return link->waiting();
        };
        ASSERT_EQ(host.sendObjectInfo(Upload::file(QStringLiteral("part.bin"), QByteArray(3 << 20, 'p'))
                                          .inStorage(test.storage))
                      .code(),
                  0x2001);
        const quint32 transaction = host.command(sendObject);
        // The first MiB arrives in its second of the link; the second is a half second into its own.
        auto first = std::async(std::launch::async, [&] {
            slow.write(MTPContainer::dataHeader(sendObject, transaction, 3 << 20) + QByteArray(1 << 20, 'p'),
                       300s);
        });
        // The clock may be moved only once the writer is waiting. Time advanced before the
        // transfer took its start would not count towards the deadline, and the write would wait
        // for a second that nobody adds.
        ASSERT_TRUE(waiting());
        link->advance(1s);
        first.get();
        auto second = std::async(std::launch::async, [&] { slow.write(QByteArray(1 << 20, 'p'), 300s); });
        ASSERT_TRUE(waiting());
        // The second MiB is due two seconds after the start and the clock now stands at 1.5 s, so
        // the cancel arrives in the middle of the wait.
        link->advance(500ms);
        EXPECT_TRUE(slow.cancelTransaction(transaction));
        EXPECT_EQ(protocolError([&] { second.get(); }).errorCase(), MTPProtocolError::Case::cancelled);

        const bool kept = test.storage == 1;
        EXPECT_EQ(exists(test.received), kept);
        if (kept) {
            // Exactly the first MiB. Nothing of the second is stored, although half of its time
            // had passed.
            EXPECT_EQ(QFileInfo(path(test.received)).size(), 1 << 20);
        }
        // The cancelled transaction gets no response, so the first reply read after this command
        // has to be its own.
        EXPECT_EQ(host.command(0x1004), transaction + 1);
        const HostReply storages = host.readReply();
        EXPECT_EQ(storages.code(), 0x2001) << "no response of the cancelled send came first";
        EXPECT_EQ(storages.array().size(), 5);
        // This transaction has already been answered, so there is nothing to stop, and the cancel
        // must not be held against the next command.
        slow.cancelTransaction(transaction + 1);
        EXPECT_EQ(host.transact(0x1004).code(), 0x2001) << "a cancel after the response is ignored";
        if (kept) {
            // The host deletes the part it no longer wants. This also shows that the simulator
            // leaves the file in a state where it can be removed.
            ASSERT_TRUE(QFile::remove(path(test.received)));
        }
    }
}

// A cancelled object read stops at once, its paced wait cut short, as a console stops sending on
// the class Cancel Request: the read fails as cancelled, nothing of the transaction is left to
// read, and the next transaction is answered. A cancel that comes after the response changes
// nothing.
TEST_F(SimulatorTest, ACancelledReadEndsItsPacedWaitAndTheNextTransactionIsAnswered) {
    LocalSwitchMTPTransport::Options options;
    options.volumeSpace = [this](const QString&) { return volume; };
    options.pacer = std::make_shared<RealTimeSimulatorPacer>();
    writeFile(QStringLiteral("film.bin"), QByteArray(16 << 20, 'f'));
    // 8 MiB at 1 MiB/s would wait eight seconds.
    LocalSwitchMTPTransport slow(rootPath, false, {{QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"), "1"}},
                                 options);
    SimulatorHost slowHost(slow);
    const quint32 handle = slowHost.handleNamed(1, QStringLiteral("film.bin"));
    const quint32 transaction = slowHost.command(0x1009, {handle});
    // The header goes out without pacing, so the read on the second thread starts with object
    // bytes and meets the eight-second wait.
    EXPECT_EQ(slow.read(12, 1s).size(), 12);
    auto reading = std::async(std::launch::async, [&] { return slow.read(8 << 20, 60s); });
    EXPECT_EQ(reading.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(slow.cancelTransaction(transaction));
    EXPECT_EQ(protocolError([&] { reading.get(); }).errorCase(), MTPProtocolError::Case::cancelled);

    // Half of the object was not even asked for. If any of it, or the old response, were still
    // queued, the reply below would begin with those bytes.
    EXPECT_EQ(slowHost.command(0x1004), transaction + 1);
    const HostReply storages = slowHost.readReply();
    EXPECT_EQ(storages.code(), 0x2001) << "no byte of the cancelled read came first";
    EXPECT_EQ(storages.array().size(), 5);

    writeFile(QStringLiteral("small.bin"), "small");
    // Keeps the transaction identifier, so that exactly this transfer can be cancelled after its
    // response has been read.
    const quint32 small = slowHost.command(0x1009, {slowHost.handleNamed(1, QStringLiteral("small.bin"))});
    EXPECT_EQ(slowHost.readReply().code(), 0x2001);
    slow.cancelTransaction(small);
    slowHost.command(0x1004);
    EXPECT_EQ(slowHost.readReply().code(), 0x2001) << "a cancel after the response is ignored";
}

// A cancel that lands after a read took its deadline and before its wait began still ends that
// wait: the read takes the count of cuts together with its deadline.
TEST(RealTimeSimulatorPacerTest, ACutBeforeTheWaitBeganStillEndsIt) {
    RealTimeSimulatorPacer pacer;
    // The count is taken before the cut, as a read does together with its deadline. The wait below
    // compares it with the current count, finds that a cut has happened since and returns at once.
    // A wait that looked only for cuts made after it began would miss this one.
    const quint64 seen = pacer.cutCount();
    pacer.cutShort();
    // A wait the earlier cut did not end lasts its hour, past ctest's time-out: the test fails then.
    auto waiting = std::async(std::launch::async,
                              [&] { pacer.waitUntilUncut(pacer.now() + std::chrono::hours(1), seen); });
    waiting.wait();
}
