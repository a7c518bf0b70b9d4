// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_session.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace koriva::test {
namespace {

// Written by collectStatus and read by openStream, possibly on different threads, so `lines` is
// touched only with `mutex` held.
struct StatusLog {
    std::mutex mutex;
    std::vector<std::string> lines;
};

void collectStatus(const void* buffer, std::uint32_t length, void* user)
{
    // A status line comes with length 0 and its zero-terminated text in the buffer. A non-zero
    // length means stream data, and a null buffer carries no text, so both are passed over.
    if (buffer == nullptr || length != 0)
        return;
    auto* log = static_cast<StatusLog*>(user);
    std::lock_guard lock(log->mutex);
    log->lines.emplace_back(static_cast<const char*>(buffer));
}

}  // namespace

EngineSession::EngineSession(Device device) : device_(device)
{
    if (device_ == Device::AsTheProgram) {
        BASS_SetConfig(KORIVA_CONFIG_DEVICE_RECOVER, 1);
        BASS_SetConfig(KORIVA_CONFIG_DEVICE_IDLE, 1);
    }
    // A failed init doesn't throw: the constructor runs on and only ok() tells the caller.
    ok_ = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
}

EngineSession::~EngineSession()
{
    // Runs even when init failed. The two device options belong to the engine, not to this object,
    // so they are put back to 0 or a later Plain session would inherit them.
    BASS_Free();
    if (device_ == Device::AsTheProgram) {
        BASS_SetConfig(KORIVA_CONFIG_DEVICE_RECOVER, 0);
        BASS_SetConfig(KORIVA_CONFIG_DEVICE_IDLE, 0);
    }
}

OpenResult openStream(const std::string& url, std::uint32_t flags)
{
    // The log outlives the stream: the callback may still run on the
    // stream's network thread after the open returned.
    static StatusLog* const log = [] {
        static StatusLog instance;
        return &instance;
    }();
    {
        // The log is shared by every call, so lines of earlier opens are dropped first.
        std::lock_guard lock(log->mutex);
        log->lines.clear();
    }
    OpenResult result;
    const auto start = std::chrono::steady_clock::now();
    result.handle = BASS_StreamCreateURL(url.c_str(), 0, flags, &collectStatus, log);
    // Read straight after the open, before another engine call can replace the code.
    result.error = BASS_ErrorGetCode();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(log->mutex);
    result.statuses = log->lines;
    return result;
}

int prebufferLikeWorker(KorivaStream handle, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int progress = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        // A failed read is all ones in 64 bits and stays 0xFFFFFFFF when cut to 32. Zero is turned
        // away too, as `len` is the divisor below.
        const auto len = static_cast<std::uint32_t>(BASS_StreamGetFilePosition(handle, BASS_FILEPOS_END));
        if (len == 0xFFFFFFFFu || len == 0)
            return progress;
        const auto buffered = static_cast<std::int64_t>(BASS_StreamGetFilePosition(handle, BASS_FILEPOS_BUFFER));
        // With `len` 80000, 60000 bytes held give 75 and the loop goes on; 60800 give 76 and end
        // it.
        progress = static_cast<int>(static_cast<std::uint32_t>(buffered * 100 / static_cast<std::int64_t>(len)));
        if (progress > 75)
            return progress;
        if (BASS_StreamGetFilePosition(handle, BASS_FILEPOS_CONNECTED) == 0)
            return progress;
        // The worker is paced by its synchronous notification; a short sleep
        // stands in for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return progress;
}

std::vector<std::string> tagLines(const char* list)
{
    std::vector<std::string> lines;
    // Each step skips one string and its terminator; an empty string ends the list, and a null
    // list gives no lines.
    for (const char* p = list; p != nullptr && *p != '\0'; p += std::strlen(p) + 1)
        lines.emplace_back(p);
    return lines;
}

int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t size = sizeof addr;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    ::close(fd);
    return ntohs(addr.sin_port);
}

int threadsNamed(const std::string& prefix)
{
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        // Matches at position 0 only. A thread that ended since the listing leaves an empty name,
        // which no non-empty prefix matches.
        if (name.rfind(prefix, 0) == 0)
            ++n;
    }
    closedir(dir);
    return n;
}

}  // namespace koriva::test
