/*
 * Checks folder listings, object sizes and in-memory reads by what a session returns and by the
 * exact commands it sends. A scripted device holds the objects, records the commands and lets a
 * test take over an answer through `intercept`; the simulator tests at the end make the same calls
 * on local files. The usual order is to fill the device, open the session, clear the commands that
 * opening sent, then make the call under test. `isOpen` afterwards tells whether the exchange left
 * both sides in step. The property-list tests take the per-object listing of an identical device
 * as their reference.
 */
#include "base/file_system.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/object_listing.h"
#include "testing/error_capture.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/scripted_device.h"
#include "testing/session_on_simulator.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QtEndian>
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

// Bytes that start as a JPEG does (FF D8) and, when `complete`, end as one does (FF D9), with 0x11
// between, which cannot be taken for a marker. jpeg(6, false) gives FF D8 11 11 11 11. `size` must
// be at least 2, and at least 4 when `complete`, or the end marker overwrites the start.
QByteArray jpeg(qsizetype size, bool complete) {
    QByteArray bytes(size, '\x11');
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    if (complete) {
        bytes[size - 2] = '\xFF';
        bytes[size - 1] = '\xD9';
    }
    return bytes;
}

// A device whose GetObject answers with a data container of a chosen declared length.
void answerGetObjectWith(ScriptedDevice& device, quint32 declaredLength, const QByteArray& payload) {
    // Captured by copy because the lambda stays in the device after this function returns.
    // Returning false leaves a command to the device's normal answer, so opening and closing the
    // session still work; true means the answer is already queued.
    device.intercept = [=](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::getObject))
            return false;
        QByteArray data = dataContainer(MTPOperation::getObject, command.transactionID, payload);
        // The first four bytes of a container are its little-endian length, which counts the
        // 12-byte header: a declared 1012 announces 1000 bytes of payload. Overwriting them lets
        // the announced length differ from what is sent.
        qToLittleEndian<quint32>(declaredLength, data.data());
        // The response follows the payload directly, whatever length was declared, so a reader
        // that takes too many bytes runs into it.
        fake.queue(data + okResponse(command.transactionID));
        return true;
    };
}

TEST(ObjectListing, AnEmptyFolderNeedsOneTransaction) {
    ScriptedDevice device;
    auto session = device.open();
    device.clearCommands();
    EXPECT_TRUE(session->list(0x10001, 0xFFFFFFFF).isEmpty());
    EXPECT_THAT(device.operationsSent(), ElementsAre(0x1007));
    // The middle 0 is the object format filter, meaning no filter. The root is asked for as
    // 0xFFFFFFFF, since 0 as the parent would list the whole storage.
    EXPECT_EQ(device.commands()[0].parameters, (QList<quint32>{0x10001, 0, 0xFFFFFFFF}));
}

// The handles are in neither the expected order nor byte order. file2 before file10 is the telling
// pair: compared byte by byte, '1' sorts before '2' and file10 would come first. Zeta leads
// because it is a folder, although its name sorts last.
TEST(ObjectListing, FoldersComeFirstThenNamesInFileManagerOrder) {
    ScriptedDevice device;
    device.add(testFile(1, QStringLiteral("b"), 1));
    device.add(testFile(2, QStringLiteral("A"), 1));
    device.add(testFile(3, QStringLiteral("file10"), 1));
    device.add(testFile(4, QStringLiteral("file2"), 1));
    device.add(testFolder(5, QStringLiteral("Zeta")));
    device.add(testFile(6, QStringLiteral("x"), 1, 5)); // inside Zeta: not listed
    auto session = device.open();
    const QList<MTPObject> listed = session->list(0x10001, 0xFFFFFFFF);
    EXPECT_THAT(names(listed), ElementsAre("Zeta", "A", "b", "file2", "file10"));
    EXPECT_EQ(listed[0].parentID, 0u); // as the device reports a root object
    EXPECT_EQ(listed[1].modifiedAt, testFile(2, QStringLiteral("A"), 1).modifiedAt);
}

