#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace kestrune {

// A dotted numeric version of one to four components; missing components count as 0.
class AppVersion {
public:
    // Nothing unless every piece between the dots is a base-10 number that fits 64 bits.
    static std::optional<AppVersion> parse(const QString& text);

    const std::vector<qint64>& components() const { return components_; }

    friend bool operator==(const AppVersion& a, const AppVersion& b) { return compare(a, b) == 0; }
    friend bool operator<(const AppVersion& a, const AppVersion& b) { return compare(a, b) < 0; }

private:
    explicit AppVersion(std::vector<qint64> components)
        : components_(std::move(components)) {}
    static int compare(const AppVersion& a, const AppVersion& b);

    std::vector<qint64> components_;
};

// Where an HTTPS link points, reduced to what must match: the lower-cased host and the port.
struct HTTPSOrigin {
    QString host;
    int port = 443;

    // Nothing unless the link is https with a host and carries no user name or password.
    static std::optional<HTTPSOrigin> of(const QUrl& url);

    friend bool operator==(const HTTPSOrigin&, const HTTPSOrigin&) = default;
};

class UpdateCheckError : public KestruneError {
public:
    enum class Case {
        notConfigured,
        invalidResponse,
        responseTooLarge,
        invalidManifest,
        untrustedHost,
        // The running build's own version is not a dotted number ("1.2-beta", "development").
        incomparableVersion,
    };

    explicit UpdateCheckError(Case errorCase)
        : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString errorDomain() const override { return QStringLiteral("Kestrune.UpdateCheckError"); }
    long errorCode() const override { return static_cast<long>(case_); }
    QString englishDescription() const override;

private:
    Case case_;
};

// How a release is installed. Without a software-update framework on Linux both end in the
// browser; the framework's word is still accepted because the feed is shared.
enum class ReleaseInstallation { download, softwareUpdate };
enum class PublicReleaseChannel { beta, stable };

// The newest release as the publisher describes it at one HTTPS location.
struct ReleaseManifest {
    qint64 schema = 1;
    QString product;
    QString version;
    qint64 build = 0;
    QString minimumMacOS;
    QDateTime publishedAt;
    QUrl downloadURL;
    QString sha256;
    quint64 sizeBytes = 0;
    std::optional<QUrl> releaseNotesURL;
    std::optional<ReleaseInstallation> installation;
    std::optional<PublicReleaseChannel> channel;

    // The JSON text of ReleaseInstallation::softwareUpdate.
    static constexpr const char* softwareUpdateWord = "sparkle";

    // Strict decoding: required keys present and not null, exact types, dates without fractions,
    // enumeration texts in exact case. Throws JSONDecodingError.
    static ReleaseManifest decode(const QByteArray& json);

    // The content and one-origin rules, in order; throws UpdateCheckError (invalidManifest or
    // untrustedHost) at the first that fails. responseURL is the request's final URL, if any.
    void validate(const QUrl& manifestURL, const std::optional<QUrl>& responseURL) const;

    // Whether the release is fetched with the browser: every kind is on Linux, but the texts differ
    // for a manifest that names the download kind.
    bool namesDownload() const { return installation == ReleaseInstallation::download; }
    // "version-build", the key of the once-per-release offer.
    QString offerKey() const;

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

} // namespace kestrune
