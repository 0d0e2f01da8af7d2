#pragma once

// Test support: a stand-in for the application's agent socket. It listens on a path, reads one
// request line per connection and answers with whatever the test's script returns. Header-only
// so that the client tests and the process tests share it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestrune {

class AgentTestSocketServer {
public:
    // The bytes to write for a request line (an empty answer closes at once); no value keeps the
    // connection open without a word until the server stops.
    using Script = std::function<std::optional<QByteArray>(const QByteArray& requestLine)>;

    AgentTestSocketServer(const QString& path, Script script)
        : script_(std::move(script))
        , path_(path.toUtf8()) {
        ::unlink(path_.constData());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toUtf8();
        std::memcpy(address.sun_path, bytes.constData(),
                    std::min<size_t>(static_cast<size_t>(bytes.size()), sizeof address.sun_path - 1));
        listening_ = listener_ >= 0 &&
                     ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 4) == 0 && ::pipe2(stopPipe_, O_CLOEXEC) == 0;
        if (listening_)
            thread_ = std::thread([this] { serve(); });
    }

    ~AgentTestSocketServer() { stop(); }
    AgentTestSocketServer(const AgentTestSocketServer&) = delete;
    AgentTestSocketServer& operator=(const AgentTestSocketServer&) = delete;

    bool isListening() const { return listening_; }

    void stop() {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!::write(stopPipe_[1], &byte, 1);
            thread_.join();
        }
        for (int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        listener_ = stopPipe_[0] = stopPipe_[1] = -1;
        ::unlink(path_.constData());
    }

    // Every request line received so far, in order, without line feeds.
    QList<QByteArray> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Waits for the descriptor or for stop(); false when stopping.
    bool waitFor(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 && !(fds[1].revents & POLLIN);
        }
    }

    void serve() {
        while (waitFor(listener_)) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            QByteArray line;
            char chunk[4096];
            while (!line.contains('\n') && waitFor(connection)) {
                const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                line.append(chunk, n);
            }
            line.truncate(line.indexOf('\n') < 0 ? line.size() : line.indexOf('\n'));
            {
                std::lock_guard lock(mutex_);
                requests_.append(line);
            }
            const std::optional<QByteArray> answer = script_(line);
            if (!answer) {
                waitFor(stopPipe_[0]);
            } else {
                qsizetype written = 0;
                while (written < answer->size()) {
                    const ssize_t n = ::send(connection, answer->constData() + written,
                                             static_cast<size_t>(answer->size() - written), MSG_NOSIGNAL);
                    if (n <= 0)
                        break; // the client gave up reading, as it may
                    written += n;
                }
            }
            ::close(connection);
        }
    }

    Script script_;
    QByteArray path_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    bool listening_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
};

} // namespace kestrune
