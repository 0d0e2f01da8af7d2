// Data phases recorded from an independent MTP responder, with the values an independent reading
// gives: real bytes from a foreign implementation catch what hand-made vectors miss.
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_object_property_list.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_storage.h"

#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrune;
using nlohmann::json;

namespace {

// A recording that cannot be opened marks the test as failed but does not stop it; the caller goes
// on with empty bytes, so more failures can follow from the same cause. KESTRUNE_MTP_PEER_DATA has
// to be a string literal, since it is joined to "/" at compile time.
QByteArray peerFile(const char* name) {
    QFile file(QStringLiteral(KESTRUNE_MTP_PEER_DATA "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return QByteArray();
    }
    return file.readAll();
}

// Parsed at the first call and kept for the whole run, so references into it stay valid. The
// object is const, and operator[] then does not insert a missing key: each key the tests look up
// must be in expected.json.
const json& expected() {
    static const json values = json::parse(peerFile("expected.json").toStdString());
    return values;
}

// Base 16 takes the digits with or without a prefix: "0x3009" and "3009" both give 12297.
quint32 hexValue(const json& value) {
    return quint32(std::stoul(value.get<std::string>(), nullptr, 16));
}

QString text(const json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// The result depends on the zone of the machine running the test: at UTC+2, 20240102T120000
// becomes 10:00 UTC. The conversion is needed because decoded objects hold their dates in UTC.
QDateTime localDate(const json& value) {
    // The responder writes dates without a zone: they are local time.
    return QDateTime::fromString(text(value), QStringLiteral("yyyyMMdd'T'HHmmss")).toUTC();
}

} // namespace

TEST(MTPPeerBytes, DeviceInfo) {
    const json& e = expected()["device-info.bin"];
    const MTPDeviceInfo info = MTPDeviceInfo::decode(peerFile("device-info.bin"));
    EXPECT_EQ(info.standardVersion, e["standardVersion"].get<int>());
    EXPECT_EQ(info.vendorExtensionDescription, text(e["vendorExtensionDescription"]));
    // Collected into a set like the decoded one, so the order of the codes in the JSON does not
    // matter.
    QSet<quint16> operations;
    for (const json& code : e["operationsSupported"])
        operations.insert(quint16(hexValue(code)));
    EXPECT_EQ(info.supportedOperations, operations);
    EXPECT_EQ(info.manufacturer, text(e["manufacturer"]));
    EXPECT_EQ(info.model, text(e["model"]));
    EXPECT_EQ(info.deviceVersion, text(e["deviceVersion"]));
    EXPECT_EQ(info.serialNumber, text(e["serialNumber"]));
    // Its vendor extension names android.com.
    EXPECT_EQ(MTPDeviceProfile::detect(info, QStringLiteral("MTP device")), MTPDeviceProfile::android);
}

TEST(MTPPeerBytes, StorageIDsAndHandles) {
    const std::pair<const char*, const char*> arrays[] = {
        {"storage-ids.bin", "storage-ids.bin"},
        {"object-handles-root.bin", "object-handles-root.bin"},
        {"object-handles-folder.bin", "object-handles-folder.bin"},
    };
    for (const auto& [file, key] : arrays) {
        QList<quint32> values;
        // The JSON gives some values as hexadecimal strings and others as plain numbers; both
        // forms are accepted.
        for (const json& value : expected()[key])
            values.append(value.is_string() ? hexValue(value) : value.get<quint32>());
        MTPByteReader reader(peerFile(file));
        EXPECT_EQ(reader.readUInt32Array(), values) << file;
        // No byte may be left over, which shows that the array's own count covers the data to its
        // end.
        EXPECT_EQ(reader.remaining(), 0);
    }
    // A single property value arrives bare, without the handle, property code and datatype that
    // precede it in a property list.
    MTPByteReader size(peerFile("object-prop-value-size.bin"));
    EXPECT_EQ(size.readUInt64(), expected()["object-prop-value-size.bin"].get<quint64>());
}

TEST(MTPPeerBytes, StorageInfo) {
    const json& e = expected()["storage-info.bin"];
    // The id is handed in by the caller, because a StorageInfo dataset does not contain it.
    const MTPStorage storage = MTPStorage::decode(0xFFFF0001, peerFile("storage-info.bin"));
    EXPECT_EQ(storage.id, 0xFFFF0001u);
    EXPECT_EQ(storage.storageType, e["storageType"].get<int>());
    EXPECT_EQ(storage.fileSystemType, e["filesystemType"].get<int>());
    EXPECT_EQ(storage.accessCapability, e["accessCapability"].get<int>());
    EXPECT_EQ(storage.capacity, e["maxCapacity"].get<quint64>());
    EXPECT_EQ(storage.freeSpace, e["freeSpaceInBytes"].get<quint64>());
    EXPECT_EQ(storage.description, text(e["storageDescription"]));
    EXPECT_EQ(storage.volumeLabel, text(e["volumeLabel"]));
    EXPECT_EQ(storage.displayName(), QStringLiteral("Kestrune interop"));
}

TEST(MTPPeerBytes, ObjectInfo) {
    for (const auto& [file, handle] :
         {std::pair{"object-info-folder.bin", 1u}, std::pair{"object-info-file.bin", 2u}}) {
        const json& e = expected()[file];
        // The handle likewise comes from the request and not from the bytes; decode() only copies
        // it into id.
        const MTPObject object = MTPObject::decode(handle, peerFile(file));
        EXPECT_EQ(object.id, handle);
        EXPECT_EQ(object.storageID, hexValue(e["storageID"]));
        EXPECT_EQ(object.format, hexValue(e["objectFormat"]));
        EXPECT_EQ(object.protectionStatus, e["protectionStatus"].get<int>());
        EXPECT_EQ(object.size, e["compressedSize"].get<quint64>());
        EXPECT_EQ(object.parentID, hexValue(e["parentObject"]));
        EXPECT_EQ(object.associationType, e["associationType"].get<int>());
        EXPECT_EQ(object.name, text(e["filename"]));
        // Comparing an optional with a plain date also fails when the optional is empty, so a date
        // that did not parse cannot pass here.
        EXPECT_EQ(object.createdAt, localDate(e["captureDate"]));
        EXPECT_EQ(object.modifiedAt, localDate(e["modificationDate"]));
    }
    // The responder reports a size for folders too.
    EXPECT_TRUE(MTPObject::decode(1, peerFile("object-info-folder.bin")).isFolder());
}

// One entry of an unsupported datatype makes decode() refuse the whole list. The second half cuts
// that entry off and decodes the rest, to show that it alone was the cause.
TEST(MTPPeerBytes, AllPropertiesListIsRefusedForItsUInt128Entry) {
    const QByteArray bytes = peerFile("object-prop-list-folder-depth1.bin");
    try {
        MTPObjectPropertyList::decode(bytes);
        ADD_FAILURE() << "the UINT128 entry was accepted";
    } catch (const MTPProtocolError& error) {
        // Equality covers case, text, codes, platform status and reason, so an error with the
        // right text but an extra status would fail as well.
        EXPECT_EQ(error,
                  MTPProtocolError::malformedData(QStringLiteral("unsupported object property data type")));
    }

    // The ten entries before it decode to the values an independent reading gives.
    const json& entries = expected()["object-prop-list-folder-depth1.bin"]["entries"];
    // These checks end the test at once, because the byte arithmetic below holds only if there are
    // eleven entries and the UINT128 one is last.
    ASSERT_EQ(entries.size(), 11u);
    ASSERT_EQ(entries[10]["datatype"], "0xa");
    // Handle, property code, datatype code and the 16-byte value: 24 bytes.
    const qsizetype uint128EntryLength = 4 + 2 + 2 + 16;
    QByteArray withoutLast = bytes.chopped(uint128EntryLength);
    // The count is little-endian, so its low byte comes first and 11 becomes 10 by changing that
    // byte alone. Left at 11, decode() would look for an entry that was cut off.
    withoutLast[0] = char(10);
    const QList<MTPObjectPropertyEntry> decoded = MTPObjectPropertyList::decode(withoutLast);
    ASSERT_EQ(decoded.size(), 10);
    for (int i = 0; i < 10; ++i) {
        const json& e = entries[i];
        EXPECT_EQ(decoded[i].handle, e["handle"].get<quint32>());
        EXPECT_EQ(decoded[i].property, hexValue(e["property"]));
        const quint32 datatype = hexValue(e["datatype"]);
        switch (datatype) {
        case MTPObjectPropertyList::datatypeUInt16:
            // The variant is built from the exact integer type, so the alternative is checked
            // along with the number: 5 held as quint32 does not equal 5 held as quint16.
            EXPECT_EQ(decoded[i].value, MTPObjectPropertyValue(e["value"].get<quint16>()));
            break;
        case MTPObjectPropertyList::datatypeUInt32:
            EXPECT_EQ(decoded[i].value, MTPObjectPropertyValue(e["value"].get<quint32>()));
            break;
        case MTPObjectPropertyList::datatypeUInt64:
            EXPECT_EQ(decoded[i].value, MTPObjectPropertyValue(e["value"].get<quint64>()));
            break;
        case MTPObjectPropertyList::datatypeString:
            EXPECT_EQ(decoded[i].value, MTPObjectPropertyValue(text(e["value"])));
            break;
        default:
            ADD_FAILURE() << "datatype " << datatype;
        }
    }
}
