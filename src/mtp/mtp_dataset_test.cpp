/*
 * Checks the MTP datasets against bytes put together field by field: device info, storage info,
 * object info, upload info and object property lists. The helpers build valid datasets, and the
 * tests then cut or alter them at chosen offsets to see which read fails. Decoding is all or
 * nothing, so damaged input must raise a malformedData error and return no partial result. Upload
 * info goes the other way: it is encoded, compared with expected bytes and read back through the
 * object decoder.
 */
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_object_property_list.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_storage.h"
#include "mtp/mtp_upload_info.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Returns the bare reason, without the sentence that errorDescription() puts around it. If nothing
// is thrown, the marker “<no error>” comes back and fails the caller's comparison. EXPECT is used
// because ASSERT cannot be used in a function that returns a value.
QString malformedText(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
        return error.text();
    }
    return QStringLiteral("<no error>");
}

QByteArray ptp(const QString& text) {
    QByteArray bytes;
    appendPTPString(bytes, text);
    return bytes;
}

// An array is a UInt32 count followed by its elements, so an empty one still takes four bytes.
QByteArray u16array(const QList<quint16>& values) {
    QByteArray bytes;
    appendUInt32(bytes, quint32(values.size()));
    for (quint16 v : values)
        appendUInt16(bytes, v);
    return bytes;
}

// Builds a complete dataset in wire order. The fields have no tags, so a decoder finds one solely
// by reading past those before it; even the arrays it does not keep have to be written here.
QByteArray deviceInfoBytes(const QList<quint16>& operations, const QString& serial) {
    QByteArray bytes;
    appendUInt16(bytes, 100);
    appendUInt32(bytes, 6);
    appendUInt16(bytes, 100);
    bytes += ptp(QStringLiteral("microsoft.com: 1.0"));
    appendUInt16(bytes, 0);
    bytes += u16array(operations);
    bytes += u16array({0x4002});
    bytes += u16array({});
    bytes += u16array({});
    bytes += u16array({0x3000, 0x3001});
    bytes += ptp(QStringLiteral("Maker")) + ptp(QStringLiteral("Model")) + ptp(QStringLiteral("1.0")) +
             ptp(serial);
    return bytes;
}

// The fixed part takes 52 bytes, followed by four strings. The tests below cut at 51 and 52 to
// land on either side of that border.
QByteArray objectInfoBytes(const QString& name, const QString& captureDate, const QString& modificationDate) {
    QByteArray bytes;
    appendUInt32(bytes, 0x00010001); // StorageID
    appendUInt16(bytes, 0x3000);
    appendUInt16(bytes, 1);          // ProtectionStatus
    appendUInt32(bytes, 0xFFFFFFFF); // ObjectCompressedSize
    appendUInt16(bytes, 0x3801);     // ThumbFormat
    // Six fields the decoder skips. A decoder that is off by one field would report 0xAAAAAAAA as
    // the parent instead of 7.
    for (int i = 0; i < 6; ++i)
        appendUInt32(bytes, 0xAAAAAAAA);
    appendUInt32(bytes, 7); // ParentObject
    appendUInt16(bytes, 0);
    appendUInt32(bytes, 0);
    appendUInt32(bytes, 0);
    return bytes + ptp(name) + ptp(captureDate) + ptp(modificationDate) + ptp(QStringLiteral("kw"));
}

} // namespace

TEST(MTPDeviceInfo, DecodesFieldsInWireOrder) {
    const QByteArray bytes = deviceInfoBytes({0x1001, 0x1002, 0x1001}, QStringLiteral("SN-1"));
    const MTPDeviceInfo info = MTPDeviceInfo::decode(bytes);
    EXPECT_EQ(info.standardVersion, 100);
    EXPECT_EQ(info.vendorExtensionDescription, QStringLiteral("microsoft.com: 1.0"));
    // The operation sent twice appears once, because the result is a set.
    EXPECT_EQ(info.supportedOperations, (QSet<quint16>{0x1001, 0x1002}));
    EXPECT_EQ(info.manufacturer, QStringLiteral("Maker"));
    EXPECT_EQ(info.model, QStringLiteral("Model"));
    EXPECT_EQ(info.deviceVersion, QStringLiteral("1.0"));
    EXPECT_EQ(info.serialNumber, QStringLiteral("SN-1"));

    // Bytes after the serial number are ignored, unlike in a container, where the length must
    // match.
    EXPECT_EQ(MTPDeviceInfo::decode(bytes + "extra"), info);
    // “SN-1” takes 11 bytes: a count of 5 and five 16-bit units, the terminator included. Without
    // the last three the count promises more than is left. The second cut keeps two bytes, enough
    // for the version but not for the UInt32 after it.
    EXPECT_EQ(malformedText([&] { MTPDeviceInfo::decode(bytes.chopped(3)); }),
              QStringLiteral("truncated PTP string"));
    EXPECT_EQ(malformedText([&] { MTPDeviceInfo::decode(bytes.chopped(bytes.size() - 2)); }),
              QStringLiteral("missing UInt32"));

    // A dropped array is still checked.
    QByteArray badEvents = deviceInfoBytes({0x1001}, QString());
    // Offset of the event array's count: 8 bytes of fixed fields, the 39-byte string, 2 for the
    // next field, then 4 + 2 for the array with one operation, 55 in total. It holds just for a
    // single operation.
    const qsizetype eventsAt = 2 + 4 + 2 + ptp(QStringLiteral("microsoft.com: 1.0")).size() + 2 + 4 + 2;
    // Changes the low byte of the count from 1 to 127. That asks for 254 bytes where far fewer
    // remain, so the array is refused although its contents are not kept.
    badEvents[eventsAt] = char(0x7F);
    EXPECT_EQ(malformedText([&] { MTPDeviceInfo::decode(badEvents); }),
              QStringLiteral("invalid UInt16 array"));
}

