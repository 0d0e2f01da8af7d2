#pragma once

#include "mtp/mtp_codes.h"

#include <QSet>
#include <QString>

namespace kestrune {

// What the device says about itself (the DeviceInfo dataset, answer to GetDeviceInfo).
struct MTPDeviceInfo {
    quint16 standardVersion = 0;
    QString vendorExtensionDescription;
    QSet<quint16> supportedOperations; // operation codes; duplicates collapse
    QString manufacturer;
    QString model;
    QString deviceVersion;
    QString serialNumber; // may be empty

    // Throws MTPProtocolError::malformedData at the first field that cannot be read; bytes after
    // SerialNumber are ignored.
    static MTPDeviceInfo decode(const QByteArray& bytes);

    bool supports(MTPOperation operation) const { return supportedOperations.contains(rawValue(operation)); }

    friend bool operator==(const MTPDeviceInfo&, const MTPDeviceInfo&) = default;
};

} // namespace kestrune