// ObjectInfo has 32 bits for the size, and 0xFFFFFFFF stands for one that does not fit. File 1 has
// a 64-bit property to ask for; file 2 has none, so its request is refused and the listing keeps
// 0xFFFFFFFF instead of failing.
TEST(ObjectListing, SaturatedFileSizesAreAskedForAndRefusalsKeepTheMarker) {
    ScriptedDevice device;
    device.add(testFile(1, QStringLiteral("big.nsp"), 0xFFFFFFFF));
    device.add(testFile(2, QStringLiteral("refused.nsp"), 0xFFFFFFFF));
    device.add(testFolder(3, QStringLiteral("Folder")));
    MTPObject oddFolder = testFolder(4, QStringLiteral("Odd"));
    // A folder carrying the same saturated value shows that the extra request depends on the
    // object being a file, not on the number alone.
    oddFolder.size = 0xFFFFFFFF;
    device.add(oddFolder);
    device.sizeProperties.insert(1, 6000000000ull);
    auto session = device.open();
    device.clearCommands();
    const QList<MTPObject> listed = session->list(0x10001, 0xFFFFFFFF);
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(listed[2].name, QStringLiteral("big.nsp"));
    EXPECT_EQ(listed[2].size, 6000000000ull);
    EXPECT_EQ(listed[3].size, 0xFFFFFFFFull);
    // One size request per saturated file, none for the folder.
    int sizeRequests = 0;
    for (const DeviceCommand& command : device.commands())
        if (command.operation == rawValue(MTPOperation::getObjectPropValue)) {
            ++sizeRequests;
            // Parameter 0 is the handle and parameter 1 the property code, here that of
            // ObjectSize.
            EXPECT_EQ(command.parameters.value(1), 0xDC04u);
        }
    EXPECT_EQ(sizeRequests, 2);
    EXPECT_TRUE(session->isOpen());
}

// ObjectSize is a 64-bit property, but four bytes are accepted too: 10 00 00 01 is read
// little-endian as 0x01000010. Three bytes fit neither width and are malformed.
TEST(ObjectListing, AShortSizePropertyIsReadAs32Bits) {
    ScriptedDevice device;
    auto session = device.open();
    for (const int length : {4, 3}) {
        device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
            // The explicit length 4 is needed because the literal contains zero bytes, which would
            // otherwise end it after the first byte.
            fake.sendData(command, QByteArray("\x10\x00\x00\x01", 4).left(length));
            return true;
        };
        if (length == 4)
            EXPECT_EQ(session->objectSize(9), 0x01000010u);
        else
            EXPECT_EQ(protocolError([&] { session->objectSize(9); }).errorCase(),
                      MTPProtocolError::Case::malformedData);
    }
}

// One unreadable object makes the listing throw with the device's response code, so a caller
// cannot mistake a partial list for the whole folder. The refusal is an ordinary response that
// ends its transaction, which is why the session stays open.
TEST(ObjectListing, AFailedObjectReadFailsTheWholeListing) {
    ScriptedDevice device;
    device.add(testFile(1, QStringLiteral("a"), 1));
    device.add(testFile(2, QStringLiteral("b"), 1));
    auto session = device.open();
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::getObjectInfo) || command.parameters.value(0) != 2)
            return false;
        fake.respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
        return true;
    };
    EXPECT_EQ(protocolError([&] { session->list(0x10001, 0xFFFFFFFF); }).code(), 0x2009);
    EXPECT_TRUE(session->isOpen());
}

TEST(ObjectListing, ACancelledListingStopsBeforeItsNextObject) {
    ScriptedDevice device;
    device.add(testFile(1, QStringLiteral("a"), 1));
    device.add(testFile(2, QStringLiteral("b"), 1));
    auto session = device.open();
    std::stop_source stop;
    device.intercept = [&](ScriptedDevice&, const DeviceCommand& command) {
        // The stop arrives while the first ObjectInfo is being requested. Returning false below
        // lets that exchange finish normally, so the stop takes effect between two transactions:
        // one 0x1008 is sent instead of two, and nothing is left unread that would force the
        // session to close.
        if (command.operation == rawValue(MTPOperation::getObjectInfo))
            stop.request_stop();
        return false;
    };
    device.clearCommands();
    EXPECT_THROW(session->list(0x10001, 0xFFFFFFFF, stop.get_token()), CancellationError);
    EXPECT_THAT(device.operationsSent(), ElementsAre(0x1007, 0x1008));
    EXPECT_TRUE(session->isOpen());
}

