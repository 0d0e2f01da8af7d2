#pragma once

#include "base/local_file.h"
#include "wifi/wifi_portal.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace kestrune::wifi {

class WiFiHTTPConnection;

// The part of a portal that lives on its thread: the listener, the admitted connections, the
// upload reservations, the idle timer and the folder descriptor. Only that thread touches them,
// so they need no lock. A generation that every start and stop moves on makes the handlers and
// callbacks of an earlier start do nothing.
class WiFiPortalCore : public QObject {
public:
    WiFiPortalCore(WiFiPortal& portal, WiFiPortal::Options options);
    ~WiFiPortalCore() override;

    // The generation of the new start; nothing when this portal is already running (the descriptor
    // is then closed).
    std::optional<quint64> beginStart(fs::UniqueFd folderFd);
    void startListening(quint64 generation);
    // Closes the listener, every connection and the folder; the new generation.
    quint64 stopQueued();

private:
    void listenerReady(quint64 generation);
    void listenerFailed(quint64 generation, const QString& description);
    void admitPending(quint64 generation);
    bool admit(QTcpSocket* socket, quint64 generation);
    bool reserveUpload(qint64 length);
    void releaseUpload(quint64 generation, qint64 length);
    void connectionFinished(quint64 generation, WiFiHTTPConnection* connection);
    void scheduleIdleStop(quint64 generation);
    void idleStop(quint64 generation);
    bool mayStopForIdleness(quint64 generation) const;
    void publish(quint64 generation, std::function<void(WiFiPortal&)> change);

    WiFiPortal* const portal_;
    const WiFiPortal::Options options_;
    QTcpServer* listener_ = nullptr;
    fs::UniqueFd folderFd_;
    quint64 lifecycleGeneration_ = 0;
    bool running_ = false;
    bool isReady_ = false;
    int activeConnections_ = 0;
    qint64 reservedUploadBytes_ = 0;
    QHash<WiFiHTTPConnection*, QPointer<WiFiHTTPConnection>> connections_;
    QTimer idleTimer_;
    quint64 idleGeneration_ = 0;
};

} // namespace kestrune::wifi
