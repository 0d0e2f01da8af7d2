#pragma once

#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace kestrune::testing {

// Whether "localhost" resolves here, as the server's addresses need; a bare chroot without
// /etc/hosts does not.
bool localhostResolves();

// The loopback HTTPS server of manifest_server.py with its own certificate authority, trusted only
// through sslConfiguration(). Stops when destroyed.
class ManifestServer {
public:
    ManifestServer();
    ~ManifestServer();

    // Empty when the server could not start; error() says why.
    bool isRunning() const { return port_ != 0; }
    const QString& error() const { return error_; }

    // "https://localhost:<port><path>".
    QUrl url(const QString& pathAndQuery) const;
    QUrl urlOnOtherHost(const QString& pathAndQuery) const;
    QSslConfiguration sslConfiguration() const;

private:
    QTemporaryDir folder_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

} // namespace kestrune::testing
