#include "base/json_coding.h"
#include "base/settings_store.h"
#include "updates/release_manifest.h"
#include "updates/update_checker.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Case = UpdateCheckError::Case;

const QUrl manifestURL(QStringLiteral("https://updates.example.org/latest.json"));

Json validDocument() {
    return Json{{"schema", 1},
                {"product", "kestrune"},
                {"version", "1.4.2"},
                {"build", 57},
                {"minimumMacOS", "12.0"},
                {"publishedAt", "2026-03-01T10:00:00Z"},
                {"downloadURL", "https://updates.example.org/Kestrune-1.4.2.tar.gz"},
                {"sha256", std::string(64, 'a')},
                {"sizeBytes", 1500000}};
}

ReleaseManifest decode(const Json& document) {
    return ReleaseManifest::decode(QByteArray::fromStdString(document.dump()));
}

std::optional<Case> validationError(const Json& document, std::optional<QUrl> responseURL = manifestURL) {
    try {
        decode(document).validate(manifestURL, responseURL);
        return std::nullopt;
    } catch (const UpdateCheckError& error) {
        return error.errorCase();
    }
}

TEST(ReleaseManifest, AManifestWithEveryRuleMetAndNoOptionalKeysValidates) {
    const ReleaseManifest manifest = decode(validDocument());
    EXPECT_EQ(validationError(validDocument()), std::nullopt);
    EXPECT_FALSE(manifest.installation.has_value());
    EXPECT_FALSE(manifest.namesDownload());
    EXPECT_EQ(manifest.publishedAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(manifest.offerKey(), QStringLiteral("1.4.2-57"));
}

TEST(ReleaseManifest, EachBrokenRuleRefusesTheWholeManifest) {
    struct Row {
        const char* what;
        const char* key;
        Json value;
        std::optional<Case> expected;
    };
    const std::string onHost = "https://updates.example.org/";
    const std::vector<Row> rows = {
        {"schema 2", "schema", 2, Case::invalidManifest},
        {"product with a capital", "product", "Kestrune", Case::invalidManifest},
        {"four components", "version", "1.2.3.4", std::nullopt},
        {"five components", "version", "1.2.3.4.5", Case::invalidManifest},
        {"two dots in a row", "version", "1..2", Case::invalidManifest},
        {"trailing dot", "version", "1.2.", Case::invalidManifest},
        {"hyphen suffix", "version", "1.2-beta", Case::invalidManifest},
        {"minimum not a version", "minimumMacOS", "twelve", Case::invalidManifest},
        {"build 0", "build", 0, Case::invalidManifest},
        {"negative build", "build", -3, Case::invalidManifest},
        {"digest of 63", "sha256", std::string(63, 'a'), Case::invalidManifest},
        {"digest of 65", "sha256", std::string(65, 'a'), Case::invalidManifest},
        {"upper-case digest", "sha256", std::string(63, 'a') + "F", Case::invalidManifest},
        {"size 0", "sizeBytes", 0, Case::invalidManifest},
        {"size 1", "sizeBytes", 1, std::nullopt},
        {"download on another host", "downloadURL", "https://mirror.example.org/k.tar.gz",
         Case::untrustedHost},
        {"download on another port", "downloadURL", "https://updates.example.org:8443/k.tar.gz",
         Case::untrustedHost},
        {"download over plain HTTP", "downloadURL", "http://updates.example.org/k.tar.gz",
         Case::untrustedHost},
        {"download with a user name", "downloadURL", "https://me@updates.example.org/k.tar.gz",
         Case::untrustedHost},
        {"same host in capitals, explicit 443", "downloadURL", "https://UPDATES.Example.org:443/k.tar.gz",
         std::nullopt},
        {"notes on another host", "releaseNotesURL", "https://notes.example.org/1.4.2", Case::untrustedHost},
        {"notes on the host", "releaseNotesURL", onHost + "notes/1.4.2", std::nullopt},
    };
    for (const Row& row : rows) {
        Json document = validDocument();
        document[row.key] = row.value;
        EXPECT_EQ(validationError(document), row.expected) << row.what;
    }
}

TEST(ReleaseManifest, TheFinalResponseURLMustEndOnTheManifestsOrigin) {
    EXPECT_EQ(validationError(validDocument(), QUrl(QStringLiteral("https://cdn.example.org/latest.json"))),
              Case::untrustedHost);
    EXPECT_EQ(validationError(validDocument(), std::nullopt), Case::untrustedHost);
    EXPECT_EQ(
        validationError(validDocument(), QUrl(QStringLiteral("https://updates.example.org/moved.json"))),
        std::nullopt);
    // A manifest location that is no HTTPS origin trusts nothing.
    EXPECT_THROW(decode(validDocument())
                     .validate(QUrl(QStringLiteral("http://updates.example.org/latest.json")),
                               QUrl(QStringLiteral("http://updates.example.org/latest.json"))),
                 UpdateCheckError);
}

TEST(ReleaseManifest, FormatFaultsMakeTheDocumentUndecodable) {
    struct Row {
        const char* what;
        const char* key;
        Json value;
    };
    const std::vector<Row> rows = {
        {"installation in other case", "installation", "Download"},
        {"channel in other case", "channel", "Beta"},
        {"unknown installation", "installation", "appstore"},
        {"negative size", "sizeBytes", -1},
        {"fractional build", "build", 1.5},
        {"build as text", "build", "57"},
        {"null required key", "version", nullptr},
        {"date with fractions", "publishedAt", "2026-03-01T10:00:00.250Z"},
        {"date without zone", "publishedAt", "2026-03-01T10:00:00"},
        {"date only", "publishedAt", "2026-03-01"},
        {"empty link", "downloadURL", ""},
    };
    for (const Row& row : rows) {
        Json document = validDocument();
        document[row.key] = row.value;
        EXPECT_THROW(decode(document), JSONDecodingError) << row.what;
    }
    Json missing = validDocument();
    missing.erase("sha256");
    EXPECT_THROW(decode(missing), JSONDecodingError);
    EXPECT_THROW(ReleaseManifest::decode(QByteArray()), JSONDecodingError);
}

TEST(ReleaseManifest, OptionalKeysReadNullAsAbsentAndUnknownKeysAreIgnored) {
    Json document = validDocument();
    document["releaseNotesURL"] = nullptr;
    document["installation"] = nullptr;
    document["channel"] = "stable";
    document["futureKey"] = {1, 2};
    const ReleaseManifest manifest = decode(document);
    EXPECT_FALSE(manifest.releaseNotesURL.has_value());
    EXPECT_FALSE(manifest.installation.has_value());
    EXPECT_EQ(manifest.channel, PublicReleaseChannel::stable);

    document["installation"] = "download";
    EXPECT_TRUE(decode(document).namesDownload());
    document["installation"] = ReleaseManifest::softwareUpdateWord;
    EXPECT_EQ(decode(document).installation, ReleaseInstallation::softwareUpdate);
}

TEST(AppVersion, ParsesOneToFourDecimalComponents) {
    struct Row {
        const char* text;
        std::vector<qint64> components; // empty: not a version
    };
    const std::vector<Row> rows = {
        {"1", {1}},
        {"01.2", {1, 2}},
        {"1.2.3.4", {1, 2, 3, 4}},
        {"9223372036854775807", {9223372036854775807LL}},
        {"9223372036854775808", {}},
        {"", {}},
        {"1.2.3.4.5", {}},
        {"1..2", {}},
        {"1.", {}},
        {".1", {}},
        {"v1.2", {}},
        {" 1.2", {}},
        {"+1.2", {}},
        {"-1", {}},
        {"1.2-beta", {}},
        {"development", {}},
        {"\u0661.2", {}}, // a numeric character that is no ASCII digit
    };
    for (const Row& row : rows) {
        const std::optional<AppVersion> version = AppVersion::parse(QString::fromUtf8(row.text));
        if (row.components.empty())
            EXPECT_FALSE(version.has_value()) << row.text;
        else
            EXPECT_EQ(version ? version->components() : std::vector<qint64>{}, row.components) << row.text;
    }
}

TEST(AppVersion, MissingComponentsCountAsZero) {
    const auto v = [](const char* text) { return *AppVersion::parse(QString::fromLatin1(text)); };
    EXPECT_EQ(v("1.2"), v("1.2.0.0"));
    EXPECT_TRUE(v("1.99.99.99") < v("2"));
    EXPECT_TRUE(v("1.9") < v("1.10"));
    EXPECT_FALSE(v("1.2.0") < v("1.2"));
    EXPECT_FALSE(v("1.2.1") < v("1.2"));
}

TEST(HTTPSOrigin, KeepsOnlyHostAndPort) {
    const auto origin = [](const char* text) { return HTTPSOrigin::of(QUrl(QString::fromLatin1(text))); };
    EXPECT_EQ(origin("https://Updates.Example.org/a"), origin("https://updates.example.org:443/b?c"));
    EXPECT_NE(origin("https://updates.example.org/"), origin("https://updates.example.org:8443/"));
    EXPECT_FALSE(origin("http://updates.example.org/").has_value());
    EXPECT_FALSE(origin("https:///latest.json").has_value());
    EXPECT_FALSE(origin("https://user:secret@updates.example.org/").has_value());
    EXPECT_FALSE(origin("https://:secret@updates.example.org/").has_value());
}

TEST(UpdateCheckerEvaluate, TheVersionDecidesAndTheBuildBreaksTies) {
    using Kind = UpdateCheckResult::Kind;
    struct Row {
        const char* feed;
        qint64 feedBuild;
        const char* running;
        std::optional<qint64> runningBuild;
        std::optional<Kind> expected;
    };
    const std::vector<Row> rows = {
        {"1.2.0", 10, "1.2", 12, Kind::aheadOfFeed},
        {"1.2", 12, "1.2", 12, Kind::upToDate},
        {"1.2", 13, "1.2", 12, Kind::available},
        {"1.3", 5, "1.2", 40, Kind::available},
        {"1.1", 99, "1.2", 1, Kind::aheadOfFeed},
        {"2", 1, "1.99.99.99", 500, Kind::available},
        // A build made without a number is current at the feed's version, never offered it again,
        // and still offered a newer version.
        {"0.1.0", 7, "0.1.0", std::nullopt, Kind::upToDate},
        {"0.1.0", 0, "0.1.0", std::nullopt, Kind::upToDate},
        {"0.1.1", 1, "0.1.0", std::nullopt, Kind::available},
        {"0.0.9", 90, "0.1.0", std::nullopt, Kind::aheadOfFeed},
        // A running version that is no dotted number cannot be judged either way.
        {"1.2", 12, "1.2-beta", 12, std::nullopt},
        {"1.2", 12, "development", 0, std::nullopt},
    };
    for (const Row& row : rows) {
        ReleaseManifest manifest = decode(validDocument());
        manifest.version = QString::fromLatin1(row.feed);
        manifest.build = row.feedBuild;
        const std::optional<UpdateCheckResult> result =
            UpdateChecker::evaluate(manifest, QString::fromLatin1(row.running), row.runningBuild);
        EXPECT_EQ(result ? std::optional<Kind>(result->kind) : std::nullopt, row.expected)
            << row.feed << " " << row.feedBuild << " against " << row.running << " "
            << row.runningBuild.value_or(-1);
    }
}

TEST(UpdateCheckerEvaluate, TheMinimumSystemVersionIsNotComparedOnLinux) {
    Json document = validDocument();
    document["minimumMacOS"] = "99.0";
    const std::optional<UpdateCheckResult> result = UpdateChecker::evaluate(decode(document), "1.0", 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, UpdateCheckResult::Kind::available);
}

TEST(UpdateCheckError, AnIncomparableVersionIsDescribedInTheInterfaceLanguage) {
    auto settings = SettingsStore::inMemory();
    setInterfaceSettingsStore(settings);
    const UpdateCheckError error(Case::incomparableVersion);
    EXPECT_EQ(error.errorDescription(),
              QStringLiteral("This build's version cannot be compared with the release feed."));
    const std::pair<const char*, QString> translations[] = {
        {"ru", QStringLiteral("Версию этой сборки невозможно сравнить с лентой выпусков.")},
        {"es",
         QStringLiteral("La versión de esta compilación no se puede comparar con el canal de versiones.")},
        {"pt-BR", QStringLiteral("A versão desta compilação não pode ser comparada com o feed de versões.")},
    };
    for (const auto& [language, text] : translations) {
        settings->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        EXPECT_EQ(error.errorDescription(), text) << language;
    }
    setInterfaceSettingsStore(nullptr);
}

} // namespace
} // namespace kestrune
