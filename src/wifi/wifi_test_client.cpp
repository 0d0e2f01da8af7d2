/*
 * Raw loopback sockets carry a test's bytes to a server and bring back its answer undecoded.
 * exchange runs the whole path (connect, send, read until the peer closes, close), and RawReply
 * cuts the stored bytes only when asked. Reading blocks the calling thread without running Qt
 * events, so a server that needs this thread's event loop could not answer meanwhile; waitUntil is
 * the wait that keeps those events going.
 */
#include "wifi/wifi_test_client.h"

#include "testing/test_waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QUrl>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::wifi::testing {

QByteArray RawReply::statusLine() const {
    const qsizetype end = bytes.indexOf("\r\n");
    return end < 0 ? QByteArray() : bytes.left(end);
}

QByteArray RawReply::header(const QByteArray& lowerName) const {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // Without the blank line the head counts as empty, so a cut-off reply has no headers.
    // Splitting at "\n" leaves a "\r" at the line's end, which trimmed() takes off the value.
    const QList<QByteArray> lines = bytes.left(end < 0 ? 0 : end).split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).toLower() == lowerName)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray RawReply::body() const {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : bytes.mid(end + 4);
}

int connectToPort(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count =
            ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        // A peer that has closed ends the sending quietly: MSG_NOSIGNAL gives an error here
        // instead of a SIGPIPE, which would end the test process.
        if (count <= 0)
            return;
        sent += count;
    }
}

QByteArray readUntilClosed(int fd, int timeoutMs, std::source_location where) {
    const kestrune::testing::WaitingFor waiting("readUntilClosed", where);
    QByteArray received;
    QDeadlineTimer deadline(timeoutMs);
    char buffer[65536];
    while (!deadline.hasExpired()) {
        pollfd watched{fd, POLLIN, 0};
        // remainingTime() is -1 for a deadline without limit, which the lower bound would turn
        // into a wait of 1 ms; hence the separate case.
        const int wait =
            deadline.isForever() ? -1 : static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        const int ready = ::poll(&watched, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received.append(buffer, count);
    }
    return received;
}

RawReply exchange(quint16 port, const QByteArray& request, bool endSending, std::source_location where) {
    const int fd = connectToPort(port);
    if (fd < 0)
        return {};
    sendAll(fd, request);
    if (endSending)
        ::shutdown(fd, SHUT_WR);
    RawReply reply{readUntilClosed(fd, untilDone, where)};
    ::close(fd);
    return reply;
}

quint16 portOf(const QString& address) {
    // Without a port in the address QUrl gives -1, which becomes 65535 here.
    return static_cast<quint16>(QUrl(address).port());
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, std::source_location where) {
    const kestrune::testing::WaitingFor waiting("waitUntil", where);
    QDeadlineTimer deadline(timeoutMs);
    // Tested before the deadline, so a condition that already holds succeeds even with a limit of
    // 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

} // namespace kestrune::wifi::testing