TEST(ObjectListingInlineReads, PreviewsOnlyImagesAndPrefersThumbnails) {
    ScriptedDevice device;
    device.operations.append(rawValue(MTPOperation::getThumb));
    device.add(testFile(1, QStringLiteral("clip.MP4"), 10), QByteArray(10, 'v'));
    device.add(testFile(2, QStringLiteral("photo.JPG"), 10), jpeg(10, true));
    // The thumbnail lacks its end marker, so the expected result also shows that thumbnails are
    // completed: 6 bytes arrive and 8 are returned.
    device.thumbnails.insert(2, jpeg(6, false));
    auto session = device.open();
    device.clearCommands();
    EXPECT_FALSE(session->previewData(testFile(1, QStringLiteral("clip.MP4"), 10)));
    // The video is declined from the object passed in, without asking the device anything.
    EXPECT_TRUE(device.commands().isEmpty());
    EXPECT_EQ(session->previewData(testFile(2, QStringLiteral("photo.JPG"), 10)),
              jpeg(6, false) + QByteArray("\xFF\xD9", 2));
    // One GetThumb and no GetObject: a thumbnail that could be read replaces the whole-object
    // read.
    EXPECT_THAT(device.operationsSent(), ElementsAre(0x100A));
}

TEST(ObjectListingInlineReads, AFailedThumbnailFallsBackWhileTheSessionIsOpen) {
    ScriptedDevice device;
    device.operations.append(rawValue(MTPOperation::getThumb));
    device.add(testFile(2, QStringLiteral("photo.png"), 10), QByteArray(10, 'p'));
    auto session = device.open();
    device.clearCommands();
    // No thumbnail: the device answers GetThumb with an error.
    EXPECT_EQ(session->previewData(testFile(2, QStringLiteral("photo.png"), 10)), QByteArray(10, 'p'));
    EXPECT_THAT(device.operationsSent(), ElementsAre(0x100A, 0x1009));

    // Now the device accepts the command and gives no answer, so the read times out. Unlike the
    // error response above, this closes the session, and the caller gets the transport error
    // instead of a preview from the whole object.
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand&) {
        fake.transport()->timeOutNextRead();
        return true;
    };
    EXPECT_EQ(protocolError([&] {
                  session->previewData(testFile(2, QStringLiteral("photo.png"), 10));
              }).errorCase(),
              MTPProtocolError::Case::transport);
    EXPECT_FALSE(session->isOpen());
}

// 2 MiB (2,097,152 bytes) lies between the two caps: above the 1,048,576 of a DBI device, below
// the general 12,582,912. The DBI case must therefore be declined before a command is sent, while
// the other reads the object with one GetObject.
TEST(ObjectListingInlineReads, WholeObjectPreviewsFollowTheProfileCap) {
    const qsizetype twoMiB = 2 * 1048576;
    for (const bool dbi : {true, false}) {
        ScriptedDevice device;
        if (dbi)
            device.vendorExtension = QStringLiteral("DBI");
        device.add(testFile(2, QStringLiteral("big.jpg"), twoMiB), jpeg(twoMiB, true));
        device.add(testFile(3, QStringLiteral("empty.jpg"), 0));
        auto session = device.open();
        // Confirms that the vendor extension selected the profile; without this the expectations
        // below could test the wrong cap.
        ASSERT_EQ(session->profile() == MTPDeviceProfile::dbi, dbi);
        device.clearCommands();
        const std::optional<QByteArray> preview =
            session->previewData(testFile(2, QStringLiteral("big.jpg"), twoMiB));
        EXPECT_EQ(preview.has_value(), !dbi);
        EXPECT_FALSE(session->previewData(testFile(3, QStringLiteral("empty.jpg"), 0)));
        // The empty image adds nothing to either count, because a listed size of 0 is declined
        // without a request.
        EXPECT_EQ(device.commands().size(), dbi ? 0 : 1);
    }
}

// Calls the completion directly, without a device. The end marker is added under three conditions:
// the object is a JPEG, its data begins with FF D8, and it does not already end with FF D9. An
// unfinished JPEG of 8 bytes becomes 10.
TEST(ObjectListingInlineReads, JPEGPreviewsAreCompletedOnly) {
    const MTPObject photo = testFile(1, QStringLiteral("a.jpeg"), 1);
    const MTPObject png = testFile(1, QStringLiteral("a.png"), 1);
    EXPECT_EQ(listing::normalizedPreviewData(jpeg(8, true), photo), jpeg(8, true));
    EXPECT_EQ(listing::normalizedPreviewData(jpeg(8, false), photo), jpeg(8, false) + "\xFF\xD9");
    EXPECT_EQ(listing::normalizedPreviewData(jpeg(8, false), png), jpeg(8, false));
    // A single FF is too short to hold the start marker, and "abc" does not begin with it, so both
    // come back unchanged even though the object is named as a JPEG.
    EXPECT_EQ(listing::normalizedPreviewData(QByteArray("\xFF"), photo), QByteArray("\xFF"));
    EXPECT_EQ(listing::normalizedPreviewData(QByteArray("abc"), photo), QByteArray("abc"));
}

