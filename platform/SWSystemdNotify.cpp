/*
 * Sends the state text as one datagram to the Unix socket named by NOTIFY_SOCKET and returns
 * quietly on any failure. A leading '@' becomes a NUL byte, which names an abstract socket.
 */
#include "platform/SWSystemdNotify.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "platform/SWFileDescriptor.h"

void SWSystemdNotify(const std::string& state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@')) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) {
        return;
    }
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') {
        address.sun_path[0] = '\0';  // abstract socket
    }
    SWFileDescriptor socketFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socketFd.Valid()) {
        return;
    }
    // The length counts only the name's bytes, with no terminating NUL: for "@x" it is the offset
    // plus 2.
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    sendto(socketFd.Get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
           size);
}
