/*
 * Pins down how a device family is recognised and stored, and how storages are sorted into roles
 * for the DBI family. Detection is fed hand-filled device info plus a USB name, and raw texts are
 * checked in both directions because they are persisted. The storage cases rest on the profile:
 * the same description that yields a role under dbi must yield none under the others.
 */
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace kestrune;

// The texts are spelled out again here instead of being taken from the RawTexts table, so an edit
// to that table fails the test before it can orphan stored values.
TEST(MTPDeviceProfile, RawValuesAreExactAndPersistent) {
    const std::pair<MTPDeviceProfile, const char*> cases[] = {
        {MTPDeviceProfile::dbi, "DBI"},
        {MTPDeviceProfile::switchMedia, "Switch Media"},
        {MTPDeviceProfile::android, "Android"},
        {MTPDeviceProfile::generic, "MTP"},
    };
    for (const auto& [profile, raw] : cases) {
        EXPECT_EQ(profile.rawValue(), QString::fromLatin1(raw));
        EXPECT_EQ(MTPDeviceProfile::fromRawValue(QString::fromLatin1(raw)), profile);
    }
    // Lookup is exact in case, and enumerator names are not raw values: the generic profile is
    // stored as "MTP", so "generic" finds nothing.
    EXPECT_EQ(MTPDeviceProfile::fromRawValue(QStringLiteral("dbi")), std::nullopt);
    EXPECT_EQ(MTPDeviceProfile::fromRawValue(QStringLiteral("generic")), std::nullopt);
    EXPECT_EQ(MTPDeviceProfile::fromRawValue(QString()), std::nullopt);
    EXPECT_EQ(MTPDeviceProfile(), MTPDeviceProfile::generic);
    // Exercises qHash together with equality: the repeated dbi collapses, leaving two entries.
    EXPECT_EQ(
        QSet<MTPDeviceProfile>({MTPDeviceProfile::dbi, MTPDeviceProfile::dbi, MTPDeviceProfile::android})
            .size(),
        2);
}

TEST(MTPDeviceProfile, DetectsFromTheJoinedTexts) {
    struct Case {
        const char* manufacturer;
        const char* model;
        const char* extension;
        const char* usbName;
        MTPDeviceProfile expected;
    };
    // The fields are joined in the order manufacturer, model, extension, USB name, with one blank
    // between them, then lower-cased. "ADBInterface" becomes "adbinterface", which contains "dbi",
    // while "DB Image" keeps its blank and does not match. In the last row "nintendo" comes at the
    // end with no "switch" after it, so the android test decides.
    const Case cases[] = {
        {"DBI", "Switch", "", "", MTPDeviceProfile::dbi},
        {"Nintendo", "Switch", "", "MTP device", MTPDeviceProfile::switchMedia}, // spans two fields
        {"Acme", "Phone", "android.com: 1.0", "", MTPDeviceProfile::android},
        {"", "", "", "", MTPDeviceProfile::generic},
        {"Acme", "ADBInterface", "", "", MTPDeviceProfile::dbi}, // a plain substring test
        {"Acme", "DB Image", "", "", MTPDeviceProfile::generic},
        {"Nintendo", "Nintendo Switch", "", "DBI MTP", MTPDeviceProfile::dbi}, // dbi is tested first
        {"", "", "", "Nintendo Switch", MTPDeviceProfile::switchMedia},
        {"NINTENDO", "", "", "", MTPDeviceProfile::generic}, // "nintendo  switch": two blanks
        {"Samsung", "Android Phone", "", "Nintendo", MTPDeviceProfile::android},
    };
    for (const Case& c : cases) {
        MTPDeviceInfo info;
        info.manufacturer = QString::fromLatin1(c.manufacturer);
        info.model = QString::fromLatin1(c.model);
        info.vendorExtensionDescription = QString::fromLatin1(c.extension);
        EXPECT_EQ(MTPDeviceProfile::detect(info, QString::fromLatin1(c.usbName)), c.expected)
            << c.manufacturer << "|" << c.model << "|" << c.usbName;
    }
}

TEST(DBIStorageClassifier, ClassifiesDescriptions) {
    struct Case {
        const char* description;
        const char* label;
        DBIStorageRole expected;
    };
    // Expected roles go by the whole name once a leading number, colon and blanks are gone: "5:
    // SD" is not enough for sdCard, and "SD Card Install" is an installer although it starts with
    // "SD Card". Letter case does not matter. The label counts only when the description is empty,
    // so two blanks already keep "Album" from being used.
    const Case cases[] = {
        {"1: SD Card", "", DBIStorageRole::sdCard},
        {"  7:   Installed games  ", "", DBIStorageRole::installedGames},
        {"SD Card Install", "", DBIStorageRole::installer},
        {"NAND Install", "", DBIStorageRole::installer},
        {"Saves", "", DBIStorageRole::saves},
        {"Album", "", DBIStorageRole::album},
        {"5: SD", "", DBIStorageRole::unknown},
        {"", "Album", DBIStorageRole::album},
        {"  ", "Album", DBIStorageRole::unknown},    // not empty before trimming
        {"1:2: Saves", "", DBIStorageRole::unknown}, // one prefix only
        {"12:Saves\n", "", DBIStorageRole::saves},
        {": Saves", "", DBIStorageRole::unknown}, // digits are required
        {"SAVES", "Album", DBIStorageRole::saves},
        {"x1: Saves", "", DBIStorageRole::unknown},
    };
    for (const Case& c : cases) {
        MTPStorage storage;
        storage.description = QString::fromLatin1(c.description);
        storage.volumeLabel = QString::fromLatin1(c.label);
        EXPECT_EQ(DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi), c.expected) << c.description;
    }

    // "Saves" gives the saves role under dbi in the table above, so an unknown result here can
    // only come from the profile.
    MTPStorage saves;
    saves.description = QStringLiteral("Saves");
    for (MTPDeviceProfile other :
         {MTPDeviceProfile::switchMedia, MTPDeviceProfile::generic, MTPDeviceProfile::android})
        EXPECT_EQ(DBIStorageClassifier::role(saves, other), DBIStorageRole::unknown);
}
