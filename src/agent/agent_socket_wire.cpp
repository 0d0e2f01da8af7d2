#include "agent/agent_socket_wire.h"

#include "base/json_coding.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/socket.h>

namespace kestrune {

namespace agent_wire {

QString badLineMessage() {
    return QStringLiteral("Request must be one JSON line under 1 MiB.");
}

std::optional<QByteArray> replyLine(const AgentIPCResponse& reply) {
    QByteArray line;
    try {
        line = json::serialize(reply.toJson());
    } catch (...) {
        return std::nullopt;
    }
    if (line.size() + 1 > maximumLineBytes)
        return std::nullopt;
    line.append('\n');
    return line;
}

bool sendAvailable(int descriptor, const QByteArray& bytes, qsizetype& written) {
    while (written < bytes.size()) {
        const ssize_t count = ::send(descriptor, bytes.constData() + written,
                                     static_cast<size_t>(bytes.size() - written), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (count <= 0)
            return true;
        written += count;
    }
    return true;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline,
                      std::chrono::steady_clock::time_point now) {
    if (deadline <= now)
        return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait, INT_MAX));
}

} // namespace agent_wire

qsizetype AgentRequestLineReader::nextReadSize() const {
    constexpr qsizetype limit = agent_wire::maximumLineBytes;
    return std::min<qsizetype>(agent_wire::readAreaBytes, limit + 1 - buffer_.size());
}

AgentRequestLineReader::State AgentRequestLineReader::append(const char* bytes, qsizetype count) {
    constexpr qsizetype limit = agent_wire::maximumLineBytes;
    if (state_ != State::reading)
        return state_;
    // Only the bytes just read are searched: the buffer may grow to 1 MiB in 8 KiB steps.
    const bool hasLineFeed = std::memchr(bytes, '\n', static_cast<size_t>(count)) != nullptr;
    buffer_.append(bytes, count);
    if (!hasLineFeed) {
        if (buffer_.size() > limit)
            state_ = State::refused;
        return state_;
    }
    const qsizetype end = buffer_.indexOf('\n');
    if (end > limit) {
        state_ = State::refused;
        return state_;
    }
    for (qsizetype index = end + 1; index < buffer_.size(); ++index) {
        const char byte = buffer_.at(index);
        if (byte != ' ' && byte != '\t' && byte != '\r') {
            state_ = State::refused;
            return state_;
        }
    }
    line_ = buffer_.left(end);
    buffer_.clear();
    state_ = State::complete;
    return state_;
}

} // namespace kestrune