TEST(MTPStorage, DecodesAndNamesItself) {
    QByteArray bytes;
    appendUInt16(bytes, 3);
    appendUInt16(bytes, 2);
    appendUInt16(bytes, 0);
    appendUInt64(bytes, 0x1122334455667788ull);
    appendUInt64(bytes, 42);
    appendUInt32(bytes, 9);
    bytes += ptp(QStringLiteral("1: SD Card")) + ptp(QStringLiteral("LABEL"));
    // The storage ID is passed in because the dataset does not contain it. The UInt32 9 before the
    // strings is read but has no place in the result.
    const MTPStorage storage = MTPStorage::decode(0x00010001, bytes);
    EXPECT_EQ(storage, (MTPStorage{0x00010001, 3, 2, 0, 0x1122334455667788ull, 42,
                                   QStringLiteral("1: SD Card"), QStringLiteral("LABEL")}));
    // The numbers take 26 bytes, so 25 cut the last UInt32 one byte short. Dropping one byte from
    // the end damages the label instead.
    EXPECT_EQ(malformedText([&] { MTPStorage::decode(1, bytes.first(25)); }),
              QStringLiteral("missing UInt32"));
    EXPECT_EQ(malformedText([&] { MTPStorage::decode(1, bytes.chopped(1)); }),
              QStringLiteral("truncated PTP string"));

    // The description wins, then the label, then the ID as eight hex digits. Both texts are
    // trimmed first, so one made of blanks counts as missing.
    const std::tuple<QString, QString, QString> names[] = {
        {QString(), QStringLiteral("SD"), QStringLiteral("SD")},
        {QStringLiteral("  "), QString(), QStringLiteral("Storage 0001000A")},
        {QStringLiteral(" \n"), QStringLiteral("\tLabel "), QStringLiteral("Label")},
        {QStringLiteral(" Saves\n"), QStringLiteral("Label"), QStringLiteral("Saves")},
    };
    for (const auto& [description, label, shown] : names) {
        MTPStorage s;
        s.id = 0x0001000A;
        s.description = description;
        s.volumeLabel = label;
        EXPECT_EQ(s.displayName(), shown);
    }
}

TEST(MTPObject, DecodesObjectInfo) {
    const QByteArray bytes =
        objectInfoBytes(QStringLiteral("game.nsp"), QString(), QStringLiteral("20240315T142530Z"));
    const MTPObject object = MTPObject::decode(0x2A, bytes);
    EXPECT_EQ(object.id, 0x2Au);
    EXPECT_EQ(object.storageID, 0x00010001u);
    EXPECT_EQ(object.format, 0x3000);
    EXPECT_EQ(object.protectionStatus, 1);
    EXPECT_EQ(object.size, 0xFFFFFFFFull);
    EXPECT_EQ(object.parentID, 7u);
    EXPECT_EQ(object.name, QStringLiteral("game.nsp"));
    EXPECT_FALSE(object.isFolder());
    EXPECT_EQ(object.createdAt, std::nullopt);
    EXPECT_EQ(object.modifiedAt, QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30), Qt::UTC));

    // An unreadable date such as “0” does not fail the decoding. An empty name becomes “Item ” and
    // the handle in eight hex digits, but a name of two spaces is kept, unlike a blank storage
    // description.
    EXPECT_EQ(MTPObject::decode(0x2A, objectInfoBytes(QString(), QStringLiteral("0"), QString())).name,
              QStringLiteral("Item 0000002A"));
    EXPECT_EQ(MTPObject::decode(0xFFFFFFFF, objectInfoBytes(QString(), QString(), QString())).name,
              QStringLiteral("Item FFFFFFFF"));
    EXPECT_EQ(MTPObject::decode(1, objectInfoBytes(QStringLiteral("  "), QString(), QString())).name,
              QStringLiteral("  "));
    // The start of 1970 is taken as no date at all, not as a real modification time.
    EXPECT_EQ(MTPObject::decode(1, objectInfoBytes(QStringLiteral("x"), QStringLiteral("00000000T000000"),
                                                   QStringLiteral("19700101T000000Z")))
                  .modifiedAt,
              std::nullopt);

    // Every field is read, Keywords included; nothing partial comes back.
    EXPECT_EQ(malformedText([&] { MTPObject::decode(1, bytes.chopped(1)); }),
              QStringLiteral("truncated PTP string"));
    // 51 bytes cut the last fixed UInt32 short. With 52 the fixed part is complete, and the next
    // read, the length byte of the name, fails.
    EXPECT_EQ(malformedText([&] { MTPObject::decode(1, bytes.first(51)); }),
              QStringLiteral("missing UInt32"));
    EXPECT_EQ(malformedText([&] { MTPObject::decode(1, bytes.first(52)); }), QStringLiteral("missing UInt8"));
}

