#include "wifi/wifi_portal_core.h"

#include "base/localization.h"
#include "wifi/wifi_http_connection.h"
#include "wifi/wifi_network_rules.h"
#include "wifi/wifi_shared_folder.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <fcntl.h>

namespace kestrune::wifi {

namespace {

// At most this many connections are served at once; more are refused at once.
constexpr int maximumConnections = 8;
// Uploads never together eat into the last 64 MiB of the volume.
constexpr qint64 freeSpaceMargin = 67108864;

} // namespace

WiFiPortalCore::WiFiPortalCore(WiFiPortal& portal, WiFiPortal::Options options)
    : portal_(&portal)
    , options_(std::move(options)) {
    // A child, so that it moves to the portal's thread with the core.
    idleTimer_.setParent(this);
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, [this] { idleStop(idleGeneration_); });
}

WiFiPortalCore::~WiFiPortalCore() {
    stopQueued();
}

std::optional<quint64> WiFiPortalCore::beginStart(fs::UniqueFd folderFd) {
    if (running_)
        return std::nullopt;
    ++lifecycleGeneration_;
    running_ = true;
    isReady_ = false;
    folderFd_ = std::move(folderFd);
    delete listener_;
    listener_ = new QTcpServer(this);
    const quint64 generation = lifecycleGeneration_;
    QTcpServer* listener = listener_;
    connect(listener_, &QTcpServer::newConnection, this, [this, generation, listener] {
        if (listener == listener_)
            admitPending(generation);
    });
    return generation;
}

namespace {

// Qt's own text is English whatever the interface language and speaks of sockets.
const char* listenFailureText(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return QT_TRID_NOOP(
            "Another program is using the portal’s network port. Quit it or try again later.");
    case QAbstractSocket::SocketAccessError:
        return QT_TRID_NOOP("The system did not allow Kestrune to accept connections from the network.");
    default:
        return QT_TRID_NOOP("Kestrune could not accept connections from the network on this computer.");
    }
}

} // namespace

void WiFiPortalCore::startListening(quint64 generation) {
    if (!running_ || lifecycleGeneration_ != generation || !listener_)
        return;
    // A phone's upload cut short by a kill leaves its hidden temporary behind; nobody else removes
    // it. Before any peer can start an upload of this start.
    removeAbandonedUploads(folderFd_.get());
    // Any address: IPv4 and IPv6 peers alike (IPv4 ones arrive mapped and are made plain for
    // the peer rule).
    if (!listener_->listen(QHostAddress::Any, options_.port)) {
        listenerFailed(generation, localized(listenFailureText(listener_->serverError())));
        return;
    }
    listenerReady(generation);
}

void WiFiPortalCore::listenerReady(quint64 generation) {
    const quint16 port = listener_->serverPort();
    if (port == 0)
        return;
    isReady_ = true;
    scheduleIdleStop(generation);
    QString host = options_.hostAddress ? options_.hostAddress() : localHostAddress();
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    const QString address = QStringLiteral("http://%1:%2/%3/").arg(host).arg(port).arg(portal_->token());
    publish(generation, [address](WiFiPortal& portal) {
        portal.address_ = address;
        portal.state_ = WiFiPortal::State::ready();
    });
}

void WiFiPortalCore::listenerFailed(quint64 generation, const QString& description) {
    const quint64 stopped = stopQueued();
    WiFiPortal* portal = portal_;
    QMetaObject::invokeMethod(
        portal,
        [portal, generation, stopped, description] {
            portal->finishFromCore(generation, stopped, WiFiPortal::State::failed(description), false);
        },
        Qt::QueuedConnection);
}

void WiFiPortalCore::admitPending(quint64 generation) {
    while (listener_ && listener_->hasPendingConnections()) {
        QTcpSocket* socket = listener_->nextPendingConnection();
        if (!admit(socket, generation)) {
            socket->abort();
            socket->deleteLater();
        }
    }
}