TEST(ObjectListingInlineReads, ADBIDeviceTrustsTheListedSizeAndSaysSo) {
    ScriptedDevice device;
    device.vendorExtension = QStringLiteral("DBI");
    LogRecorder log;
    auto session = device.open({.transferChunkSize = 0, .uptime = {}, .logObserver = log.observer()});
    // 1,000 bytes announced; the listed 990 are read and the next transaction still works.
    answerGetObjectWith(device, 1012, QByteArray(990, 'a'));
    // The listed size matches the 990 bytes really sent, while the container announces 1012 - 12 =
    // 1000. Reading the announced number would take ten bytes of the response as payload.
    const MTPObject object = testFile(4, QStringLiteral("list.json"), 990);
    EXPECT_EQ(session->requestInlineObjectData(object), QByteArray(990, 'a'));
    // The expected line includes the transaction number, so a change in how many transactions
    // opening a session takes changes this text too.
    EXPECT_THAT(
        log.linesStartingWith(QStringLiteral("WARN mtp.inline.size-mismatch")),
        ElementsAre(QStringLiteral("WARN mtp.inline.size-mismatch object-bytes=990 container-bytes=1000 "
                                   "using-bytes=990 transaction=3 file=list.json")));
    EXPECT_TRUE(session->isOpen());
}

TEST(ObjectListingInlineReads, PayloadsAreReadUpTo12MiB) {
    const qsizetype limit = 12582912;
    for (const qsizetype extra : {0, 1}) {
        ScriptedDevice device;
        // The object is listed with size 0 but holds 12 MiB or one byte more, so the limit has to
        // be applied to what the device sends and not to the listed size.
        device.add(testFile(2, QStringLiteral("shot.jpg"), 0), jpeg(limit + extra, true));
        auto session = device.open();
        const MTPObject object = testFile(2, QStringLiteral("shot.jpg"), 0);
        // 12,582,912 bytes is still accepted. One byte more throws, and this refusal also costs
        // the session.
        if (extra == 0) {
            EXPECT_EQ(session->requestInlineObjectData(object).size(), limit);
            EXPECT_TRUE(session->isOpen());
        } else {
            // Too large: the preview says so, any other read stays neutral.
            const MTPProtocolError error = protocolError([&] { session->requestInlineObjectData(object); });
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::unsupported);
            EXPECT_EQ(error.text(), QStringLiteral("The item is too large to read."));
            EXPECT_FALSE(session->isOpen());
        }
    }
    ScriptedDevice device;
    // Listed as 1 byte because a preview of an object listed as empty is declined before it is
    // requested. The small size passes that first check, and the payload then turns out to be too
    // large, with the wording meant for previews.
    device.add(testFile(2, QStringLiteral("shot.jpg"), 1), jpeg(limit + 1, true));
    auto session = device.open();
    EXPECT_EQ(protocolError([&] { session->previewData(testFile(2, QStringLiteral("shot.jpg"), 1)); }).text(),
              QStringLiteral("The image is too large to preview."));
}

// A container length of 0xFFFFFFFF means that the length is unknown, and the same value as the
// listed size means that it did not fit. With neither number usable, nothing says where the
// payload ends and the response begins.
TEST(ObjectListingInlineReads, AnUnknownLengthForAnUnknownSizeIsRefused) {
    ScriptedDevice device;
    auto session = device.open();
    answerGetObjectWith(device, 0xFFFFFFFF, QByteArray(16, 'a'));
    const MTPProtocolError error = protocolError(
        [&] { session->requestInlineObjectData(testFile(4, QStringLiteral("x.bin"), 0xFFFFFFFF)); });
    EXPECT_EQ(error.text(),
              QStringLiteral("The device did not report the exact size of a file larger than 4 GB."));
    // Its data phase is still on the wire: the session cannot stay in step.
    EXPECT_FALSE(session->isOpen());
    // The transaction lock must be released on the throwing path too, or later work on the channel
    // would find it still held.
    EXPECT_FALSE(session->channel().transactionLocked());
}

