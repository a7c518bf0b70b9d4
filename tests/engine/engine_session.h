// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine's tests share: an initialised engine for the length of a
// test, and the open / pre-buffer sequence exactly as the player's
// connection worker runs it.
#pragma once

#include "koriva_audio.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace koriva::test {

// How the sound server is used: as the engine does by itself, or as the
// program has it (it outlives a restart of the server and holds no stream
// there while idle, which gives the server a longer queue to play from).
// The tests of what the program turns on hear what its listener hears.
enum class Device { Plain, AsTheProgram };

// BASS_Init(-1, 44100, ...) with the player's two options; BASS_Free at the end.
class EngineSession {
public:
    explicit EngineSession(Device device = Device::Plain);
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    Device device_;
    bool ok_ = false;
};

struct OpenResult {
    KorivaStream handle = 0;
    std::int32_t error = 0;
    double seconds = 0;                 // how long the open took
    std::vector<std::string> statuses;  // status lines passed to the download callback
};

// The player's open flags: status lines, blocking download, auto-free.
constexpr std::uint32_t kPlayerOpenFlags = BASS_STREAM_BLOCK | BASS_STREAM_STATUS | BASS_STREAM_AUTOFREE;

// BASS_StreamCreateURL with the player's flags (or others) and a download
// callback that collects the status lines.
OpenResult openStream(const std::string& url, std::uint32_t flags = kPlayerOpenFlags);

// The worker's pre-buffering loop: until more than 75 % is held, the
// connection closed or the end position can no longer be read. Returns the
// last percentage (or -1 when END failed at once).
int prebufferLikeWorker(KorivaStream handle, std::chrono::milliseconds limit = std::chrono::seconds(15));

// The zero-terminated lines of a tag list.
std::vector<std::string> tagLines(const char* list);

// A TCP port on 127.0.0.1 that nothing listens on (bound, then closed).
int closedPort();

// Threads of this process whose name starts with `prefix` (-1: unreadable).
int threadsNamed(const std::string& prefix);

// What a KORIVA_SYNC_BUFFERING sync reported, in order.
struct BufferingLog {
    std::mutex mutex;
    std::vector<std::uint32_t> reports;

    static void onSync(KorivaSync /*sync*/, KorivaStream /*handle*/, std::uint32_t data, void* user)
    {
        auto* log = static_cast<BufferingLog*>(user);
        std::lock_guard lock(log->mutex);
        log->reports.push_back(data);
    }
    std::vector<std::uint32_t> snapshot()
    {
        std::lock_guard lock(mutex);
        return reports;
    }
};

}  // namespace koriva::test
