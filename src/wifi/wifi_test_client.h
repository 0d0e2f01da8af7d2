#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <source_location>

// A raw-socket HTTP client for the portal's tests: it sends exactly the bytes it is given, so
// malformed requests reach the server as written.
namespace kestrune::wifi::testing {

// How long the tests wait for the portal by default: with no limit of their own, since a machine
// busy with other work may run it many times slower than alone. test_main's watchdog ends a portal
// that hangs and names the wait's caller.
inline constexpr int untilDone = -1;

// What came back before the server closed; empty when it closed without a reply.
struct RawReply {
    QByteArray bytes;
    QByteArray statusLine() const;
    QByteArray header(const QByteArray& lowerName) const;
    QByteArray body() const;
};

// A connected blocking socket to 127.0.0.1:port, or -1.
int connectToPort(quint16 port);
void sendAll(int fd, const QByteArray& bytes);
// Reads until the server closes (or resets) the connection, at most timeoutMs (negative: no limit).
QByteArray readUntilClosed(int fd, int timeoutMs = untilDone,
                           std::source_location where = std::source_location::current());
// Connects, sends, optionally ends the sending side, and reads the whole reply.
RawReply exchange(quint16 port, const QByteArray& request, bool endSending = false,
                  std::source_location where = std::source_location::current());

// The port of "http://host:port/token/".
quint16 portOf(const QString& address);
// Runs the main thread's events until the condition holds, at most timeoutMs (negative: no limit);
// whether it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = untilDone,
               std::source_location where = std::source_location::current());

} // namespace kestrune::wifi::testing
