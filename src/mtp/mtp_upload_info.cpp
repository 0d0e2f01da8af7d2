/*
 * Builds the ObjectInfo dataset that announces a new file or folder to the device. Both public
 * overloads run through one encoder, and the zone pointer decides how the two dates are written.
 */
#include "mtp/mtp_upload_info.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_date.h"
#include "mtp/mtp_sentinels.h"

namespace kestrune {

namespace {

// localZone null: the system's local time.
QString dateText(const std::optional<QDateTime>& date, const QTimeZone* localZone) {
    // An absent date is still appended, as an empty string, so the later strings keep their
    // places.
    if (!date)
        return QString();
    return localZone ? MTPDate::encode(*date, *localZone) : MTPDate::encode(*date);
}

QByteArray encodeObjectInfo(const MTPUploadInfo& info, const QTimeZone* localZone) {
    // The names bind by declaration order: swapping storageID and parentID in the struct would
    // swap them here without a compile error.
    const auto& [storageID, parentID, name, size, isFolder, createdAt, modifiedAt] = info;
    QByteArray bytes;
    // 52 bytes of fixed fields, a count byte and up to 255 units for the name, and room for three
    // more strings.
    bytes.reserve(52 + 1 + 2 * 255 + 3 * 49);
    appendUInt32(bytes, storageID);
    appendUInt16(bytes, isFolder ? MTPObjectFormat::association : MTPObjectFormat::undefined);
    appendUInt16(bytes, 0); // ProtectionStatus
    // A 4 GiB size would truncate to 0 in the cast, so larger sizes are pinned to 0xFFFFFFFF
    // first.
    appendUInt32(bytes,
                 size > mtp::saturatedSize ? mtp::saturatedSize : quint32(size)); // ObjectCompressedSize
    appendUInt16(bytes, 0);                                                       // ThumbFormat
    for (int i = 0; i < 6; ++i)
        appendUInt32(bytes, 0); // thumb and image sizes, bit depth
    appendUInt32(bytes, parentID);
    appendUInt16(bytes, isFolder ? 1 : 0); // AssociationType: generic folder
    appendUInt32(bytes, 0);                // AssociationDesc
    appendUInt32(bytes, 0);                // SequenceNumber
    appendPTPString(bytes, name);
    appendPTPString(bytes, dateText(createdAt, localZone));
    appendPTPString(bytes, dateText(modifiedAt, localZone));
    appendPTPString(bytes, QString()); // Keywords
    return bytes;
}

} // namespace

QByteArray MTPUploadInfo::encode() const {
    return encodeObjectInfo(*this, nullptr);
}

QByteArray MTPUploadInfo::encode(const QTimeZone& localZone) const {
    return encodeObjectInfo(*this, &localZone);
}

} // namespace kestrune
