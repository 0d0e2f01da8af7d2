/*
 * Pins down which names count as Finder's metadata and how characters are counted, with combining
 * marks as the hard cases for both.
 */
#include "base/macos_metadata.h"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(MacMetadataName, FollowsTheFinderNamesExactly) {
    const struct {
        QString name;
        bool metadata;
    } cases[] = {
        {".DS_Store", true},
        {"._a", true},
        {"._photo.jpg", true},
        {QStringLiteral("._\u00E9"), true},
        {QStringLiteral("._e\u0301"), true}, // decomposed: still three characters
        {"._", false},
        {".ds_store", false},
        {"DS_Store", false},
        {".DS_Store ", false},
        {"_.a", false},
        {"", false},
        {QStringLiteral("._\u0301x"), false}, // the underscore carries a mark: no "._" prefix
    };
    for (const auto& c : cases)
        EXPECT_EQ(isMacMetadataName(c.name), c.metadata) << c.name.toStdString();
}

TEST(MacMetadataName, CountsUserPerceivedCharacters) {
    EXPECT_EQ(graphemeCount(""), 0);
    EXPECT_EQ(graphemeCount("abc"), 3);
    EXPECT_EQ(graphemeCount(QStringLiteral("e\u0301")), 1);
    // Three emoji held together by two zero-width joiners: five code points and eight UTF-16
    // units, yet one character to the reader, so neither of those counts would do.
    EXPECT_EQ(graphemeCount(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")), 1);
}
