// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/socket_watch.h"

#include <pulse/mainloop-api.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace koriva::audio {

// Works out the socket's path from the environment, splits it into folder and file name, and has
// inotify report names created in or moved into that folder. start() registers the descriptor with
// the mainloop, which calls on_readable() once events are queued; that drains them and runs the
// callback if one bears the socket's name. The mainloop keeps a raw pointer to the watch, so the
// destructor unregisters it first.
std::string SocketWatch::server_socket_path()
{
    if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') {
        std::string text(server, strnlen(server, 4096));
        if (text.rfind("unix:", 0) == 0)
            return text.substr(5);
        if (text.front() == '/')
            return text;
        // A set PULSE_SERVER decides alone: "tcp:host" ends here and the runtime folders are not
        // consulted.
        return {};
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime == '/')
        return std::string(runtime, strnlen(runtime, 4096)) + "/native";
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/')
        return std::string(xdg, strnlen(xdg, 4096)) + "/pulse/native";
    return {};
}

std::unique_ptr<SocketWatch> SocketWatch::start(pa_mainloop_api* api, std::function<void()> appeared)
{
    const std::string path = server_socket_path();
    const std::size_t slash = path.rfind('/');
    // Both a folder and a file name are needed: "native" and "/run/pulse/" are turned down.
    if (path.empty() || slash == std::string::npos || slash + 1 >= path.size())
        return nullptr;
    // For "/native" the slash is at 0, and substr would give an empty folder.
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A server makes its socket by bind(), which is a create; some move it in.
    if (inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        close(fd);
        return nullptr;
    }
    // The watch owns fd from here, so the failure return below closes it through the destructor.
    auto watch = std::make_unique<SocketWatch>(Key{}, api, fd, path.substr(slash + 1), std::move(appeared));
    watch->event_ = api->io_new(api, fd, PA_IO_EVENT_INPUT, &SocketWatch::on_readable, watch.get());
    if (watch->event_ == nullptr)
        return nullptr;
    return watch;
}

SocketWatch::SocketWatch(Key, pa_mainloop_api* api, int fd, std::string name, std::function<void()> appeared)
    : api_(api), fd_(fd), name_(std::move(name)), appeared_(std::move(appeared))
{
}

SocketWatch::~SocketWatch()
{
    if (event_ != nullptr)
        api_->io_free(event_);
    close(fd_);
}

void SocketWatch::on_readable(pa_mainloop_api* /*api*/, pa_io_event* /*event*/, int fd, pa_io_event_flags_t /*flags*/,
                              void* self)
{
    auto* watch = static_cast<SocketWatch*>(self);
    alignas(inotify_event) std::array<char, 4096> events{};
    bool seen = false;
    // The descriptor is non-blocking, so read fails once the queue is empty instead of stalling
    // the mainloop.
    for (;;) {
        const ssize_t got = read(fd, events.data(), events.size());
        if (got <= 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event header{};
            std::memcpy(&header, events.data() + at, sizeof header);
            const char* name = events.data() + at + sizeof(inotify_event);
            // len counts the NUL padding after the name, hence strnlen for the comparison and the
            // full len for the step to the next event.
            if (header.len > 0 && strnlen(name, header.len) == watch->name_.size() &&
                std::memcmp(name, watch->name_.data(), watch->name_.size()) == 0)
                seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + header.len);
        }
    }
    // One call per wake-up, however many events matched.
    if (seen)
        watch->appeared_();
}

}  // namespace koriva::audio
