// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the engine's own threads, and which of them are inside a user
// callback, so that BASS_Free can wait a bounded time for the threads that
// are only winding down while never waiting for one that runs user code
// (that code may be waiting for the very thread that called BASS_Free).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace koriva::audio {

// Starts a detached engine thread named `name` (at most 15 characters)
// running `body`. Returns false when the thread could not be started.
bool start_engine_thread(const std::string& name, std::function<void()> body);

// Marks the calling engine thread as running user code for its lifetime.
class UserCallScope {
public:
    UserCallScope();
    ~UserCallScope();
    UserCallScope(const UserCallScope&) = delete;
    UserCallScope& operator=(const UserCallScope&) = delete;
};

// Waits until every engine thread has ended or is inside a user callback,
// at most `limit`.
void wait_for_quiet_threads(std::chrono::milliseconds limit);

}  // namespace koriva::audio
