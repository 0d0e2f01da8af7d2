#pragma once

#include "mtp/usb/usb_backend.h"
#include "mtp/usb/usb_mtp_device_descriptor.h"

#include <QHash>
#include <QList>
#include <QString>
#include <mutex>
#include <optional>

namespace kestrune {

// The product and manufacturer texts last read for each plugged-in device. A sysfs read can fail
// while a device settles or briefly misbehaves; the listing then keeps the texts it had, so the
// descriptor does not change and never looks like an unplug and a new device. Thread-safe.
class USBDeviceStringCache {
public:
    struct Strings {
        QString product;
        QString manufacturer;
    };

    // Reads both texts; a failed read gives the last text read for the same device, else empty.
    Strings read(USBBackend& backend, const USBDeviceInfo& device);
    // Forgets the devices that are not in the list.
    void retainOnly(const QList<USBDeviceInfo>& present);

    static USBDeviceStringCache& shared();

private:
    struct Entry {
        std::optional<QString> product;
        std::optional<QString> manufacturer;
    };
    static QString key(const USBDeviceInfo& device);

    std::mutex mutex_;
    QHash<QString, Entry> entries_;
};

// The descriptor id of an interface: bus, port path, device address and interface number.
quint64 usbInterfaceID(const USBDeviceInfo& device, quint8 interfaceNumber);

// Lists the interfaces of class 6 (still image: PTP and MTP) of every device except vendor 0x05AC,
// without opening any device; de-duplicated and sorted by display name the way a file manager
// sorts (case-insensitive, digit runs by value). Fails with MTPProtocolError transport when the
// USB devices cannot be listed.
QList<USBMTPDeviceDescriptor> discoverUSBMTPDevices(USBBackend& backend, USBDeviceStringCache& cache);

} // namespace kestrune
