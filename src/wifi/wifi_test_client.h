#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// A raw-socket HTTP client for the portal's tests: it sends exactly the bytes it is given, so
// malformed requests reach the server as written.
namespace kestrune::wifi::testing {

// How long the tests wait for the portal by default: far beyond what it needs alone, since a
// machine busy with other work may run it many times slower. Only a hung portal comes near it.
inline constexpr int patientWaitMs = 120'000;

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
// Reads until the server closes (or resets) the connection, at most timeoutMs.
QByteArray readUntilClosed(int fd, int timeoutMs = patientWaitMs);
// Connects, sends, optionally ends the sending side, and reads the whole reply.
RawReply exchange(quint16 port, const QByteArray& request, bool endSending = false);

// The port of "http://host:port/token/".
quint16 portOf(const QString& address);
// Runs the main thread's events until the condition holds, at most timeoutMs; whether it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = patientWaitMs);

} // namespace kestrune::wifi::testing
