#include "updates/testing/manifest_server.h"

#include <QSslCertificate>
#include <netdb.h>
#include <sys/socket.h>

namespace kestrune::testing {

bool localhostResolves() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const bool resolves = ::getaddrinfo("localhost", nullptr, &hints, &found) == 0;
    if (found)
        ::freeaddrinfo(found);
    return resolves;
}

ManifestServer::ManifestServer() {
    if (!folder_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    process_.start(QStringLiteral("python3"),
                   {QStringLiteral(KESTRUNE_MANIFEST_SERVER_SCRIPT), folder_.path()});
    // No bound of its own: the server makes its certificates before it prints its port, which on
    // a busy machine takes many times as long as alone. It either prints the port or exits (then
    // the wait ends at once); ctest's time-out ends one that hangs.
    if (!process_.waitForStarted(-1)) {
        error_ = QStringLiteral("the manifest server did not start: ") + process_.errorString();
        return;
    }
    while (!process_.canReadLine() && process_.waitForReadyRead(-1)) {
    }
    bool ok = false;
    port_ = QString::fromLatin1(process_.readLine()).trimmed().toInt(&ok);
    if (!ok) {
        port_ = 0;
        error_ = QStringLiteral("the manifest server printed no port: ") +
                 QString::fromLocal8Bit(process_.readAllStandardError());
    }
}

ManifestServer::~ManifestServer() {
    if (process_.state() == QProcess::NotRunning)
        return;
    // It ends when its input closes; one that has not within a few seconds is killed, and then
    // waited for however long a busy machine takes.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5'000)) {
        process_.kill();
        process_.waitForFinished(-1);
    }
}

QUrl ManifestServer::url(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("https://localhost:%1%2").arg(port_).arg(pathAndQuery));
}

QUrl ManifestServer::urlOnOtherHost(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery));
}

QSslConfiguration ManifestServer::sslConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(folder_.filePath(QStringLiteral("ca.pem"))));
    return configuration;
}

} // namespace kestrune::testing
