/*
 * Runs one table of descriptor, device information and profile through both functions and checks
 * the text together with the confirmation flag. Each row is then copied into a snapshot and read
 * through the snapshot overloads, which must give the same two answers.
 */
#include "connection/device_identity.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

USBMTPDeviceDescriptor descriptor(quint16 vendorID, quint16 productID) {
    // Only the two ids reach the identity. The other values are filler, and no expected text
    // contains them.
    return {7, vendorID, productID, QStringLiteral("Nintendo Switch"), QStringLiteral("Nintendo")};
}

MTPDeviceInfo withSerial(const QString& serial) {
    MTPDeviceInfo info;
    info.serialNumber = serial;
    return info;
}

TEST(DeviceIdentity, SampleSnapshots) {
    const auto sw = descriptor(0x057E, 0x3000);
    struct Row {
        const char* name;
        std::optional<USBMTPDeviceDescriptor> device;
        MTPDeviceProfile profile;
        std::optional<MTPDeviceInfo> deviceInfo;
        QString identity;
        bool confirmed;
    };
    // Trimming decides the serial group: " ABC123\n" ends as ABC123, while two blanks and a tab
    // end as nothing and take the last colon with them. A colon inside a serial stays, as in "ab:C
    // d", so a split at every colon would cut that serial in two.
    const Row rows[] = {
        {"serial trimmed", sw, MTPDeviceProfile::dbi, withSerial(QStringLiteral(" ABC123\n")),
         QStringLiteral("057E:3000:DBI:ABC123"), true},
        {"empty serial", sw, MTPDeviceProfile::dbi, withSerial(QString()), QStringLiteral("057E:3000:DBI"),
         false},
        {"blank serial", sw, MTPDeviceProfile::dbi, withSerial(QStringLiteral("  \t")),
         QStringLiteral("057E:3000:DBI"), false},
        {"no device information", sw, MTPDeviceProfile::dbi, std::nullopt, QStringLiteral("057E:3000:DBI"),
         false},
        {"upper case, zero-padded", descriptor(0x1a2b, 0x0001), MTPDeviceProfile::generic, std::nullopt,
         QStringLiteral("1A2B:0001:MTP"), false},
        {"the blank of the raw value stays", sw, MTPDeviceProfile::switchMedia,
         withSerial(QStringLiteral("ABC123")), QStringLiteral("057E:3000:Switch Media:ABC123"), true},
        // Without the descriptor the identity has no serial group, so it cannot be confirmed.
        {"no descriptor", std::nullopt, MTPDeviceProfile::android, withSerial(QStringLiteral("XYZ")),
         QStringLiteral("unknown:Android"), false},
        {"the disconnected snapshot", std::nullopt, MTPDeviceProfile::generic, std::nullopt,
         QStringLiteral("unknown:MTP"), false},
        {"a connection being set up", sw, MTPDeviceProfile::generic, std::nullopt,
         QStringLiteral("057E:3000:MTP"), false},
        {"the demo presentation", sw, MTPDeviceProfile::dbi, withSerial(QString()),
         QStringLiteral("057E:3000:DBI"), false},
        {"the switch simulator", sw, MTPDeviceProfile::dbi, withSerial(QStringLiteral("KESTRUNE-SIM-0001")),
         QStringLiteral("057E:3000:DBI:KESTRUNE-SIM-0001"), true},
        {"inner characters and case stay", sw, MTPDeviceProfile::dbi, withSerial(QStringLiteral(" ab:C d ")),
         QStringLiteral("057E:3000:DBI:ab:C d"), true},
    };
    for (const Row& row : rows) {
        // Puts the row's name into a failure message. The EXPECT checks do not end the test, so
        // the later rows still run.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(deviceIdentity(row.device, row.deviceInfo, row.profile), row.identity);
        EXPECT_EQ(isDeviceIdentityConfirmed(row.device, row.deviceInfo), row.confirmed);

        // A fresh snapshot for each row keeps an earlier row's fields from leaking into this one.
        DeviceSessionSnapshot snapshot;
        snapshot.device = row.device;
        snapshot.deviceInfo = row.deviceInfo;
        snapshot.profile = row.profile;
        EXPECT_EQ(deviceIdentity(snapshot), row.identity);
        EXPECT_EQ(isDeviceIdentityConfirmed(snapshot), row.confirmed);
    }
}

} // namespace
} // namespace kestrune
