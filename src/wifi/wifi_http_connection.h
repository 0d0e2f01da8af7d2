#pragma once

#include "base/local_file.h"
#include "wifi/wifi_portal_page.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

namespace kestrune::wifi {

// Serves exactly one HTTP/1.1 request on one admitted connection, answers it and closes: the page,
// a download or an upload below the portal's secret prefix. Lives on the portal's thread; every
// completion and deadline arrives there. Memory stays bounded whatever the file size: headers are
// read in pieces of 64 KiB, bodies in pieces of 1 MiB, and the next piece moves only when the
// previous one was taken.
class WiFiHTTPConnection : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> didTransfer;
        std::function<bool(qint64 length)> reserveUpload;
        std::function<void(qint64 length)> releaseUpload;
        std::function<void(WiFiHTTPConnection*)> didFinish;
    };
    struct Settings {
        std::chrono::milliseconds headerTimeout{15000};
        std::chrono::milliseconds inactivityTimeout{60000};
        QString templatePath = WiFiPortalPage::defaultTemplatePath();
        WiFiPortalPage::Localize localize;
    };

    // Takes the socket and the folder descriptor (closed when the connection finishes).
    WiFiHTTPConnection(QTcpSocket* socket, fs::UniqueFd folderFd, QByteArray token, Callbacks callbacks,
                       Settings settings, QObject* parent = nullptr);
    ~WiFiHTTPConnection() override;

    void start();
    // Ends the connection at once without a reply.
    void cancel();
    bool hasFinished() const { return hasFinished_; }

    // The whole page for the folder (the template's failure is the caller's to answer).
    static std::optional<QString> portalHTML(int folderFd, const Settings& settings);

private:
    enum class Phase { headers, handling, uploadBody, downloading, replying };

    void armDeadline(std::optional<std::chrono::milliseconds> after = std::nullopt);
    void readAvailable();
    void receiveHeaders();
    void handleHeaders(const QByteArray& block, const QByteArray& initialBody);
    void sendFile(const QString& decodedName);
    void sendNextPiece();
    void receiveUpload(const QString& decodedName, qint64 length, const QByteArray& initialBody);
    void receiveUploadBody();
    void completeUpload();
    void finishUpload(bool removeTemporary);
    // The peer ended its sending side before the whole body arrived: "Upload ended early".
    void answerUploadEndedByPeer();
    void send(const QByteArray& status, const QByteArray& contentType, const QByteArray& body);
    void sendText(const QByteArray& status, const QByteArray& body);
    void bytesWritten();
    void finishConnection();

    QPointer<QTcpSocket> socket_;
    fs::UniqueFd folderFd_;
    const QByteArray token_;
    const Callbacks callbacks_;
    const Settings settings_;
    Phase phase_ = Phase::headers;
    QByteArray buffer_;
    bool hasFinished_ = false;
    fs::UniqueFd downloadFile_;
    fs::UniqueFd uploadFile_;
    // A second descriptor of the socket while an upload body is received (see receiveUpload).
    fs::UniqueFd uploadReplyFd_;
    std::optional<QByteArray> uploadTemporaryName_;
    QString uploadDesiredName_;
    qint64 uploadRemaining_ = 0;
    qint64 reservedUploadBytes_ = 0;
    bool uploadFinished_ = false;
    QTimer deadline_;
};

} // namespace kestrune::wifi
