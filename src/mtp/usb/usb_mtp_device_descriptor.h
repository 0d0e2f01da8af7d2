#pragma once

#include <QHashFunctions>
#include <QString>

namespace kestrune {

// One discovered USB MTP interface. A plain value: one from an earlier discovery can still be
// handed to USBMTPTransport::open, which fails with disconnected when the interface is gone.
struct USBMTPDeviceDescriptor {
    // Made from bus, port path, device address and interface number: stable while the device
    // stays plugged in, new after a replug.
    quint64 id = 0;
    quint16 vendorID = 0;
    quint16 productID = 0;
    QString productName;
    QString manufacturer;

    // The trimmed product name, or "MTP device" (localised) when it has none.
    QString displayName() const;
    // The trimmed manufacturer, or "USB %04X:%04X" with the vendor and product IDs.
    QString detail() const;

    friend bool operator==(const USBMTPDeviceDescriptor&, const USBMTPDeviceDescriptor&) = default;
};

size_t qHash(const USBMTPDeviceDescriptor& descriptor, size_t seed = 0);

} // namespace kestrune