TEST(MTPUploadInfo, EncodesAFolder) {
    const MTPUploadInfo folder{1, 7, QStringLiteral("Saves"), 0, true, std::nullopt, std::nullopt};
    const QByteArray bytes = folder.encode();
    // 52 fixed bytes, 13 for “Saves” (a count byte and six 16-bit units with the terminator) and
    // one zero byte for each of the three empty strings.
    ASSERT_EQ(bytes.size(), 68);
    QByteArray fixed;
    appendUInt32(fixed, 1);
    appendUInt16(fixed, 0x3001);
    appendUInt16(fixed, 0);
    appendUInt32(fixed, 0);
    fixed += QByteArray(2 + 6 * 4, 0);
    appendUInt32(fixed, 7);
    // Association type 1 goes with format 0x3001 and marks the folder; a file gets 0 and 0x3000.
    appendUInt16(fixed, 1);
    fixed += QByteArray(8, 0);
    EXPECT_EQ(bytes, fixed + QByteArray::fromHex("06 5300 6100 7600 6500 7300 0000 00 00 00"));

    // The simulator reads what the session writes: the same layout both ways.
    const MTPObject read = MTPObject::decode(9, bytes);
    EXPECT_TRUE(read.isFolder());
    EXPECT_EQ(read.associationType, 1);
    EXPECT_EQ(read.parentID, 7u);
    EXPECT_EQ(read.name, QStringLiteral("Saves"));
}

TEST(MTPUploadInfo, EncodesAFileWithSaturatedSizeAndDates) {
    const QDateTime created(QDate(2024, 3, 15), QTime(13, 25, 30), Qt::UTC);
    const QDateTime modified = created.addSecs(60);
    const MTPUploadInfo file{0x00010001, 0xFFFFFFFF, QStringLiteral("big.nsp"), 5'000'000'000ull, false,
                             created,    modified};
    // Dates are written in the given zone with its offset. In mid-March Berlin is one hour ahead
    // of UTC, so 13:25:30 becomes 142530+0100, and decoding gives back the same instant.
    const QByteArray bytes = file.encode(QTimeZone("Europe/Berlin"));
    MTPByteReader reader(bytes);
    EXPECT_EQ(reader.readUInt32(), 0x00010001u);
    EXPECT_EQ(reader.readUInt16(), 0x3000);
    EXPECT_EQ(reader.readUInt16(), 0);
    EXPECT_EQ(reader.readUInt32(), 0xFFFFFFFFu);
    const MTPObject read = MTPObject::decode(3, bytes);
    EXPECT_EQ(read.associationType, 0);
    EXPECT_EQ(read.createdAt, created);
    EXPECT_EQ(read.modifiedAt, modified);
    EXPECT_TRUE(bytes.contains(ptp(QStringLiteral("20240315T142530+0100"))));

    // 0xFFFFFFFE is the largest size written exactly; the 5,000,000,000 bytes above became
    // 0xFFFFFFFF.
    MTPUploadInfo exact = file;
    exact.size = 0xFFFFFFFE;
    EXPECT_EQ(MTPObject::decode(3, exact.encode()).size, 0xFFFFFFFEull);

    // The count byte includes the terminator, so 255 characters would need 256. An embedded null
    // is refused as well, since it would end the name early for the reader.
    MTPUploadInfo tooLong = file;
    tooLong.name = QString(255, u'a');
    EXPECT_THROW(tooLong.encode(), MTPProtocolError);
    tooLong.name = QStringLiteral("a") + QChar(0);
    EXPECT_THROW(tooLong.encode(), MTPProtocolError);
}

