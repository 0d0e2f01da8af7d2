#include "mtp/mtp_device_info.h"

#include "mtp/mtp_byte_reader.h"

namespace kestrune {

MTPDeviceInfo MTPDeviceInfo::decode(const QByteArray& bytes) {
    MTPByteReader reader(bytes);
    MTPDeviceInfo info;
    info.standardVersion = reader.readUInt16();
    reader.readUInt32(); // VendorExtensionID
    reader.readUInt16(); // VendorExtensionVersion
    info.vendorExtensionDescription = reader.readPTPString();
    reader.readUInt16(); // FunctionalMode
    const QList<quint16> operations = reader.readUInt16Array();
    info.supportedOperations = QSet<quint16>(operations.cbegin(), operations.cend());
    // The dropped arrays are read whole so that their counts are checked like any other.
    reader.readUInt16Array(); // EventsSupported
    reader.readUInt16Array(); // DevicePropertiesSupported
    reader.readUInt16Array(); // CaptureFormats
    reader.readUInt16Array(); // PlaybackFormats
    info.manufacturer = reader.readPTPString();
    info.model = reader.readPTPString();
    info.deviceVersion = reader.readPTPString();
    info.serialNumber = reader.readPTPString();
    return info;
}

} // namespace kestrune
