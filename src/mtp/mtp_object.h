#pragma once

#include "mtp/mtp_codes.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrune {

// One object on the device as listed (the ObjectInfo dataset) with the handle it was asked for by.
struct MTPObject {
    quint32 id = 0; // object handle
    quint32 storageID = 0;
    quint16 format = 0; // MTPObjectFormat::association marks a folder
    quint16 protectionStatus = 0;
    // ObjectCompressedSize; 0xFFFFFFFF when the device gave no exact size for 4 GiB or more (the
    // session replaces it with the 64-bit ObjectSize property of files).
    quint64 size = 0;
    quint32 parentID = 0; // 0 at the root in ObjectInfo
    quint16 associationType = 0;
    QString name;                        // "Item %08X" when the device gave none
    std::optional<QDateTime> createdAt;  // UTC
    std::optional<QDateTime> modifiedAt; // UTC

    bool isFolder() const { return format == MTPObjectFormat::association; }

    // Throws MTPProtocolError::malformedData; dates that do not parse are left absent.
    static MTPObject decode(quint32 id, const QByteArray& data);

    friend bool operator==(const MTPObject&, const MTPObject&) = default;
};

} // namespace kestrune
