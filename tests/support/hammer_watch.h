// SPDX-License-Identifier: GPL-3.0-or-later
// What the hammer tests share: a watchdog that ends a run which has stopped
// making progress, and the process figures they compare before and after
// (threads, heap in use, resident memory). Header only and free of test
// frameworks, so the engine's and the window's hammer tests both use it.
//
// Threads started here:
//   koriva-watchdog: wakes every 100 ms; when no progress was reported for
//   the limit, runs the test's report (which may only read atomics or
//   lock-protected copies) and aborts the process.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORIVA_HAMMER_SANITIZED 1
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace koriva::test {

// Calls visit(id, "/proc/self/task/<id>") for each thread of the process.
template <typename Visit>
void forEachThread(Visit&& visit)
{
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            visit(std::string(entry->d_name), std::string("/proc/self/task/") + entry->d_name);
    }
    ::closedir(dir);
}

// The names of the process's threads, counted by name ("koriva-net" -> 2).
inline std::map<std::string, int> threadNames()
{
    std::map<std::string, int> names;
    forEachThread([&](const std::string&, const std::string& task) {
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        ++names[name.empty() ? "?" : name];
    });
    return names;
}

inline int threadCount()
{
    int count = 0;
    for (const auto& [name, n] : threadNames())
        count += n;
    return count;
}

inline std::string describeThreads()
{
    std::string text;
    for (const auto& [name, n] : threadNames())
        text += name + " x" + std::to_string(n) + ", ";
    return text;
}

// One line per thread: id, name, scheduler state and the kernel function it
// sleeps in, which tells a lock wait (futex) from a network wait (poll).
inline std::string threadStates()
{
    std::string text;
    forEachThread([&](const std::string& id, const std::string& task) {
        std::string name, stat, wchan;
        std::getline(std::ifstream(task + "/comm"), name);
        std::getline(std::ifstream(task + "/stat"), stat);
        std::getline(std::ifstream(task + "/wchan"), wchan);
        // The state follows the name, which stat puts in parentheses.
        const std::size_t close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        text += "  " + id + " " + name + " " + state + " " + wchan + "\n";
    });
    return text;
}

// Heap bytes in use right now: the sanitizer's allocator count when there is
// one (it replaces malloc for every library), else glibc's arena and mmap
// figures. Unlike the resident size this does not keep what the allocator
// holds on to after a free.
inline std::size_t heapInUse()
{
#ifdef KORIVA_HAMMER_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

inline std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

inline double mib(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Reads a whole-number knob from the environment (rounds, seeds).
inline unsigned long knob(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    return std::strtoul(text, nullptr, 10);
}

class Watchdog {
public:
    // `report` runs on the watchdog's thread once, right before the abort.
    Watchdog(std::chrono::seconds limit, std::function<void()> report)
        : limit_(limit), report_(std::move(report)), thread_([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void progress() { ticks_.fetch_add(1); }

private:
    void watch()
    {
        pthread_setname_np(pthread_self(), "koriva-watchdog");
        std::uint64_t seen = ticks_.load();
        auto lastChange = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
            const std::uint64_t now = ticks_.load();
            if (now != seen) {
                seen = now;
                lastChange = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - lastChange < limit_)
                continue;
            std::fprintf(stderr, "\nWATCHDOG: no progress for %lld s, after %llu steps\n",
                         static_cast<long long>(limit_.count()), static_cast<unsigned long long>(now));
            if (report_)
                report_();
            std::fprintf(stderr, "threads:\n%s", threadStates().c_str());
            std::fflush(nullptr);
            std::abort();
        }
    }

    const std::chrono::seconds limit_;
    const std::function<void()> report_;
    std::atomic<std::uint64_t> ticks_{0};
    std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace koriva::test
