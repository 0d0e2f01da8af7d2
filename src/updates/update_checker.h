#pragma once

#include "updates/release_manifest.h"

#include <QSslConfiguration>
#include <QUrl>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

// What one check found; every case carries the validated manifest. On Linux the feed's minimum
// macOS is not compared, so a newer release is always "available".
struct UpdateCheckResult {
    enum class Kind { upToDate, aheadOfFeed, available };

    Kind kind = Kind::upToDate;
    ReleaseManifest manifest;

    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// The published state of update checking.
struct UpdateCheckState {
    enum class Kind { idle, checking, unconfigured, upToDate, aheadOfFeed, available, failed };

    Kind kind = Kind::idle;
    // upToDate: the published version; failed: the error's text for the user.
    QString text;
    // aheadOfFeed and available.
    std::optional<ReleaseManifest> manifest;

    static UpdateCheckState idle() { return {}; }
    static UpdateCheckState checking() { return {Kind::checking, {}, {}}; }
    static UpdateCheckState unconfigured() { return {Kind::unconfigured, {}, {}}; }
    static UpdateCheckState failed(QString text) { return {Kind::failed, std::move(text), {}}; }
    static UpdateCheckState of(const UpdateCheckResult& result);

    friend bool operator==(const UpdateCheckState&, const UpdateCheckState&) = default;
};

// A failure of the HTTP client itself (no connection, time-out, TLS). It is described in our own
// words for its kind of failure: Qt's texts are English whatever the interface language, and name
// hosts and sockets rather than what the user can do. Qt's text stays with it for diagnostics.
class UpdateTransportError : public KestruneError {
public:
    // `networkError` is a QNetworkReply::NetworkError.
    explicit UpdateTransportError(int networkError, QString qtDescription = {})
        : networkError_(networkError)
        , qtDescription_(std::move(qtDescription)) {}

    // Qt ends a transfer that ran past its time-out as "Operation canceled", which reads as if the
    // user had stopped the check.
    static UpdateTransportError timedOut();

    QString errorDomain() const override { return QStringLiteral("QNetworkReply"); }
    long errorCode() const override { return networkError_; }
    QString englishDescription() const override;
    const QString& qtDescription() const { return qtDescription_; }

private:
    int networkError_;
    QString qtDescription_;
};

// One update check: fetch the manifest over HTTPS within a size bound, decode, validate, compare.
// Keeps no state between checks. Main thread (the request itself runs in Qt's network stack).
namespace UpdateChecker {

inline constexpr qsizetype manifestByteLimit = 262'144;

struct Options {
    std::chrono::milliseconds transferTimeout{12'000};
    // Empty: the system's trust store. Tests trust their own authority here.
    std::optional<QSslConfiguration> ssl;
};

// Throws UpdateCheckError, JSONDecodingError, UpdateTransportError or CancellationError.
// `currentBuild` is nothing for a build made without a build number.
QCoro::Task<UpdateCheckResult> check(QUrl manifestURL, QString currentVersion,
                                     std::optional<qint64> currentBuild, std::stop_token stop,
                                     Options options = {});

// The version decides and the build breaks a tie. Nothing when either version is not a dotted
// number: such a build cannot say whether it is current. A build without a number cannot break a
// tie either: at the feed's own version it is up to date, never offered its own version again.
std::optional<UpdateCheckResult> evaluate(const ReleaseManifest& manifest, const QString& currentVersion,
                                          std::optional<qint64> currentBuild);

} // namespace UpdateChecker

} // namespace kestrune
