// SPDX-License-Identifier: GPL-3.0-or-later
// Tells the output when the sound server's socket appears in its folder,
// so a restarted server is tried the moment it listens rather than at the
// next step of the backoff. Watches the folder of the local socket libpulse
// connects to (PULSE_SERVER's "unix:" path, else $PULSE_RUNTIME_PATH/native
// or $XDG_RUNTIME_DIR/pulse/native); a server elsewhere (TCP, a folder that
// is not there) has no watch and waits for the backoff alone.
#pragma once

#include <pulse/mainloop-api.h>

#include <functional>
#include <memory>
#include <string>

namespace koriva::audio {

class SocketWatch {
    struct Key {
        explicit Key() = default;
    };

public:
    // `appeared` runs on the mainloop's thread, under its lock. Null when
    // there is nothing to watch.
    static std::unique_ptr<SocketWatch> start(pa_mainloop_api* api, std::function<void()> appeared);
    SocketWatch(Key, pa_mainloop_api* api, int fd, std::string name, std::function<void()> appeared);
    ~SocketWatch();  // under the mainloop's lock
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // The socket path libpulse connects to by default, or "" when not local.
    static std::string server_socket_path();

private:
    static void on_readable(pa_mainloop_api* api, pa_io_event* event, int fd, pa_io_event_flags_t flags, void* self);

    pa_mainloop_api* api_;            // immutable
    int fd_;                          // immutable: the inotify descriptor
    std::string name_;                // immutable: the socket's file name
    std::function<void()> appeared_;  // immutable
    pa_io_event* event_ = nullptr;    // immutable once started
};

}  // namespace koriva::audio
