/*
 * Checks which catalogue documents are accepted, which screenshot addresses pass, and how files on
 * disk and the built-in resource load. The first two tests are tables: each row becomes a JSON
 * document, goes through decodes, and has the yes or no compared with the expected one. The last
 * test writes real files to a temporary folder and goes through catalogAt, where a fault shows as
 * an empty list and not as an exception.
 */
#include "testing/local_test_files.h"
#include "translations/core/translation_catalog.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// One item in a catalogue of the given schema, with `item` spliced into the item's object.
QByteArray catalogWith(const char* item, int schema = 1) {
    // The text goes in right after the empty screenshot list and before the closing brace of the
    // item, so a non-empty `item` must begin with a comma. An empty string leaves the plain valid
    // item, which lets a row differ from a good document in one point.
    return QByteArray(R"({"schema":)") + QByteArray::number(schema) +
           R"(,"items":[{"title":"Game","version":"1.0","titleID":"0100ABCD12345000","screenshotURLs":[])" +
           item + "}]}";
}

// Only JSONDecodingError counts as a refusal. An exception of another type escapes into the test
// and fails it, so it can't pass for an expected "false".
bool decodes(const QByteArray& bytes) {
    try {
        TranslationCatalogItem::decodeCatalog(bytes);
        return true;
    } catch (const JSONDecodingError&) {
        return false;
    }
}

// The valid rows matter as much as the faulty ones: they pin down that unknown keys are ignored,
// that null counts as absent, and that a catalogue without items is accepted.
TEST(TranslationCatalog, AnyFaultEmptiesTheWholeCatalogue) {
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"a plain item", catalogWith(""), true},
        {"an extra key", catalogWith(R"(,"publisher":"someone")"), true},
        {"a verified version equal to the version", catalogWith(R"(,"hardwareVerifiedVersion":"1.0")"), true},
        {"a null verified version", catalogWith(R"(,"hardwareVerifiedVersion":null)"), true},
        {"no items", R"({"schema":1,"items":[]})", true},
        {"a blank title",
         R"({"schema":1,"items":[{"title":" ","version":"1","titleID":"0100ABCD12345000","screenshotURLs":[]}]})",
         true},
        {"schema 2", catalogWith("", 2), false},
        {"no schema", R"({"items":[]})", false},
        {"items not a list", R"({"schema":1,"items":{}})", false},
        {"a lower-case title ID",
         R"({"schema":1,"items":[{"title":"G","version":"1","titleID":"0100abcd12345000","screenshotURLs":[]}]})",
         false},
        {"a title ID of 15 digits",
         R"({"schema":1,"items":[{"title":"G","version":"1","titleID":"0100ABCD1234500","screenshotURLs":[]}]})",
         false},
        {"two items with one title ID",
         R"({"schema":1,"items":[{"title":"G","version":"1","titleID":"0100ABCD12345000","screenshotURLs":[]},
                                 {"title":"H","version":"2","titleID":"0100ABCD12345000","screenshotURLs":[]}]})",
         false},
        {"an empty title",
         R"({"schema":1,"items":[{"title":"","version":"1","titleID":"0100ABCD12345000","screenshotURLs":[]}]})",
         false},
        {"an empty version",
         R"({"schema":1,"items":[{"title":"G","version":"","titleID":"0100ABCD12345000","screenshotURLs":[]}]})",
         false},
        {"no screenshot list",
         R"({"schema":1,"items":[{"title":"G","version":"1","titleID":"0100ABCD12345000"}]})", false},
        {"another verified version", catalogWith(R"(,"hardwareVerifiedVersion":"0.9")"), false},
    };
    // EXPECT keeps the loop going after a mismatch, and the row's name in the message tells which
    // document failed.
    for (const auto& test : cases)
        EXPECT_EQ(decodes(test.bytes), test.valid) << test.name;
}

TEST(TranslationCatalog, ScreenshotAddressesMustBeHttpsWithAHost) {
    const struct {
        const char* address;
        bool valid;
    } cases[] = {
        {"https://example.org/shot.png", true},
        {"https://example.org", true},
        {"http://example.org/shot.png", false},
        {"HTTPS://example.org/shot.png", false},
        {"https:///shot.png", false},
        {"https:shot.png", false},
        {"", false},
        {"https://exa mple.org/", false},
    };
    for (const auto& test : cases) {
        // The address is pasted into the JSON without escaping, so a new row must not contain a
        // quotation mark or a backslash, or it would test the parser instead of the address rule.
        const QByteArray bytes =
            R"({"schema":1,"items":[{"title":"G","version":"1","titleID":"0100ABCD12345000","screenshotURLs":[")" +
            QByteArray(test.address) + R"("]}]})";
        EXPECT_EQ(decodes(bytes), test.valid) << test.address;
    }
}

TEST(TranslationCatalog, ItemsKeepTheirOrderAndFaultyFilesGiveNothing) {
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.json"));
    // "Zelda" stands before "Astral" on purpose for the order check: sorting by title would swap
    // them and fail the comparisons below.
    testing::writeFile(good, R"({"schema":1,"items":[
        {"title":"Zelda","version":"2.0","titleID":"01007EF00011E000","hardwareVerifiedVersion":"2.0",
         "screenshotURLs":["https://example.org/a.png","https://example.org/b.png"]},
        {"title":"Astral","version":"1.0","titleID":"0100ABCD12345000","screenshotURLs":[]}]})");
    const auto items = TranslationCatalogItem::catalogAt(good);
    // ASSERT stops the test here on a wrong count, since at() below must not be given an index
    // past the end.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0).id(), QStringLiteral("01007EF00011E000"));
    EXPECT_EQ(items.at(0).hardwareVerifiedVersion, QStringLiteral("2.0"));
    ASSERT_EQ(items.at(0).screenshotURLs.size(), 2);
    EXPECT_EQ(items.at(0).screenshotURLs.at(1).toString(), QStringLiteral("https://example.org/b.png"));
    EXPECT_EQ(items.at(1).title, QStringLiteral("Astral"));
    EXPECT_EQ(items.at(1).hardwareVerifiedVersion, std::nullopt);
    // An absent verified version is left out of the JSON, not written as null.
    EXPECT_FALSE(items.at(1).toJson().contains("hardwareVerifiedVersion"));

    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    // The text breaks off inside the list, so it fails in parsing, before any catalogue rule is
    // reached.
    testing::writeFile(bad, "{\"schema\":1,\"items\":[");
    EXPECT_TRUE(TranslationCatalogItem::catalogAt(bad).isEmpty());
    EXPECT_TRUE(TranslationCatalogItem::catalogAt(dir.filePath(QStringLiteral("missing.json"))).isEmpty());

    // The shipped resource is there and passes its own checks.
    const QByteArray shipped = testing::fileContents(QStringLiteral(":/TranslationCatalog.json"));
    // catalog() would hide a missing or faulty resource behind an empty list, so the raw bytes are
    // read and decoded here, where a fault fails the test.
    EXPECT_FALSE(shipped.isEmpty());
    EXPECT_TRUE(decodes(shipped));
    // Equal addresses show that both calls return the same stored list and not a fresh copy.
    EXPECT_EQ(&TranslationCatalogItem::catalog(), &TranslationCatalogItem::catalog());
}

} // namespace
} // namespace kestrune
