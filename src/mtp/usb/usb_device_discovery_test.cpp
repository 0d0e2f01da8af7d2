/*
 * Runs discovery against a fake backend whose devices, sysfs texts and listing status a test sets
 * first; descriptor texts and interface ids are also checked directly. Attribute keys are the
 * sysfs folder name, a slash and the attribute, so bus 1 port 2 has "1-2/product". Tests that list
 * more than once pass the same cache again, because what it keeps between listings is what they
 * check: texts outlive a failed read, but go once a successful listing lacks their device.
 */
#include "mtp/mtp_protocol_error.h"
#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/usb_device_discovery.h"

#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <gtest/gtest.h>
#include <libusb.h>

namespace kestrune {
namespace {

using testing::fakeDevice;
using testing::FakeUSBBackend;

QStringList names(const QList<USBMTPDeviceDescriptor>& descriptors) {
    QStringList result;
    for (const auto& descriptor : descriptors)
        result.append(descriptor.displayName());
    return result;
}

TEST(USBDeviceDiscoveryTest, ListsStillImageInterfacesExceptApplesWithTheirStrings) {
    FakeUSBBackend backend;
    const USBDeviceInfo console = fakeDevice(1, {2}, 5, 0x057E, 0x201D);
    const USBDeviceInfo phone = fakeDevice(1, {3}, 6, 0x05AC, 0x12A8);
    const USBDeviceInfo stick = fakeDevice(2, {1}, 2, 0x0781, 0x5581, {}, 0, 8);
    // No attributes are set for "1-4.1", so this device shows both fallback texts, with its zero
    // IDs padded to four digits.
    const USBDeviceInfo camera = fakeDevice(1, {4, 1}, 9, 0x0000, 0x0000);
    backend.devices = {console, phone, stick, camera};
    backend.attributes = {
        {"1-2/product", "Nintendo Switch"}, {"1-2/manufacturer", "Nintendo"}, {"1-3/product", "iPhone"}};
    USBDeviceStringCache cache;

    const QList<USBMTPDeviceDescriptor> found = discoverUSBMTPDevices(backend, cache);

    // The phone has the excluded vendor and the stick no class 6 interface, which leaves two. The
    // camera was reported last but comes first, as "MTP device" sorts before "Nintendo Switch".
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0], (USBMTPDeviceDescriptor{usbInterfaceID(camera, 0), 0, 0, QString(), QString()}));
    EXPECT_EQ(found[0].displayName(), "MTP device");
    EXPECT_EQ(found[0].detail(), "USB 0000:0000");
    EXPECT_EQ(found[1], (USBMTPDeviceDescriptor{usbInterfaceID(console, 0), 0x057E, 0x201D, "Nintendo Switch",
                                                "Nintendo"}));
}

TEST(USBDeviceDiscoveryTest, DescriptorTexts) {
    struct Case {
        QString product;
        QString manufacturer;
        quint16 vendor;
        quint16 productID;
        QString displayName;
        QString detail;
    };
    // White space alone trims to nothing and takes the same fallback as an empty text.
    const Case cases[] = {
        {" \n Nintendo Switch\t", " Nintendo\n", 0x057E, 0x201D, "Nintendo Switch", "Nintendo"},
        {"", "", 0x12AB, 0x0C05, "MTP device", "USB 12AB:0C05"},
        {" \t\n", "  ", 0x0001, 0xFFFF, "MTP device", "USB 0001:FFFF"},
    };
    for (const Case& c : cases) {
        const USBMTPDeviceDescriptor descriptor{1, c.vendor, c.productID, c.product, c.manufacturer};
        EXPECT_EQ(descriptor.displayName(), c.displayName) << c.product.toStdString();
        EXPECT_EQ(descriptor.detail(), c.detail) << c.manufacturer.toStdString();
    }
}

TEST(USBDeviceDiscoveryTest, SortsLikeAFileManagerAndListsEachInterfaceOnce) {
    FakeUSBBackend backend;
    const USBDeviceInfo ten = fakeDevice(1, {1}, 2, 1, 1);
    const USBDeviceInfo two = fakeDevice(1, {2}, 3, 1, 2);
    const USBDeviceInfo blank = fakeDevice(1, {3}, 4, 1, 3);
    USBDeviceInfo alpha = fakeDevice(1, {4}, 5, 1, 4);
    // A second still-image interface on the same device is a second descriptor.
    alpha.interfaces.append({1, 6, {}});
    // The same device reported twice counts once.
    backend.devices = {ten, two, blank, alpha, ten};
    backend.attributes = {
        {"1-1/product", "Device 10"}, {"1-2/product", "device 2"}, {"1-4/product", "Alpha"}};
    USBDeviceStringCache cache;

    const QList<USBMTPDeviceDescriptor> found = discoverUSBMTPDevices(backend, cache);

    // Six interfaces were reported and the repeated one is dropped. Digit runs compare by value,
    // so 2 comes before 10; comparing bytes would put "Device 10" first, as "D" is below "d".
    EXPECT_EQ(names(found), (QStringList{"Alpha", "Alpha", "device 2", "Device 10", "MTP device"}));
    // Both share every text and ID of the device; only the interface number, 0 or 1, tells their
    // hashed locations apart.
    EXPECT_NE(found[0].id, found[1].id);

    // Services run under the C locale, where Qt alone would compare bytes.
    const QLocale saved;
    // The default locale belongs to the whole process, so it must go back on every way out or
    // later tests would run under C.
    const auto restore = qScopeGuard([&saved] { QLocale::setDefault(saved); });
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(names(discoverUSBMTPDevices(backend, cache)),
              (QStringList{"Alpha", "Alpha", "device 2", "Device 10", "MTP device"}));
}

