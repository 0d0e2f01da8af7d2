/*
 * Joins the identity from parts in a fixed order and decides confirmation from the same trimmed
 * serial, so a blank serial is left out of the text and also leaves it unconfirmed.
 */
#include "connection/device_identity.h"

namespace kestrune {

namespace {

QString trimmedSerial(const std::optional<MTPDeviceInfo>& deviceInfo) {
    return deviceInfo ? deviceInfo->serialNumber.trimmed() : QString();
}

QString hex4(quint16 value) {
    // Padding and upper case apply to the digits alone: 0x1a2b gives "1A2B" and 1 gives "0001".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString deviceIdentity(const std::optional<USBMTPDeviceDescriptor>& device,
                       const std::optional<MTPDeviceInfo>& deviceInfo, MTPDeviceProfile profile) {
    // A serial is ignored here even when one was read, in step with the confirmation, which is
    // false without a descriptor.
    if (!device)
        return QStringLiteral("unknown:") + profile.rawValue();
    QString identity = hex4(device->vendorID) + u':' + hex4(device->productID) + u':' + profile.rawValue();
    const QString serial = trimmedSerial(deviceInfo);
    if (!serial.isEmpty())
        identity += u':' + serial;
    return identity;
}

bool isDeviceIdentityConfirmed(const std::optional<USBMTPDeviceDescriptor>& device,
                               const std::optional<MTPDeviceInfo>& deviceInfo) {
    return device.has_value() && !trimmedSerial(deviceInfo).isEmpty();
}

QString deviceIdentity(const DeviceSessionSnapshot& snapshot) {
    return deviceIdentity(snapshot.device, snapshot.deviceInfo, snapshot.profile);
}

bool isDeviceIdentityConfirmed(const DeviceSessionSnapshot& snapshot) {
    return isDeviceIdentityConfirmed(snapshot.device, snapshot.deviceInfo);
}

} // namespace kestrune