bool WiFiPortalCore::admit(QTcpSocket* socket, quint64 generation) {
    if (!running_ || lifecycleGeneration_ != generation || activeConnections_ > maximumConnections - 1)
        return false;
    if (!isPrivateHost(peerHostText(socket->peerAddress())) || !folderFd_.isOpen())
        return false;
    fs::UniqueFd duplicate(::fcntl(folderFd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!duplicate.isOpen())
        return false;
    idleTimer_.stop();
    ++activeConnections_;
    WiFiHTTPConnection::Callbacks callbacks;
    callbacks.didTransfer = [this, generation] {
        publish(generation, [](WiFiPortal& portal) { ++portal.transferredFiles_; });
    };
    callbacks.reserveUpload = [this](qint64 length) { return reserveUpload(length); };
    callbacks.releaseUpload = [this, generation](qint64 length) { releaseUpload(generation, length); };
    callbacks.didFinish = [this, generation](WiFiHTTPConnection* connection) {
        // Never inline: the connection is still inside its own call.
        QPointer<WiFiHTTPConnection> guarded(connection);
        QMetaObject::invokeMethod(
            this,
            [this, generation, guarded] {
                connectionFinished(generation, guarded.data());
                if (guarded)
                    guarded->deleteLater();
            },
            Qt::QueuedConnection);
    };
    WiFiHTTPConnection::Settings settings;
    settings.headerTimeout = options_.headerTimeout;
    settings.inactivityTimeout = options_.inactivityTimeout;
    if (!options_.templatePath.isEmpty())
        settings.templatePath = options_.templatePath;
    settings.localize = options_.localize;
    auto* connection = new WiFiHTTPConnection(socket, std::move(duplicate), portal_->token().toLatin1(),
                                              std::move(callbacks), std::move(settings), this);
    connections_.insert(connection, connection);
    connection->start();
    return true;
}

bool WiFiPortalCore::reserveUpload(qint64 length) {
    if (length < 0 || !folderFd_.isOpen() || !running_)
        return false;
    const std::optional<qint64> available =
        options_.availableBytes ? options_.availableBytes(folderFd_.get()) : availableBytes(folderFd_.get());
    if (!available)
        return false;
    const qint64 spare = *available - reservedUploadBytes_;
    if (spare < 0 || length > std::numeric_limits<qint64>::max() - freeSpaceMargin ||
        spare < length + freeSpaceMargin)
        return false;
    reservedUploadBytes_ += length;
    return true;
}

void WiFiPortalCore::releaseUpload(quint64 generation, qint64 length) {
    if (lifecycleGeneration_ == generation)
        reservedUploadBytes_ = std::max<qint64>(0, reservedUploadBytes_ - length);
}

void WiFiPortalCore::connectionFinished(quint64 generation, WiFiHTTPConnection* connection) {
    if (lifecycleGeneration_ != generation)
        return;
    activeConnections_ = std::max(0, activeConnections_ - 1);
    connections_.remove(connection);
    scheduleIdleStop(generation);
}

bool WiFiPortalCore::mayStopForIdleness(quint64 generation) const {
    return running_ && isReady_ && lifecycleGeneration_ == generation && activeConnections_ == 0;
}

void WiFiPortalCore::scheduleIdleStop(quint64 generation) {
    if (!mayStopForIdleness(generation))
        return;
    idleGeneration_ = generation;
    idleTimer_.start(options_.idleTimeout);
}

void WiFiPortalCore::idleStop(quint64 generation) {
    if (!mayStopForIdleness(generation))
        return;
    const quint64 stopped = stopQueued();
    WiFiPortal* portal = portal_;
    QMetaObject::invokeMethod(
        portal,
        [portal, generation, stopped] {
            portal->finishFromCore(generation, stopped, WiFiPortal::State::stopped(), true);
        },
        Qt::QueuedConnection);
}

quint64 WiFiPortalCore::stopQueued() {
    ++lifecycleGeneration_;
    running_ = false;
    isReady_ = false;
    idleTimer_.stop();
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    const auto connections = connections_;
    connections_.clear();
    for (const QPointer<WiFiHTTPConnection>& connection : connections) {
        if (connection) {
            connection->cancel();
            connection->deleteLater();
        }
    }
    activeConnections_ = 0;
    reservedUploadBytes_ = 0;
    folderFd_.reset();
    return lifecycleGeneration_;
}

void WiFiPortalCore::publish(quint64 generation, std::function<void(WiFiPortal&)> change) {
    WiFiPortal* portal = portal_;
    QMetaObject::invokeMethod(
        portal,
        [portal, generation, change = std::move(change)] { portal->applyFromCore(generation, change); },
        Qt::QueuedConnection);
}

} // namespace kestrune::wifi