TEST(USBDeviceDiscoveryTest, InterfaceIDIsStableWhilePluggedAndNewForAnyOtherLocation) {
    const USBDeviceInfo device = fakeDevice(1, {2, 3}, 7, 0x057E, 0x201D);
    const quint64 id = usbInterfaceID(device, 0);
    EXPECT_EQ(id, usbInterfaceID(fakeDevice(1, {2, 3}, 7, 0x1234, 0x5678), 0)) << "only the location counts";

    QSet<quint64> ids{id};
    ids.insert(usbInterfaceID(device, 1));
    ids.insert(usbInterfaceID(fakeDevice(2, {2, 3}, 7, 0, 0), 0));
    ids.insert(usbInterfaceID(fakeDevice(1, {2, 4}, 7, 0, 0), 0));
    // Port 23 gives "1-23" and ports 2 and 3 give "1-2.3": without the dot the two locations would
    // hash alike.
    ids.insert(usbInterfaceID(fakeDevice(1, {23}, 7, 0, 0), 0));
    ids.insert(usbInterfaceID(fakeDevice(1, {2, 3}, 8, 0, 0), 0)); // replugged: new address
    // The set drops duplicates, so a size of six means the first id and the five variations all
    // differ.
    EXPECT_EQ(ids.size(), 6);
}

TEST(USBDeviceDiscoveryTest, AFailedStringReadKeepsTheTextsOfThePluggedDevice) {
    FakeUSBBackend backend;
    const USBDeviceInfo console = fakeDevice(1, {2}, 5, 0x057E, 0x201D);
    backend.devices = {console};
    backend.attributes = {{"1-2/product", "Nintendo Switch"}, {"1-2/manufacturer", "Nintendo"}};
    USBDeviceStringCache cache;
    const QList<USBMTPDeviceDescriptor> first = discoverUSBMTPDevices(backend, cache);

    // Both reads now fail, and the texts come from the cache entry "1-2@5".
    backend.attributes.clear();
    EXPECT_EQ(discoverUSBMTPDevices(backend, cache), first);

    // Replugged: the new address starts without texts.
    backend.devices = {fakeDevice(1, {2}, 6, 0x057E, 0x201D)};
    EXPECT_EQ(discoverUSBMTPDevices(backend, cache).value(0).productName, QString());

    // Unplugged and back at the old address: the old texts were forgotten.
    backend.devices = {};
    // An empty listing is still a successful one, so retainOnly runs with no device present and
    // empties the cache.
    discoverUSBMTPDevices(backend, cache);
    backend.devices = {console};
    EXPECT_EQ(discoverUSBMTPDevices(backend, cache).value(0).productName, QString());
}

TEST(USBDeviceDiscoveryTest, AFailedListingIsATransportErrorAndForgetsNothing) {
    FakeUSBBackend backend;
    backend.devices = {fakeDevice(1, {2}, 5, 0x057E, 0x201D)};
    backend.attributes = {{"1-2/product", "Nintendo Switch"}};
    USBDeviceStringCache cache;
    discoverUSBMTPDevices(backend, cache);

    // A failed listing throws before retainOnly, so a passing USB error does not cost the plugged
    // devices their texts.
    backend.listResult = LIBUSB_ERROR_IO;
    try {
        discoverUSBMTPDevices(backend, cache);
        FAIL() << "expected an error";
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::transport);
        EXPECT_EQ(error.text(), "Input/Output Error");
    }

    backend.listResult = 0;
    // With no attributes left to read, the name below can only come from the entry the first
    // listing made.
    backend.attributes.clear();
    EXPECT_EQ(discoverUSBMTPDevices(backend, cache).value(0).productName, "Nintendo Switch");
}

TEST(USBDeviceDiscoveryTest, NoStillImageInterfaceIsAnEmptyList) {
    FakeUSBBackend backend;
    backend.devices = {fakeDevice(1, {1}, 2, 0x0781, 0x5581, {}, 0, 8)};
    USBDeviceStringCache cache;
    EXPECT_TRUE(discoverUSBMTPDevices(backend, cache).isEmpty());
    // The texts are fetched at a device's first class 6 interface, so a device without one costs
    // no sysfs read.
    EXPECT_EQ(backend.attributeReads, 0) << "texts are read only for listed devices";
}

} // namespace
} // namespace kestrune