// Both answers are a response with no data phase before it. 0x2009 is an error and is reported as
// such; 0x2001 means success, but a success without the object's data breaks the protocol and
// counts as malformed.
TEST(ObjectListingInlineReads, AnswersWithoutDataFail) {
    const struct {
        quint16 code;
        MTPProtocolError::Case errorCase;
    } cases[] = {{0x2009, MTPProtocolError::Case::response}, {0x2001, MTPProtocolError::Case::malformedData}};
    for (const auto& item : cases) {
        ScriptedDevice device;
        auto session = device.open();
        device.intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
            fake.respond(item.code, command.transactionID);
            return true;
        };
        const MTPProtocolError error =
            protocolError([&] { session->requestInlineObjectData(testFile(4, QStringLiteral("x"), 3)); });
        EXPECT_EQ(error.errorCase(), item.errorCase);
        EXPECT_TRUE(session->isOpen()); // the exchange ended in step
    }
}

TEST(ObjectListingInlineReads, InlineDataHonoursItsLimits) {
    ScriptedDevice device;
    device.add(testFile(1, QStringLiteral("stats.json"), 0), QByteArray(70000, 's'));
    device.add(testFile(2, QStringLiteral("small.json"), 0), QByteArray(100, 's'));
    device.add(testFile(3, QStringLiteral("empty.json"), 0));
    auto session = device.open();
    device.clearCommands();
    // The folder and the file listed at 70,000 bytes, above the limit of 65,536, are ruled out
    // from the object alone, hence no commands.
    EXPECT_FALSE(session->inlineData(testFolder(9, QStringLiteral("f")), 65536));
    EXPECT_FALSE(session->inlineData(testFile(1, QStringLiteral("stats.json"), 70000), 65536));
    EXPECT_TRUE(device.commands().isEmpty());
    // Listed with size 0: read, then refused for what arrived.
    EXPECT_FALSE(session->inlineData(testFile(1, QStringLiteral("stats.json"), 0), 65536));
    EXPECT_EQ(session->inlineData(testFile(2, QStringLiteral("small.json"), 0), 65536), QByteArray(100, 's'));
    // An object that turns out to be empty gives nothing rather than an empty array, so callers
    // have one case to handle for "no content".
    EXPECT_FALSE(session->inlineData(testFile(3, QStringLiteral("empty.json"), 0), 65536));
    // 70,000 bytes exceed the caller's limit but not the 12 MiB one, so that payload was read to
    // its end before being dropped and the session could continue.
    EXPECT_TRUE(session->isOpen());
}

// A root with a folder, files of every kind of size and name, and an object of another storage
// (listed by the root's property lists, never by the session); a device answering property lists
// or not.
std::unique_ptr<ScriptedDevice> mixedDevice(bool answersPropertyLists) {
    auto device = std::make_unique<ScriptedDevice>();
    if (answersPropertyLists)
        device->operations.append(rawValue(MTPOperation::getObjectPropList));
    device->add(testFolder(1, QStringLiteral("Games")));
    // This object and the ones below vary the fields that may be missing or special: a creation
    // date, a saturated size, no name, no modification date. A field that the two ways of listing
    // treat differently then shows up as unequal lists.
    MTPObject dated = testFile(2, QStringLiteral("b.txt"), 10);
    dated.createdAt = QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    device->add(dated);
    device->add(testFile(3, QStringLiteral("big.nsp"), 0xFFFFFFFF));
    device->sizeProperties.insert(3, 6000000000ull);
    device->add(testFile(4, QString(), 7));
    MTPObject undated = testFile(5, QStringLiteral("A.bin"), 1);
    undated.modifiedAt.reset();
    device->add(undated);
    device->add(testFile(6, QStringLiteral("inside"), 3, 1));
    device->add(testFolder(7, QStringLiteral("Deeper"), 1));
    // A property list request carries no storage, so the root's answers include this object as
    // well. It is not among the handles of storage 0x10001, and its entries have to be dropped
    // without making the answer unusable.
    device->add(testFile(8, QStringLiteral("other storage"), 1, 0xFFFFFFFF, 0x10002));
    return device;
}

