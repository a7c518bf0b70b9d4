// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reaching the rig's fixture server, which plays one update-file case at a
// time: GET /_control/update?case=NAME chooses what /download/update.txt
// answers next.

#include "loopback_socket.h"
#include "rig_env.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace koriva::test {

// "127.0.0.1:PORT" of the rig's fixture server.
inline std::string FixtureHost()
{
    return "127.0.0.1:" + std::to_string(RigEnv::load().fixturePort());
}

inline void ChooseUpdateCase(const std::string& host, const std::string& name)
{
    const HttpAnswer answer = httpGet("http://" + host + "/_control/update?case=" + name);
    if (answer.status < 200 || answer.status > 299) {
        throw std::runtime_error("the fixture server refused update case " + name + ": " + answer.error);
    }
}

// A port on which nothing listens and nothing will while this object lives:
// the socket is bound but never listens, so a connection is refused at once.
class RefusingPort {
public:
    RefusingPort()
    {
        const LoopbackSocket bound = bindLoopback(std::nullopt, "cannot reserve a closed port");
        fd_ = bound.fd;
        port_ = bound.port;
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// A port that listens but never accepts, with its tiny backlog already
// full: the kernel drops further connection attempts, so a client hangs in
// its connect until its own connect time-out.
class StalledPort {
public:
    StalledPort()
    {
        const LoopbackSocket bound = bindLoopback(0, "cannot set up a stalled port");
        listener_ = bound.fd;
        port_ = bound.port;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        // Fill the accept queue; the connects that no longer fit stay pending
        // (non-blocking, never completed) and are simply closed at the end.
        for (int& fd : fillers_) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
    }
    ~StalledPort()
    {
        for (int fd : fillers_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    StalledPort(const StalledPort&) = delete;
    StalledPort& operator=(const StalledPort&) = delete;

    [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int fillers_[4] = {-1, -1, -1, -1};
    unsigned short port_ = 0;
};

}  // namespace koriva::test
