#include "agent/agent_socket_address.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>

namespace kestrune::agent_socket {

bool fillAddress(const QByteArray& path, sockaddr_un& address) {
    if (path.size() > maximumPathBytes)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

std::optional<Identity> identityAt(const QByteArray& path, int* error) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return Identity{status.st_dev, status.st_ino};
}

bool isLive(const QByteArray& path, int probe) {
    sockaddr_un address{};
    if (!fillAddress(path, address))
        return true;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    return errno == EAGAIN || errno == EINPROGRESS || errno == EINTR;
}

} // namespace kestrune::agent_socket
