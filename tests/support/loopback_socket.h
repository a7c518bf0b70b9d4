// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A TCP socket on a free port of 127.0.0.1, for servers and closed ports a
// test makes itself.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace koriva::test {

struct LoopbackSocket {
    int fd = -1;
    unsigned short port = 0;
};

// Bound, and listening with `backlog` unless that is nullopt (then a
// connection to the port is refused at once). Throws `what` on failure.
inline LoopbackSocket bindLoopback(std::optional<int> backlog, const char* what)
{
    LoopbackSocket bound;
    bound.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bound.fd < 0 || ::bind(bound.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (backlog && ::listen(bound.fd, *backlog) != 0) ||
        ::getsockname(bound.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (bound.fd >= 0)
            ::close(bound.fd);
        throw std::runtime_error(what);
    }
    bound.port = ntohs(addr.sin_port);
    return bound;
}

}  // namespace koriva::test
