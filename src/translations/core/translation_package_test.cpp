/*
 * Pins the JSON forms of the manifest and the preflight result, the English error texts and the
 * compatibility words. Values are read from literal JSON or built by hand, written out again and
 * compared both as values and as exact text, so a renamed key or a changed default shows up here.
 * The tests share no state and can run in any order.
 */
#include "translations/core/translation_package.h"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using Case = TranslationPackageError::Case;

// The unknown key "other" is ignored on reading, and null is treated like an absent key, so
// neither comes back when the manifest is written.
TEST(TranslationPackage, ManifestReadsStrictlyAndWritesOnlyWhatItHas) {
    const auto manifest = TranslationPackageManifest::decode(
        R"({"packageId":"p","titleIds":["0100abcd12345000"],"version":null,"other":[1,2],
            "files":[{"path":"atmosphere/contents/0100ABCD12345000/a","bytes":18446744073709551615,"sha256":null}]})");
    EXPECT_EQ(manifest.packageID, QStringLiteral("p"));
    EXPECT_EQ(manifest.version, std::nullopt);
    EXPECT_EQ(manifest.compatibleGameVersions, std::nullopt);
    ASSERT_TRUE(manifest.files);
    ASSERT_EQ(manifest.files->size(), 1);
    // The largest 64-bit value, 2^64 - 1, is not representable as a double, so the size has to
    // stay an integer from parsing to writing.
    EXPECT_EQ(manifest.files->at(0).bytes, std::numeric_limits<quint64>::max());
    EXPECT_EQ(manifest.files->at(0).sha256, std::nullopt);
    EXPECT_EQ(TranslationPackageManifest::fromJson(manifest.toJson()), manifest);
    // Keys come out in alphabetical order, and the title ID keeps its lower-case letters: decoding
    // does not normalise it.
    EXPECT_EQ(manifest.toJson().dump(),
              R"({"files":[{"bytes":18446744073709551615,"path":"atmosphere/contents/0100ABCD12345000/a"}],)"
              R"("packageId":"p","titleIds":["0100abcd12345000"]})");

    // Each text breaks one rule: not JSON, not an object, or a field of the wrong type. A size of
    // 1e3 is refused although it equals 1000.
    for (const char* invalid :
         {"", "null", "\"text\"", R"({"version":1})", R"({"compatibleGameVersions":[1]})", R"({"files":{}})",
          R"({"files":[{"path":"a","bytes":"5"}]})", R"({"files":[{"path":"a","bytes":1e3}]})",
          R"({"files":[{"path":"a","sha256":5}]})"})
        EXPECT_THROW(TranslationPackageManifest::decode(invalid), JSONDecodingError) << invalid;
}

// The payload with "%1" and "%@" shows that text taken from a file name is never treated as a
// placeholder itself.
TEST(TranslationPackage, ErrorTextsCarryTheirPayloadVerbatim) {
    const struct {
        TranslationPackageError error;
        const char* english;
    } cases[] = {
        {{Case::missingTitleID, QStringLiteral("0100ABCD12345000, 0100ABCD12346000")},
         "The package does not contain the expected Title ID 0100ABCD12345000, 0100ABCD12346000."},
        {{Case::malformedManifest, QStringLiteral("version must not be empty")},
         "The package manifest is invalid: version must not be empty"},
        {{Case::unexpectedFile, QStringLiteral("atmosphere/100%1 %@.bin")},
         "The package contains an undeclared file: atmosphere/100%1 %@.bin"},
        {{Case::hashMismatch, QStringLiteral("a/b")}, "The manifest hash does not match a/b."},
        {{Case::missingAtmosphere}, "The selected folder does not contain an atmosphere/contents package."},
        {{Case::noFiles}, "The package does not contain any translation files."},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.error.englishDescription(), QString::fromUtf8(item.english));
        EXPECT_EQ(item.error.errorDescription(), QString::fromUtf8(item.english))
            << "English is the test language";
    }
    // Equality has to look at the case as well as the payload, since other tests compare whole
    // errors.
    EXPECT_NE(TranslationPackageError(Case::unsafePath, QStringLiteral("a")),
              TranslationPackageError(Case::unexpectedFile, QStringLiteral("a")));
}

TEST(TranslationPackage, PreflightResultsCodeBothWays) {
    TranslationPackagePreflightResult result;
    // The last two bytes before the slash are "é" in UTF-8; they and the spaces return
    // percent-encoded in the URL below.
    result.sourceURL = QString::fromUtf8("/home/user/Fan patch \xC3\xA9/atmosphere");
    result.packageID = QStringLiteral("fan.patch");
    result.titleIDs = {QStringLiteral("0100ABCD12345000")};
    result.compatibility = TranslationPackageCompatibility::matched;
    result.compatibilityDetail = QStringLiteral("Compatible with game version 1.0.1.");
    result.manifestPresent = true;
    result.files = {{QStringLiteral("atmosphere/contents/0100ABCD12345000/a.bin"), 5, QString(64, u'a')}};
    result.totalBytes = 5;
    result.sourceFingerprint.exists = true;
    result.sourceFingerprint.isDirectory = true;
    // Both numbers together need 19 digits, more than a double keeps, so they cannot pass through
    // one floating-point value unchanged.
    result.sourceFingerprint.modifiedAt = PreciseDate{1'765'000'000, 123'456'789};

    const QByteArray bytes = json::serialize(result.toJson());
    EXPECT_TRUE(bytes.contains(R"("sourceURL":"file:\/\/\/home\/user\/Fan%20patch%20%C3%A9\/atmosphere")"))
        << bytes.constData();
    // An unset version leaves its key out instead of writing null.
    EXPECT_FALSE(bytes.contains("\"version\""));
    const auto read = TranslationPackagePreflightResult::fromJson(json::parse(bytes), QString());
    EXPECT_EQ(read, result);
    EXPECT_EQ(read.id(), result.id());

    // Starting from a valid object leaves the web address as the one possible reason for the
    // exception.
    Json broken = result.toJson();
    broken["sourceURL"] = "https://example.org/a";
    EXPECT_THROW(TranslationPackagePreflightResult::fromJson(broken, QString()), JSONDecodingError);
}

TEST(TranslationPackage, CompatibilityTexts) {
    for (const auto compatibility :
         {TranslationPackageCompatibility::matched, TranslationPackageCompatibility::mismatch,
          TranslationPackageCompatibility::unknown})
        EXPECT_EQ(compatibilityFromText(compatibilityText(compatibility)), compatibility);
    EXPECT_EQ(compatibilityText(TranslationPackageCompatibility::mismatch), QStringLiteral("mismatch"));
    // Reading is case-sensitive, and an unknown word gives nothing instead of throwing.
    EXPECT_EQ(compatibilityFromText(QStringLiteral("Matched")), std::nullopt);
}

} // namespace
} // namespace kestrune
