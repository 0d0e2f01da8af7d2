/*
 * Unpacks one ObjectInfo dataset into an MTPObject. The fields carry no tags, so position alone
 * tells them apart: those the program does not keep are still read, because each read also moves
 * on to the next field.
 */
#include "mtp/mtp_object.h"

#include "base/localization.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_date.h"

namespace kestrune {

MTPObject MTPObject::decode(quint32 id, const QByteArray& data) {
    MTPByteReader reader(data);
    MTPObject object;
    object.id = id;
    object.storageID = reader.readUInt32();
    object.format = reader.readUInt16();
    object.protectionStatus = reader.readUInt16();
    // The 32-bit wire value is widened without a sign, so the marker 0xFFFFFFFF arrives as
    // 4294967295.
    object.size = reader.readUInt32(); // ObjectCompressedSize
    reader.readUInt16();               // ThumbFormat
    reader.readUInt32();               // ThumbCompressedSize
    reader.readUInt32();               // ThumbPixWidth
    reader.readUInt32();               // ThumbPixHeight
    reader.readUInt32();               // ImagePixWidth
    reader.readUInt32();               // ImagePixHeight
    reader.readUInt32();               // ImageBitDepth
    object.parentID = reader.readUInt32();
    object.associationType = reader.readUInt16();
    reader.readUInt32(); // AssociationDesc
    reader.readUInt32(); // SequenceNumber
    object.name = reader.readPTPString();
    const QString captureDate = reader.readPTPString();
    const QString modificationDate = reader.readPTPString();
    reader.readPTPString(); // Keywords
    // The handle is padded to eight digits: a nameless object with id 0x1A becomes "Item 0000001A"
    // in English.
    if (object.name.isEmpty())
        object.name =
            localized("Item %1").arg(QString::number(id, 16).toUpper().rightJustified(8, QLatin1Char('0')));
    object.createdAt = MTPDate::parse(captureDate);
    object.modifiedAt = MTPDate::parse(modificationDate);
    return object;
}

} // namespace kestrune