TEST(ObjectListingPropertyLists, ListAFolderAsObjectInfoDoesWithOneRequestPerProperty) {
    for (const quint32 folder : {0xFFFFFFFFu, 1u}) {
        auto perObject = mixedDevice(false);
        auto byProperties = mixedDevice(true);
        const QList<MTPObject> expected = perObject->open()->list(0x10001, folder);
        auto session = byProperties->open();
        byProperties->clearCommands();
        EXPECT_EQ(session->list(0x10001, folder), expected) << folder;
        ASSERT_GE(expected.size(), 2);

        // The two operations name the root differently: GetObjectHandles takes 0xFFFFFFFF,
        // GetObjectPropList takes 0. Other folders use their handle in both.
        const quint32 asked = folder == 0xFFFFFFFF ? 0 : folder;
        QList<DeviceCommand> wanted{{0x1007, 0, {0x10001, 0, folder}}};
        // The parameters are handle, format (0 for no filter), property, group (0 for none) and
        // depth (1 for direct children). With the handles request this makes eight commands
        // however many objects the folder has, and the exact comparison rules out a further
        // ObjectInfo or size request.
        for (const quint32 property : {0xDC01, 0xDC02, 0xDC04, 0xDC07, 0xDC08, 0xDC09, 0xDC0B})
            wanted.append({0x9805, 0, {asked, 0, property, 0, 1}});
        QList<DeviceCommand> sent = byProperties->commands();
        // Transaction numbers keep counting from the opening of the session, so they are zeroed to
        // compare operations and parameters alone.
        for (DeviceCommand& command : sent)
            command.transactionID = 0;
        EXPECT_EQ(sent, wanted);
    }
}

TEST(ObjectListingPropertyLists, TheSixtyFourBitSizeCorrectsAListedSizeCutToThirtyTwoBits) {
    for (const bool answersPropertyLists : {false, true}) {
        ScriptedDevice device;
        if (answersPropertyLists)
            device.operations.append(rawValue(MTPOperation::getObjectPropList));
        device.add(testFile(1, QStringLiteral("huge.xci"), 1000)); // 4 GiB + 1000 bytes, cut
        // 4,294,967,296 + 1000 has the low 32 bits 1000. ObjectInfo then shows a plausible size
        // instead of the 0xFFFFFFFF that triggers a size request.
        device.sizeProperties.insert(1, (1ull << 32) + 1000);
        auto session = device.open();
        // Per object only a saturated size is checked: a cut one costs a request per file to find.
        EXPECT_EQ(session->list(0x10001, 0xFFFFFFFF).value(0).size,
                  answersPropertyLists ? (1ull << 32) + 1000 : 1000u);
    }
}