TEST(MTPObjectPropertyList, DecodesEntriesInWireOrder) {
    QByteArray bytes;
    appendUInt32(bytes, 4);
    appendUInt32(bytes, 5);
    appendUInt16(bytes, 0xDC07);
    appendUInt16(bytes, 0xFFFF);
    bytes += ptp(QStringLiteral("a.txt"));
    appendUInt32(bytes, 5);
    appendUInt16(bytes, 0xDC04);
    appendUInt16(bytes, 0x0008);
    appendUInt64(bytes, 5'000'000'000ull);
    appendUInt32(bytes, 5);
    appendUInt16(bytes, 0xDC02);
    appendUInt16(bytes, 0x0004);
    appendUInt16(bytes, 0x3001);
    appendUInt32(bytes, 5);
    appendUInt16(bytes, 0xDC07);
    appendUInt16(bytes, 0xFFFF);
    bytes += ptp(QStringLiteral("a.txt"));
    // The data type on the wire decides the type of the value: 0x0004 gives quint16, 0x0008
    // quint64 and 0xFFFF a string. The casts matter because equality compares that type too. The
    // repeated name entry is kept, in its place.
    const QList<MTPObjectPropertyEntry> expected{
        {5, 0xDC07, QStringLiteral("a.txt")},
        {5, 0xDC04, quint64(5'000'000'000ull)},
        {5, 0xDC02, quint16(0x3001)},
        {5, 0xDC07, QStringLiteral("a.txt")},
    };
    EXPECT_EQ(MTPObjectPropertyList::decode(bytes), expected);

    QByteArray uint32Entry;
    appendUInt32(uint32Entry, 1);
    appendUInt32(uint32Entry, 9);
    appendUInt16(uint32Entry, 0xDC01);
    appendUInt16(uint32Entry, 0x0006);
    appendUInt32(uint32Entry, 0x00010001);
    EXPECT_EQ(MTPObjectPropertyList::decode(uint32Entry),
              (QList<MTPObjectPropertyEntry>{{9, 0xDC01, quint32(0x00010001)}}));
    EXPECT_TRUE(MTPObjectPropertyList::decode(QByteArray(4, 0)).isEmpty());
}

TEST(MTPObjectPropertyList, RefusesBadCountsAndDatatypes) {
    QByteArray other;
    appendUInt32(other, 1);
    appendUInt32(other, 5);
    appendUInt16(other, 0xDC07);
    appendUInt16(other, 0x0002); // INT8
    other += QByteArray(1, 'x');

    // The first entry is valid, but the unsupported second one must fail the whole list; its value
    // has no known length to skip by.
    QByteArray afterGoodEntry;
    appendUInt32(afterGoodEntry, 2);
    appendUInt32(afterGoodEntry, 5);
    appendUInt16(afterGoodEntry, 0xDC02);
    appendUInt16(afterGoodEntry, 0x0004);
    appendUInt16(afterGoodEntry, 0x3000);
    appendUInt32(afterGoodEntry, 5);
    appendUInt16(afterGoodEntry, 0xDC41);
    appendUInt16(afterGoodEntry, 0x000A); // UINT128
    afterGoodEntry += QByteArray(16, 1);

    // Six bytes after the count cannot hold two entries, as the handle, property code and data
    // type of one already take eight. The reported text shows that the count is checked before an
    // entry is read, and so before memory would be set aside for the four billion entries claimed
    // below.
    QByteArray tenBytesTwoEntries;
    appendUInt32(tenBytesTwoEntries, 2);
    tenBytesTwoEntries += QByteArray(6, 0);

    QByteArray hugeCount;
    appendUInt32(hugeCount, 0xFFFFFFFF);
    hugeCount += QByteArray(64, 0);

    // The count passes, since twelve bytes are left for one entry. The failure comes from the
    // value itself, which has four of its eight bytes.
    QByteArray cutValue;
    appendUInt32(cutValue, 1);
    appendUInt32(cutValue, 5);
    appendUInt16(cutValue, 0xDC04);
    appendUInt16(cutValue, 0x0008);
    appendUInt32(cutValue, 1);

    const std::pair<QByteArray, const char*> cases[] = {
        {other, "unsupported object property data type"},
        {afterGoodEntry, "unsupported object property data type"},
        {tenBytesTwoEntries, "invalid object property list"},
        {hugeCount, "invalid object property list"},
        {cutValue, "missing UInt64"},
        {QByteArray(3, 0), "missing UInt32"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(malformedText([&] { MTPObjectPropertyList::decode(bytes); }), QString::fromLatin1(text));
}
