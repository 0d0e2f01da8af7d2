#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <sys/types.h>
#include <sys/un.h>

namespace kestrune {

// The agent socket as a file and an address: what the application and the command-line client both
// need to bind, probe or connect to it.
namespace agent_socket {

// sockaddr_un keeps 104 bytes of path with its terminating zero on every platform we speak to.
constexpr qsizetype maximumPathBytes = 103;

// Fills a Linux sockaddr_un (no length byte); false when the path with its zero byte does not fit
// in the 104 bytes every peer platform allows.
bool fillAddress(const QByteArray& path, sockaddr_un& address);

// The file at a socket path, to tell whether it is still the same file later.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of the file at the path itself (a link is not followed); no value when it cannot be
// read, with errno in error when asked for.
std::optional<Identity> identityAt(const QByteArray& path, int* error = nullptr);

// Whether a server may be listening: a non-blocking connect, because a full backlog makes a
// blocking connect wait on Linux. Success or EAGAIN (backlog full) means live.
bool isLive(const QByteArray& path, int probe);

} // namespace agent_socket
} // namespace kestrune