// In each case one property request goes wrong and the rest are answered normally. The listing
// must still equal the per-object one, with nothing carried over from the property lists already
// received.
TEST(ObjectListingPropertyLists, RefusalsAndUnusableListsFallBackToObjectInfo) {
    const QList<MTPObject> rootObjects = [] {
        auto device = mixedDevice(false);
        return device->open()->list(0x10001, 0xFFFFFFFF);
    }();
    // The root's objects as the device lists them, in the order given.
    const auto listOf = [](quint16 property, const std::function<void(QList<MTPObject>&)>& change = {}) {
        QList<MTPObject> objects{testFolder(1, QStringLiteral("Games")),
                                 testFile(2, QStringLiteral("b.txt"), 10),
                                 testFile(3, QStringLiteral("big.nsp"), 6000000000ull),
                                 testFile(4, QString(), 7), testFile(5, QStringLiteral("A.bin"), 1)};
        if (change)
            change(objects);
        return objectPropertyListDataset(objects, property);
    };
    // A property list is a 32-bit count followed by entries of a 32-bit handle, a 16-bit property
    // code, a 16-bit datatype and the value. This one has a single entry, for object 2, with a
    // value of one byte.
    QByteArray badDatatype;
    appendUInt32(badDatatype, 1);
    appendUInt32(badDatatype, 2);
    appendUInt16(badDatatype, 0xDC02);
    appendUInt16(badDatatype, 0x0002); // INT8
    badDatatype.append('\x01');
    QByteArray storageAsUInt16 = listOf(0xDC02);
    // Offset 8 skips the count (4 bytes) and the first handle (4 bytes). The entry now claims to
    // be a storage ID but still carries the 16-bit value of an object format, where a storage ID
    // has 32 bits.
    qToLittleEndian<quint16>(0xDC01, storageAsUInt16.data() + 8); // the first entry's code

    struct Case {
        const char* what;
        quint16 property;    // the request answered below
        quint16 refusal = 0; // a response code, or the payload below
        QByteArray payload = {};
    };
    // The refusals come first, then payloads that fail at decoding, then payloads that decode but
    // contradict the request. "another storage" differs from object 8 of mixedDevice: here the
    // entry belongs to a listed handle, so it cannot be skipped and makes the answer unusable. The
    // properties are spread from the first request (0xDC01) to the last (0xDC0B), so the failure
    // also comes after good answers.
    const Case cases[] = {
        {"Invalid_ObjectHandle", 0xDC01, 0x2009},
        {"Invalid_ObjectPropCode", 0xDC08, 0xA80A},
        {"Specification_By_Group_Unsupported", 0xDC01, 0xA807},
        {"Specification_By_Depth_Unsupported", 0xDC0B, 0xA808},
        {"Operation_Not_Supported", 0xDC01, 0x2005},
        {"a datatype the decoder refuses", 0xDC02, 0, badDatatype},
        {"a count the bytes cannot hold", 0xDC07, 0, QByteArray("\x09\x00\x00\x00", 4)},
        {"entries of another property", 0xDC07, 0, listOf(0xDC09)},
        {"a value of another type", 0xDC01, 0, storageAsUInt16},
        {"an object without its entry", 0xDC04, 0, listOf(0xDC04, [](auto& o) { o.removeLast(); })},
        {"an object twice", 0xDC07, 0, listOf(0xDC07, [](auto& o) { o.append(o.first()); })},
        {"another storage", 0xDC01, 0, listOf(0xDC01, [](auto& o) { o[1].storageID = 0x10002; })},
        {"another parent", 0xDC0B, 0, listOf(0xDC0B, [](auto& o) { o[2].parentID = 1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = mixedDevice(true);
        LogRecorder log;
        MTPDeviceSession::Options options;
        options.logObserver = log.observer();
        auto session = device->open(options);
        device->intercept = [&](ScriptedDevice& fake, const DeviceCommand& command) {
            // Parameter 2 is the property code. Requests for other properties go to the device's
            // normal answer.
            if (command.operation != 0x9805 || command.parameters.value(2) != c.property)
                return false;
            if (c.refusal != 0)
                fake.respond(c.refusal, command.transactionID);
            else
                fake.sendData(command, c.payload);
            return true;
        };
        device->clearCommands();
        EXPECT_EQ(session->list(0x10001, 0xFFFFFFFF), rootObjects);
        EXPECT_TRUE(session->isOpen());
        const QList<quint16> sent = device->operationsSent();
        // All five root objects are read again one by one, not just those the bad answer
        // concerned.
        EXPECT_EQ(sent.count(0x1008), rootObjects.size());
        // No request after the one that failed.
        EXPECT_EQ(sent.lastIndexOf(0x9805), sent.indexOf(0x1008) - 1);
        EXPECT_EQ(log.linesStartingWith(QStringLiteral("INFO mtp.list.property-lists-unused")).size(), 1);
    }
}

TEST(MTPSessionPropertyLists, AnAnswerWithOnlyTheFolderItselfEndsPropertyListsForTheSession) {
    const auto build = [](bool answersPropertyLists) {
        auto device = std::make_unique<ScriptedDevice>();
        if (answersPropertyLists)
            device->operations.append(rawValue(MTPOperation::getObjectPropList));
        device->add(testFolder(1, QStringLiteral("Saves")));
        device->add(testFolder(2, QStringLiteral("Album")));
        device->add(testFile(3, QStringLiteral("b.sav"), 10, 1));
        device->add(testFile(4, QStringLiteral("a.sav"), 20, 1));
        device->add(testFile(5, QStringLiteral("shot.jpg"), 30, 2));
        device->add(testFolder(6, QStringLiteral("Older"), 2));
        return device;
    };
    auto perObject = build(false);
    const auto reference = perObject->open();
    const QList<MTPObject> saves = reference->list(0x10001, 1);
    const QList<MTPObject> album = reference->list(0x10001, 2);
    ASSERT_EQ(saves.size(), 2);
    ASSERT_EQ(album.size(), 2);

    auto device = build(true);
    LogRecorder log;
    MTPDeviceSession::Options options;
    options.logObserver = log.observer();
    auto session = device->open(options);
    // Every depth-1 request is answered with the entry of the folder asked for, never its objects.
    device->intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != 0x9805)
            return false;
        // Builds an entry for the very handle that was asked about, in the property that was asked
        // for, so the answer is well formed but tells nothing about the folder's contents.
        const MTPObject itself = testFolder(command.parameters.value(0), QStringLiteral("itself"));
        fake.sendData(command, objectPropertyListDataset({itself}, quint16(command.parameters.value(2))));
        return true;
    };
    device->clearCommands();
    EXPECT_EQ(session->list(0x10001, 1), saves);
    // A single 0x9805 is enough to recognise the behaviour; the two objects of the folder are then
    // read singly.
    EXPECT_EQ(device->operationsSent(), (QList<quint16>{0x1007, 0x9805, 0x1008, 0x1008}))
        << "the first answer shows it";
    device->clearCommands();
    EXPECT_EQ(session->list(0x10001, 2), album);
    EXPECT_EQ(device->operationsSent(), (QList<quint16>{0x1007, 0x1008, 0x1008})) << "not asked again";
    // The prefix is shorter than in the test above and so matches any line of this family. One
    // line for two listings means that the second folder, listed without asking, logs nothing.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("INFO mtp.list.property-lists")).size(), 1);
    EXPECT_TRUE(session->isOpen());
}

TEST_F(SessionOnSimulator, ListsFoldersFirstInFileManagerOrder) {
    QDir(console.path()).mkpath(QStringLiteral("Games/Zeta"));
    for (const char* name : {"b", "A", "file10", "file2"})
        writeFile(onConsole(QStringLiteral("Games/") + QString::fromLatin1(name)), "x");
    auto session = open();
    // The simulator hands out the handles, so the folder is looked up by name to learn the one to
    // list.
    const MTPObject games = find(*session, QStringLiteral("Games"));
    EXPECT_TRUE(games.isFolder());
    EXPECT_THAT(names(session->list(sdCard, games.id)), ElementsAre("Zeta", "A", "b", "file2", "file10"));
}

TEST_F(SessionOnSimulator, PropertyListsListWhatObjectInfoLists) {
    QDir(console.path()).mkpath(QStringLiteral("Games/Zeta"));
    writeFile(onConsole(QStringLiteral("Games/update.nsp")), pattern(3000));
    writeFile(onConsole(QStringLiteral("Games/empty")), QByteArray());
    // The escapes are the UTF-8 bytes of "été.txt", a name outside ASCII that both ways of listing
    // must decode alike.
    writeFile(onConsole(QString::fromUtf8("Games/\xC3\xA9t\xC3\xA9.txt")), "e");
    writeFile(onConsole(QStringLiteral("Games/huge.xci")), QByteArray());
    // 5 GiB is 5,368,709,120 bytes, more than 32 bits can hold, so the per-object listing has to
    // fetch the 64-bit size for this file.
    ASSERT_TRUE(QFile::resize(onConsole(QStringLiteral("Games/huge.xci")), 5ll << 30)); // sparse
    writeFile(onConsole(QStringLiteral("root.bin")), "r");
    fs::applyLocalTimestamps(onConsole(QStringLiteral("Games/update.nsp")),
                             QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));

    auto perObject = open();
    const quint32 games = find(*perObject, QStringLiteral("Games")).id;
    const QList<MTPObject> root = perObject->list(sdCard, mtp::rootParent);
    const QList<MTPObject> folder = perObject->list(sdCard, games);
    perObject->close();
    ASSERT_EQ(folder.size(), 5);
    const auto huge = std::find_if(folder.cbegin(), folder.cend(),
                                   [](const MTPObject& object) { return object.name == "huge.xci"; });
    ASSERT_NE(huge, folder.cend());
    EXPECT_EQ(huge->size, 5ull << 30);

    // Called after the first session has closed and before the second opens, so the two sessions
    // list the same files in different ways.
    answerPropertyLists();
    auto byProperties = open();
    EXPECT_EQ(byProperties->list(sdCard, mtp::rootParent), root);
    EXPECT_EQ(byProperties->list(sdCard, games), folder);
    // Without this check the test could pass for the wrong reason: after a fallback, both lists
    // would come from ObjectInfo and be equal anyway.
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("INFO mtp.list.property-lists-unused")).isEmpty());
    EXPECT_TRUE(byProperties->isOpen());
}

TEST_F(SessionOnSimulator, ReadsSmallFilesAndPreviewsInMemory) {
    QByteArray jpeg = pattern(5000);
    jpeg[0] = '\xFF';
    jpeg[1] = '\xD8';
    writeFile(onConsole(QStringLiteral("shot.jpg")), jpeg);
    writeFile(onConsole(QStringLiteral("stats.json")), "{\"played\":3}");
    auto session = open();
    // The file starts as a JPEG but has no end marker, so the 5,000 bytes on disk come back as
    // 5,002.
    EXPECT_EQ(session->previewData(find(*session, QStringLiteral("shot.jpg"))), jpeg + "\xFF\xD9");
    EXPECT_EQ(session->inlineData(find(*session, QStringLiteral("stats.json")), 65536),
              QByteArray("{\"played\":3}"));
}

} // namespace
} // namespace kestrune::testing
