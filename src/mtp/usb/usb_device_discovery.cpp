#include "mtp/usb/usb_device_discovery.h"

#include "base/name_collation.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/usb/usb_status.h"

#include <QCryptographicHash>
#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

constexpr quint8 stillImageClass = 6;
// Apple's own devices speak PTP to the system's camera services; they are never ours to open.
constexpr quint16 excludedVendor = 0x05AC;

} // namespace

USBDeviceStringCache::Strings USBDeviceStringCache::read(USBBackend& backend, const USBDeviceInfo& device) {
    // Read outside the lock: sysfs reads can be slow on a misbehaving device.
    const std::optional<QString> product = backend.deviceAttribute(device, QStringLiteral("product"));
    const std::optional<QString> manufacturer =
        backend.deviceAttribute(device, QStringLiteral("manufacturer"));
    const std::lock_guard lock(mutex_);
    Entry& entry = entries_[key(device)];
    if (product)
        entry.product = product;
    if (manufacturer)
        entry.manufacturer = manufacturer;
    return {entry.product.value_or(QString()), entry.manufacturer.value_or(QString())};
}

void USBDeviceStringCache::retainOnly(const QList<USBDeviceInfo>& present) {
    QSet<QString> keys;
    for (const USBDeviceInfo& device : present)
        keys.insert(key(device));
    const std::lock_guard lock(mutex_);
    entries_.removeIf([&keys](const auto& entry) { return !keys.contains(entry.key()); });
}

USBDeviceStringCache& USBDeviceStringCache::shared() {
    static USBDeviceStringCache cache;
    return cache;
}

QString USBDeviceStringCache::key(const USBDeviceInfo& device) {
    // The address is new on every replug, so a replugged device starts with fresh texts.
    return device.sysfsName() + QLatin1Char('@') + QString::number(device.address);
}

quint64 usbInterfaceID(const USBDeviceInfo& device, quint8 interfaceNumber) {
    // Port paths can be seven levels deep, too much to pack into 64 bits: hash the location.
    const QByteArray location = (device.sysfsName() + QLatin1Char('@') + QString::number(device.address) +
                                 QLatin1Char(':') + QString::number(interfaceNumber))
                                    .toUtf8();
    const QByteArray digest = QCryptographicHash::hash(location, QCryptographicHash::Sha256);
    quint64 id = 0;
    for (int i = 0; i < 8; ++i)
        id = (id << 8) | static_cast<quint8>(digest.at(i));
    return id;
}

QList<USBMTPDeviceDescriptor> discoverUSBMTPDevices(USBBackend& backend, USBDeviceStringCache& cache) {
    QList<USBDeviceInfo> devices;
    const int status = backend.listDevices(&devices);
    if (status != 0)
        throw usbFailure(status);

    QList<USBMTPDeviceDescriptor> descriptors;
    for (const USBDeviceInfo& device : devices) {
        if (device.vendorID == excludedVendor)
            continue;
        std::optional<USBDeviceStringCache::Strings> strings;
        for (const USBInterfaceInfo& interface : device.interfaces) {
            if (interface.interfaceClass != stillImageClass)
                continue;
            if (!strings)
                strings = cache.read(backend, device);
            USBMTPDeviceDescriptor descriptor{usbInterfaceID(device, interface.number), device.vendorID,
                                              device.productID, strings->product, strings->manufacturer};
            if (!descriptors.contains(descriptor))
                descriptors.append(descriptor);
        }
    }
    cache.retainOnly(devices);

    // The same order as the device's own listings, so names read alike everywhere.
    const QCollator collator = nameCollator();
    std::stable_sort(descriptors.begin(), descriptors.end(), [&collator](const auto& a, const auto& b) {
        return compareNames(collator, a.displayName(), b.displayName()) < 0;
    });
    return descriptors;
}

} // namespace kestrune
