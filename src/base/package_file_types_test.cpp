/*
 * Checks the two steps from a file name to a package format: raw values match exactly, while file
 * names are lower-cased first. Thus "NSP" is no raw value, yet "Game.NSP" is a package.
 */
#include "base/package_file_types.h"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(SwitchPackageFormat, RawValuesMatchExactly) {
    EXPECT_EQ(SwitchPackageFormat::fromRawValue("nsp"), SwitchPackageFormat::nsp);
    EXPECT_EQ(SwitchPackageFormat::fromRawValue("xcz"), SwitchPackageFormat::xcz);
    EXPECT_EQ(SwitchPackageFormat::fromRawValue("NSP"), std::nullopt);
    EXPECT_EQ(SwitchPackageFormat::fromRawValue(""), std::nullopt);
    QStringList raw;
    for (SwitchPackageFormat format : SwitchPackageFormat::allCases())
        raw.append(format.rawValue());
    // Compares as a list, so the order of the cases counts too.
    EXPECT_EQ(raw, (QStringList{"nsp", "nsz", "xci", "xcz"}));
}

TEST(SwitchPackageFormat, FileNamesAreJudgedByTheirLowerCasedExtension) {
    // In "Game.nsp " the extension keeps its trailing space and matches nothing; in
    // "folder.nsp/inner" only "inner" is looked at, and it has no dot.
    const struct {
        const char* name;
        std::optional<SwitchPackageFormat> format;
    } cases[] = {
        {"Game.NSP", SwitchPackageFormat::nsp},
        {"/x/y/Game.v1.nsz", SwitchPackageFormat::nsz},
        {"cart.Xci", SwitchPackageFormat::xci},
        {"game.zip", std::nullopt},
        {"nsp", std::nullopt},
        {".nsp", std::nullopt},
        {"Game.nsp ", std::nullopt},
        {"Game.", std::nullopt},
        {"folder.nsp/inner", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SwitchPackageFormat::fromFileName(c.name), c.format) << c.name;
}
