#include "translations/translation_screenshot_loader.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrune {

namespace {

bool isSecureLocation(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QImage decodeImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

} // namespace

TranslationScreenshotLoader::TranslationScreenshotLoader(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , network_(new QNetworkAccessManager(this)) {
    // Redirects are checked one by one below; nothing is cached, on disk or otherwise.
    network_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    network_->setCache(nullptr);
}

TranslationScreenshotLoader::~TranslationScreenshotLoader() {
    // Aborting makes replies finish at once; nothing of this object may run for them any more.
    const QList<QNetworkReply*> replies = bodies_.keys();
    bodies_.clear();
    for (QNetworkReply* reply : replies) {
        reply->disconnect(this);
        reply->abort();
    }
}

TranslationScreenshotLoader::Phase TranslationScreenshotLoader::phase(const QUrl& url) const {
    return entries_.value(url).phase;
}

QImage TranslationScreenshotLoader::image(const QUrl& url) const {
    return entries_.value(url).image;
}

void TranslationScreenshotLoader::request(const QUrl& url) {
    Entry& entry = entries_[url];
    if (entry.phase == Phase::loading || entry.phase == Phase::loaded)
        return;
    entry = {Phase::loading, {}};
    if (!isSecureLocation(url)) {
        // Reported like any other failure, after the caller has finished asking.
        QTimer::singleShot(0, this, [this, url] { fail(url); });
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "image/*");
    request.setMaximumRedirectsAllowed(options_.maximumRedirects);
    request.setTransferTimeout(int(options_.transferTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (options_.tls)
        request.setSslConfiguration(*options_.tls);
    QNetworkReply* reply = network_->get(request);
    bodies_.insert(reply, {});
    const qint64 limit = options_.maximumBytes;

    connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl& target) {
        // Never from HTTPS to plain HTTP (or anything else).
        if (isSecureLocation(target))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, limit] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, limit] {
        auto body = bodies_.find(reply);
        if (body == bodies_.end())
            return;
        body->append(reply->readAll());
        if (body->size() > limit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { receive(reply, url); });
}

void TranslationScreenshotLoader::receive(QNetworkReply* reply, const QUrl& url) {
    reply->deleteLater();
    auto body = bodies_.find(reply);
    if (body == bodies_.end())
        return;
    QByteArray bytes = std::move(*body);
    bodies_.erase(body);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        fail(url);
        return;
    }
    bytes.append(reply->readAll());
    if (bytes.size() > options_.maximumBytes || bytes.isEmpty()) {
        fail(url);
        return;
    }
    decode(url, std::move(bytes));
}

void TranslationScreenshotLoader::decode(const QUrl& url, QByteArray bytes) {
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, url] {
        watcher->deleteLater();
        const QImage decoded = watcher->result();
        if (decoded.isNull()) {
            fail(url);
            return;
        }
        entries_[url] = {Phase::loaded, decoded};
        emit finished(url);
    });
    watcher->setFuture(QtConcurrent::run([bytes = std::move(bytes)] { return decodeImage(bytes); }));
}

void TranslationScreenshotLoader::fail(const QUrl& url) {
    entries_[url] = {Phase::failed, {}};
    emit finished(url);
}

} // namespace kestrune
