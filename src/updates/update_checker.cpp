#include "updates/update_checker.h"

#include "base/json_coding.h"
#include "base/localization.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <qcoro/qcorosignal.h>

namespace kestrune {

UpdateTransportError UpdateTransportError::timedOut() {
    return UpdateTransportError(QNetworkReply::TimeoutError);
}

QString UpdateTransportError::englishDescription() const {
    switch (QNetworkReply::NetworkError(networkError_)) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral(QT_TRID_NOOP("The update server did not answer in time."));
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral(QT_TRID_NOOP(
            "The update server could not be found. Check the network connection, then try again."));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral(QT_TRID_NOOP(
            "Kestrune could not reach the update server. Check the network connection, then try again."));
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral(QT_TRID_NOOP(
            "The update server’s identity could not be verified, so Kestrune did not trust its answer."));
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral(QT_TRID_NOOP("The proxy did not pass the request on to the update server. "
                                           "Check the proxy settings, then try again."));
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral(
            QT_TRID_NOOP("The update server sent the request on to an address Kestrune does not follow."));
    default:
        return QStringLiteral(QT_TRID_NOOP("Kestrune could not get an answer from the update server."));
    }
}

UpdateCheckState UpdateCheckState::of(const UpdateCheckResult& result) {
    switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
        return {Kind::upToDate, result.manifest.version, {}};
    case UpdateCheckResult::Kind::aheadOfFeed:
        return {Kind::aheadOfFeed, {}, result.manifest};
    case UpdateCheckResult::Kind::available:
        return {Kind::available, {}, result.manifest};
    }
    return {};
}

namespace UpdateChecker {

namespace {

// Deleted through the event loop: the objects below may still be inside one of their own signals
// when the check ends.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// What the reply's signals learn while the coroutine waits for its end.
struct Reading {
    QByteArray body;
    bool headJudged = false;
    bool cancelled = false;
    std::optional<UpdateCheckError::Case> refused;
};

bool isRedirectError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError;
}

void refuse(QNetworkReply& reply, Reading& reading, UpdateCheckError::Case errorCase) {
    if (!reading.refused && !reading.cancelled)
        reading.refused = errorCase;
    reply.abort();
}

// The status and the announced length, once the final response's head is there. A redirect's head
// is passed over while the transfer runs: the manager follows it.
void judgeHead(QNetworkReply& reply, Reading& reading, bool finished = false) {
    if (reading.headJudged || reading.refused)
        return;
    const QVariant statusValue = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return;
    const int status = statusValue.toInt();
    if (status >= 300 && status < 400 && !finished)
        return;
    reading.headJudged = true;
    if (status != 200)
        return refuse(reply, reading, UpdateCheckError::Case::invalidResponse);
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > manifestByteLimit)
        refuse(reply, reading, UpdateCheckError::Case::responseTooLarge);
}

} // namespace

std::optional<UpdateCheckResult> evaluate(const ReleaseManifest& manifest, const QString& currentVersion,
                                          std::optional<qint64> currentBuild) {
    using Kind = UpdateCheckResult::Kind;
    const std::optional<AppVersion> feed = AppVersion::parse(manifest.version);
    const std::optional<AppVersion> running = AppVersion::parse(currentVersion);
    if (!feed || !running)
        return std::nullopt;
    if (*feed < *running)
        return UpdateCheckResult{Kind::aheadOfFeed, manifest};
    if (*feed == *running) {
        if (!currentBuild || manifest.build == *currentBuild)
            return UpdateCheckResult{Kind::upToDate, manifest};
        if (manifest.build < *currentBuild)
            return UpdateCheckResult{Kind::aheadOfFeed, manifest};
    }
    return UpdateCheckResult{Kind::available, manifest};
}

QCoro::Task<UpdateCheckResult> check(QUrl manifestURL, QString currentVersion,
                                     std::optional<qint64> currentBuild, std::stop_token stop,
                                     Options options) {
    // Refused before any traffic: a plain-HTTP feed could be rewritten on the way.
    if (manifestURL.scheme() != QLatin1String("https") || manifestURL.host().isEmpty())
        throw UpdateCheckError(UpdateCheckError::Case::untrustedHost);
    // A build whose version is no dotted number cannot be judged; asking the feed would not help.
    if (!AppVersion::parse(currentVersion))
        throw UpdateCheckError(UpdateCheckError::Case::incomparableVersion);
    checkCancellation(stop);

    std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager(new QNetworkAccessManager);
    std::unique_ptr<QTimer, LaterDeleter> resume(new QTimer);
    resume->setSingleShot(true);
    QNetworkRequest request(manifestURL);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(static_cast<int>(options.transferTimeout.count()));
    if (options.ssl)
        request.setSslConfiguration(*options.ssl);
    // The manager's default redirect policy follows redirects but never from HTTPS to HTTP.
    QNetworkReply* reply = manager->get(request);
    auto reading = std::make_shared<Reading>();

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [reply, reading] { judgeHead(*reply, *reading); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, reading] {
        judgeHead(*reply, *reading);
        if (reading->refused || reading->cancelled)
            return;
        const QByteArray bytes = reply->readAll();
        // Checked before the buffer grows, so an endless body never grows it past the bound.
        if (reading->body.size() + bytes.size() > manifestByteLimit)
            return refuse(*reply, *reading, UpdateCheckError::Case::responseTooLarge);
        reading->body.append(bytes);
    });
    // The coroutine resumes from the event loop, never inside the reply's own signal.
    QObject::connect(reply, &QNetworkReply::finished, resume.get(),
                     [timer = resume.get()] { timer->start(0); });
    std::stop_callback onStop(stop, [target = QPointer<QNetworkReply>(reply), reading] {
        QMetaObject::invokeMethod(
            target,
            [target, reading] {
                if (!target || target->isFinished())
                    return;
                reading->cancelled = true;
                target->abort();
            },
            Qt::QueuedConnection);
    });

    co_await qCoro(resume.get(), &QTimer::timeout);

    if (reading->cancelled || stop.stop_requested())
        throw CancellationError{};
    // A redirect the manager refused to follow (to plain HTTP, or too many) is the client's own error.
    if (!reading->refused && isRedirectError(reply->error()))
        throw UpdateTransportError(reply->error(), reply->errorString());
    judgeHead(*reply, *reading, /*finished=*/true);
    if (reading->refused)
        throw UpdateCheckError(*reading->refused);
    // Nobody here cancelled it (that was handled above): the transfer time-out ended it.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw UpdateTransportError::timedOut();
    if (reply->error() != QNetworkReply::NoError)
        throw UpdateTransportError(reply->error(), reply->errorString());
    if (!reading->headJudged)
        throw UpdateCheckError(UpdateCheckError::Case::invalidResponse);

    const ReleaseManifest manifest = ReleaseManifest::decode(reading->body);
    const QUrl finalURL = reply->url();
    manifest.validate(manifestURL, finalURL.isEmpty() ? std::nullopt : std::optional<QUrl>(finalURL));
    const std::optional<UpdateCheckResult> result = evaluate(manifest, currentVersion, currentBuild);
    if (!result)
        throw UpdateCheckError(UpdateCheckError::Case::incomparableVersion);
    co_return *result;
}

} // namespace UpdateChecker

} // namespace kestrune
