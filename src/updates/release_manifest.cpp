#include "updates/release_manifest.h"

#include "base/json_coding.h"

#include <algorithm>
#include <limits>

namespace kestrune {

namespace {

constexpr qsizetype maximumComponents = 4;

[[noreturn]] void refuse(UpdateCheckError::Case errorCase) {
    throw UpdateCheckError(errorCase);
}

QUrl readURL(const json::ObjectReader& reader, const char* key) {
    const QString text = reader.string(key);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throw JSONDecodingError::dataCorrupted(reader.pathOf(key), QStringLiteral("Invalid URL string."));
    return url;
}

template <typename Enum>
Enum readCase(const json::ObjectReader& reader, const char* key,
              std::initializer_list<std::pair<const char*, Enum>> cases) {
    const QString text = reader.string(key);
    for (const auto& [word, value] : cases) {
        if (text == QLatin1String(word))
            return value;
    }
    throw JSONDecodingError::dataCorrupted(
        reader.pathOf(key), QStringLiteral("Cannot initialize from invalid String value ") + text);
}

bool isLowerHexDigest(const QString& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

} // namespace

std::optional<AppVersion> AppVersion::parse(const QString& text) {
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.isEmpty() || pieces.size() > maximumComponents)
        return std::nullopt;
    std::vector<qint64> components;
    for (const QString& piece : pieces) {
        // Only ASCII digits convert; other numeric characters, signs and spaces do not.
        if (piece.isEmpty() ||
            !std::all_of(piece.begin(), piece.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
        components.push_back(value);
    }
    return AppVersion(std::move(components));
}

int AppVersion::compare(const AppVersion& a, const AppVersion& b) {
    const std::size_t length = std::max(a.components_.size(), b.components_.size());
    for (std::size_t i = 0; i < length; ++i) {
        const qint64 left = i < a.components_.size() ? a.components_[i] : 0;
        const qint64 right = i < b.components_.size() ? b.components_[i] : 0;
        if (left != right)
            return left < right ? -1 : 1;
    }
    return 0;
}

std::optional<HTTPSOrigin> HTTPSOrigin::of(const QUrl& url) {
    if (url.scheme().toLower() != QLatin1String("https"))
        return std::nullopt;
    const QString host = url.host().toLower();
    if (host.isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    return HTTPSOrigin{host, url.port(443)};
}

QString UpdateCheckError::englishDescription() const {
    switch (case_) {
    case Case::notConfigured:
        return QStringLiteral(QT_TRID_NOOP("Update service is not configured for this build."));
    case Case::invalidResponse:
        return QStringLiteral(QT_TRID_NOOP("The update service returned an invalid response."));
    case Case::responseTooLarge:
        return QStringLiteral(QT_TRID_NOOP("The update manifest is unexpectedly large."));
    case Case::invalidManifest:
        return QStringLiteral(QT_TRID_NOOP("The update manifest is invalid."));
    case Case::untrustedHost:
        return QStringLiteral(QT_TRID_NOOP("The update link is not from the configured release host."));
    case Case::incomparableVersion:
        return QStringLiteral(QT_TRID_NOOP("This build's version cannot be compared with the release feed."));
    }
    return {};
}

ReleaseManifest ReleaseManifest::decode(const QByteArray& text) {
    const Json document = json::parse(text);
    const json::ObjectReader reader(document, QString());
    ReleaseManifest manifest;
    manifest.schema = reader.int64("schema");
    manifest.product = reader.string("product");
    manifest.version = reader.string("version");
    manifest.build = reader.int64("build");
    manifest.minimumMacOS = reader.string("minimumMacOS");
    const std::optional<PreciseDate> published =
        json::parseInternetDateTime(reader.string("publishedAt"), /*allowFraction=*/false);
    if (!published) {
        throw JSONDecodingError::dataCorrupted(
            reader.pathOf("publishedAt"), QStringLiteral("Expected date string to be ISO8601-formatted."));
    }
    manifest.publishedAt = published->toDateTime();
    manifest.downloadURL = readURL(reader, "downloadURL");
    manifest.sha256 = reader.string("sha256");
    manifest.sizeBytes = reader.uint64("sizeBytes");
    if (reader.optional("releaseNotesURL"))
        manifest.releaseNotesURL = readURL(reader, "releaseNotesURL");
    if (reader.optional("installation")) {
        manifest.installation =
            readCase<ReleaseInstallation>(reader, "installation",
                                          {{"download", ReleaseInstallation::download},
                                           {softwareUpdateWord, ReleaseInstallation::softwareUpdate}});
    }
    if (reader.optional("channel")) {
        manifest.channel = readCase<PublicReleaseChannel>(
            reader, "channel",
            {{"beta", PublicReleaseChannel::beta}, {"stable", PublicReleaseChannel::stable}});
    }
    return manifest;
}

void ReleaseManifest::validate(const QUrl& manifestURL, const std::optional<QUrl>& responseURL) const {
    using Case = UpdateCheckError::Case;
    if (schema != 1 || product != QLatin1String("kestrune") || !AppVersion::parse(version) ||
        !AppVersion::parse(minimumMacOS) || build < 1 || !isLowerHexDigest(sha256) || sizeBytes == 0)
        refuse(Case::invalidManifest);
    // One HTTPS host and port serve the manifest, end every redirect and host every link.
    const std::optional<HTTPSOrigin> origin = HTTPSOrigin::of(manifestURL);
    if (!origin || !responseURL || HTTPSOrigin::of(*responseURL) != origin ||
        HTTPSOrigin::of(downloadURL) != origin)
        refuse(Case::untrustedHost);
    if (releaseNotesURL && HTTPSOrigin::of(*releaseNotesURL) != origin)
        refuse(Case::untrustedHost);
}

QString ReleaseManifest::offerKey() const {
    return version + QLatin1Char('-') + QString::number(build);
}

} // namespace kestrune
