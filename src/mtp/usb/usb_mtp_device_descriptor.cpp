/*
 * Turns a descriptor's texts and IDs into what a user sees; trimming leaves the stored fields
 * alone, so equality and qHash work on the untrimmed texts.
 */
#include "mtp/usb/usb_mtp_device_descriptor.h"

#include "base/localization.h"

namespace kestrune {

namespace {

// 0x0C05 becomes "c05", then "C05", then "0C05".
QString hex4(quint16 value) {
    return QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

} // namespace

QString USBMTPDeviceDescriptor::displayName() const {
    const QString name = productName.trimmed();
    return name.isEmpty() ? localized("MTP device") : name;
}

QString USBMTPDeviceDescriptor::detail() const {
    const QString maker = manufacturer.trimmed();
    if (!maker.isEmpty())
        return maker;
    return QStringLiteral("USB ") + hex4(vendorID) + QLatin1Char(':') + hex4(productID);
}

// Hashes the same fields operator== compares, so equal descriptors hash alike.
size_t qHash(const USBMTPDeviceDescriptor& descriptor, size_t seed) {
    return qHashMulti(seed, descriptor.id, descriptor.vendorID, descriptor.productID, descriptor.productName,
                      descriptor.manufacturer);
}

} // namespace kestrune
