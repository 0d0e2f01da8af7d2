#pragma once

#include "agent/agent_ipc_response.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

namespace kestrune {

// One request line in, one reply line out: the agent socket's rules for the bytes on it.
namespace agent_wire {

// The longest line either way, its line feed aside for a request and included for a reply.
constexpr qsizetype maximumLineBytes = 1'048'576;
// How much one read takes at most.
constexpr int readAreaBytes = 8192;

// The refusal's message for a request line that breaks the rules.
QString badLineMessage();

// The reply as it goes on the wire, with its line feed; nothing when it cannot be encoded or its
// line would exceed 1 MiB (the connection is then closed without a word).
std::optional<QByteArray> replyLine(const AgentIPCResponse& reply);

// Sends what the socket takes now; true when nothing is left to send or the connection is broken
// (a failed write is not retried), false when the peer's buffer is full.
bool sendAvailable(int descriptor, const QByteArray& bytes, qsizetype& written);

// A poll() time-out that ends at the deadline: rounded up, 0 once it has passed, at most INT_MAX.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline,
                      std::chrono::steady_clock::time_point now);

} // namespace agent_wire

// Reads one request line from bytes as they arrive, by the server's rules: at most 1 MiB before
// the line feed, then nothing but spaces, tabs and carriage returns in what came with it.
class AgentRequestLineReader {
public:
    enum class State { reading, complete, refused };

    // How many bytes the next read may ask for.
    qsizetype nextReadSize() const;
    // The bytes of one read (at most nextReadSize()); returns the state after them.
    State append(const char* bytes, qsizetype count);
    State state() const { return state_; }
    // The line without its line feed, once complete.
    const QByteArray& line() const { return line_; }

private:
    QByteArray buffer_;
    QByteArray line_;
    State state_ = State::reading;
};

} // namespace kestrune
