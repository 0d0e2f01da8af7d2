#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrune {

// Fetches the catalogue's screenshots for one translations screen and keeps them in memory for the
// screen's life; nothing is written to disk. Only HTTPS locations are fetched, a redirect is
// followed only to another HTTPS location, and an image larger than the limit is abandoned as soon
// as that shows (announced or streamed). Bytes are decoded off the main thread. A location that
// failed is fetched again the next time an image asks for it. Main thread.
class TranslationScreenshotLoader : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maximumImageBytes = 16 * 1024 * 1024;

    struct Options {
        qint64 maximumBytes = maximumImageBytes;
        // The authorities trusted for the connection; none: the system's.
        std::optional<QSslConfiguration> tls;
        std::chrono::milliseconds transferTimeout{30'000};
        int maximumRedirects = 5;
    };

    enum class Phase { idle, loading, loaded, failed };

    explicit TranslationScreenshotLoader(Options options, QObject* parent = nullptr);
    ~TranslationScreenshotLoader() override;

    // Starts fetching the location unless it is loaded or being fetched.
    void request(const QUrl& url);
    Phase phase(const QUrl& url) const;
    // The decoded image once loaded; a null image otherwise.
    QImage image(const QUrl& url) const;

signals:
    // The location was loaded or failed.
    void finished(const QUrl& url);

private:
    struct Entry {
        Phase phase = Phase::idle;
        QImage image;
    };

    void fail(const QUrl& url);
    void receive(QNetworkReply* reply, const QUrl& url);
    void decode(const QUrl& url, QByteArray bytes);

    Options options_;
    QNetworkAccessManager* network_;
    QHash<QUrl, Entry> entries_;
    QHash<QNetworkReply*, QByteArray> bodies_;
};

} // namespace kestrune
