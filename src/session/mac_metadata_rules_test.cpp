/*
 * Tests the storage rule and the rule for an approved file with made-up storages and objects. Each
 * refusal varies one condition, so a failure points to the check that broke.
 */
#include "session/mac_metadata_rules.h"
#include "testing/scripted_device.h"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

TEST(MacMetadataRules, AllowsCleanupOnWritableStoragesAndOnlyTheSDCardOfDBI) {
    MTPStorage sdCard = testStorage(1, "1: SD Card");
    MTPStorage installer = testStorage(3, "SD Card install");
    MTPStorage readOnly = testStorage(4, "Phone");
    readOnly.accessCapability = 1;
    EXPECT_TRUE(MacMetadataCleanup::allowsCleanup(sdCard, MTPDeviceProfile::dbi));
    EXPECT_FALSE(MacMetadataCleanup::allowsCleanup(installer, MTPDeviceProfile::dbi));
    // The storage refused on DBI is accepted under another profile, since its role matters for DBI
    // alone.
    EXPECT_TRUE(MacMetadataCleanup::allowsCleanup(installer, MTPDeviceProfile::android));
    EXPECT_TRUE(MacMetadataCleanup::allowsCleanup(testStorage(5, "Internal"), MTPDeviceProfile::generic));
    EXPECT_FALSE(MacMetadataCleanup::allowsCleanup(readOnly, MTPDeviceProfile::generic));
    // The access check comes before the role check, so a description naming the SD card does not
    // help a read-only storage.
    readOnly.description = "SD Card";
    EXPECT_FALSE(MacMetadataCleanup::allowsCleanup(readOnly, MTPDeviceProfile::dbi));
}

TEST(MacMetadataRules, AnApprovedFileMustBeTheOnlyOneOfItsNameAndUnchanged) {
    const MTPObject approved = testFile(5, "._a", 4096);
    EXPECT_TRUE(MacMetadataCleanup::approvedFileIsUnchanged(approved, {testFile(9, "a", 1), approved}));
    MTPObject grown = approved;
    // Same handle and name but one byte more: the object changed after approval.
    grown.size += 1;
    EXPECT_FALSE(MacMetadataCleanup::approvedFileIsUnchanged(approved, {grown}));
    EXPECT_FALSE(MacMetadataCleanup::approvedFileIsUnchanged(approved, {}));
    // "._A" equals "._a" when case is ignored, so the exact match is no longer the only one.
    EXPECT_FALSE(MacMetadataCleanup::approvedFileIsUnchanged(approved, {approved, testFile(6, "._A", 1)}));
    // The listing matches perfectly here; the refusal comes from the name, which is not a metadata
    // name.
    EXPECT_FALSE(MacMetadataCleanup::approvedFileIsUnchanged(testFile(5, "a", 1), {testFile(5, "a", 1)}));
}

} // namespace
} // namespace kestrune::testing
