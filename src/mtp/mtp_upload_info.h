#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace kestrune {

// The object to create, sent as an ObjectInfo dataset with SendObjectInfo.
struct MTPUploadInfo {
    quint32 storageID = 0;
    quint32 parentID = 0; // target folder handle
    QString name;
    quint64 size = 0; // bytes of the object
    bool isFolder = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;

    // Throws MTPProtocolError::unsupported for a name of more than 254 UTF-16 units or with U+0000.
    // Dates are written in the local time zone with their offset.
    QByteArray encode() const;
    QByteArray encode(const QTimeZone& localZone) const;

    friend bool operator==(const MTPUploadInfo&, const MTPUploadInfo&) = default;
};

} // namespace kestrune
