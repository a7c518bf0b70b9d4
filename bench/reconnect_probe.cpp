// SPDX-License-Identifier: GPL-3.0-or-later
// The engine alone through many reconnects: STREAMS streams of URL, opened
// and reconnecting as the player opens them (the player's options and open
// flags), played at once while something outside drops their connections
// (bench/reconnect.sh: Icecast's killclient). It prints this process's
// memory, threads and descriptors as it goes, then after freeing the
// streams and after BASS_Free, so that what a reconnect leaves behind shows.
//
//   reconnect_probe URL STREAMS RECONNECTS EVERY MAX_SECONDS
//
// One line per sample, key=value:
//   phase        before_init, after_init, opened (5 s after the last open),
//                minute (60 s after the opens), every (each EVERY
//                reconnects), done (RECONNECTS reached, or MAX_SECONDS),
//                freed (3 s after freeing every stream), after_free
//                (1 s after BASS_Free)
//   elapsed_s    since the opens
//   reconnects   KORIVA_RECONNECT_RESUMED reports (audio flowing again)
//   drops        KORIVA_RECONNECT_STARTED reports (a connection ended)
//   tries        attempts started (their numbers reported)
//   longest_try  the highest attempt number seen (1: every drop came back
//                at its first try)
//   gave_up      KORIVA_RECONNECT_GAVE_UP reports (should stay 0)
//   mean_gap_ms longest_gap_ms   from a connection's end (STARTED) to audio
//                flowing again (RESUMED) on that stream: the reconnect's own
//                time, which the stream's buffer plays through
//   alive        streams the engine still knows (the level call succeeds)
//   sounding     streams whose level is above 0 now
//   rss_kb threads fds   VmRSS, Threads (/proc/self/status), /proc/self/fd
//   heap_used_kb heap_held_kb   malloc's bytes in use, and what it holds
//                from the system, over all its arenas (mallinfo2): used
//                growing is memory kept; held growing alone is memory freed
//                but not given back
//
// Needs PULSE_SERVER (and PULSE_SINK to keep the sound off the default sink).
#include "koriva_audio.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Written by the engine's threads in the sync callback, read by main.
std::atomic<std::uint64_t> g_resumed{0};
std::atomic<std::uint64_t> g_dropped{0};
std::atomic<std::uint64_t> g_tries{0};
std::atomic<std::uint64_t> g_gave_up{0};
std::atomic<std::uint32_t> g_longest_try{0};

// From a connection's end to its audio flowing again, per stream: the
// engine's threads write and read these in the callback, main reads the
// sums; all under g_gap_lock.
std::mutex g_gap_lock;
std::map<KorivaStream, Clock::time_point> g_dropped_at;
double g_gap_sum_ms = 0;
double g_gap_longest_ms = 0;

void onReconnect(KorivaSync, KorivaStream stream, std::uint32_t data, void*)
{
    if (data == KORIVA_RECONNECT_RESUMED) {
        {
            const std::lock_guard lock(g_gap_lock);
            const auto it = g_dropped_at.find(stream);
            if (it != g_dropped_at.end()) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - it->second).count();
                g_gap_sum_ms += ms;
                g_gap_longest_ms = std::max(g_gap_longest_ms, ms);
                g_dropped_at.erase(it);
            }
        }
        g_resumed.fetch_add(1);
    } else if (data == KORIVA_RECONNECT_STARTED) {
        {
            const std::lock_guard lock(g_gap_lock);
            g_dropped_at[stream] = Clock::now();
        }
        g_dropped.fetch_add(1);
    } else if (data == KORIVA_RECONNECT_GAVE_UP) {
        g_gave_up.fetch_add(1);
    } else {
        g_tries.fetch_add(1);
        std::uint32_t seen = g_longest_try.load();
        while (data > seen && !g_longest_try.compare_exchange_weak(seen, data)) {
        }
    }
}

// The player passes a status callback; so does this probe, to go the same way.
void onStatus(const void*, std::uint32_t, void*) {}

long statusField(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string key;
    const std::string wanted = std::string(name) + ":";
    while (in >> key) {
        if (key == wanted) {
            long value = 0;
            in >> value;
            return value;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

long openDescriptors()
{
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n - 1;  // the listing's own
}

struct Probe {
    std::vector<KorivaStream> streams;
    Clock::time_point opened_at = Clock::now();

    void sample(const char* phase) const
    {
        int alive = 0;
        int sounding = 0;
        for (const KorivaStream s : streams) {
            const std::uint32_t level = BASS_ChannelGetLevel(s);
            if (level == 0xFFFFFFFFu)
                continue;
            ++alive;
            if (level != 0)
                ++sounding;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - opened_at).count();
        double mean_gap = 0;
        double longest_gap = 0;
        {
            const std::lock_guard lock(g_gap_lock);
            const auto resumed = g_resumed.load();
            mean_gap = resumed == 0 ? 0 : g_gap_sum_ms / static_cast<double>(resumed);
            longest_gap = g_gap_longest_ms;
        }
        const struct mallinfo2 heap = mallinfo2();
        std::printf("phase=%s elapsed_s=%.0f reconnects=%llu drops=%llu tries=%llu longest_try=%u gave_up=%llu "
                    "mean_gap_ms=%.0f longest_gap_ms=%.0f alive=%d sounding=%d rss_kb=%ld heap_used_kb=%zu "
                    "heap_held_kb=%zu threads=%ld fds=%ld\n",
                    phase, elapsed, static_cast<unsigned long long>(g_resumed.load()),
                    static_cast<unsigned long long>(g_dropped.load()), static_cast<unsigned long long>(g_tries.load()),
                    g_longest_try.load(), static_cast<unsigned long long>(g_gave_up.load()), mean_gap, longest_gap,
                    alive, sounding, statusField("VmRSS"), (heap.uordblks + heap.hblkhd) / 1024,
                    (heap.arena + heap.hblkhd) / 1024, statusField("Threads"), openDescriptors());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s URL STREAMS RECONNECTS EVERY MAX_SECONDS\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int count = std::atoi(argv[2]);
    const auto target = static_cast<std::uint64_t>(std::atoll(argv[3]));
    const auto every = static_cast<std::uint64_t>(std::max(1, std::atoi(argv[4])));
    const auto longest = std::chrono::seconds(std::atoi(argv[5]));

    Probe probe;
    probe.sample("before_init");
    if (BASS_Init(-1, 44100, 0, nullptr, nullptr) == 0) {
        std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
        return 1;
    }
    // As the player sets them.
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1);
    BASS_SetConfig(KORIVA_CONFIG_META_HEARD, 1);
    probe.sample("after_init");

    constexpr std::uint32_t kPlayerOpenFlags = BASS_STREAM_STATUS | BASS_STREAM_BLOCK | BASS_STREAM_AUTOFREE;
    for (int i = 0; i < count; ++i) {
        const KorivaStream s = BASS_StreamCreateURL(url.c_str(), 0, kPlayerOpenFlags, &onStatus, nullptr);
        if (s == 0) {
            std::fprintf(stderr, "open %d failed: %d\n", i + 1, BASS_ErrorGetCode());
            return 1;
        }
        BASS_ChannelSetSync(s, KORIVA_SYNC_RECONNECT, 0, &onReconnect, nullptr);
        // Many tones at once would only clip; the level still tells sound.
        BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 1.0f / static_cast<float>(count));
        BASS_ChannelPlay(s, 0);
        probe.streams.push_back(s);
    }
    probe.opened_at = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    probe.sample("opened");

    bool minute = false;
    std::uint64_t next = every;
    while (g_resumed.load() < target && Clock::now() - probe.opened_at < longest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (!minute && Clock::now() - probe.opened_at >= std::chrono::seconds(60)) {
            minute = true;
            probe.sample("minute");
        }
        if (g_resumed.load() >= next) {
            next += every;
            probe.sample("every");
        }
    }
    probe.sample("done");

    for (const KorivaStream s : probe.streams)
        BASS_StreamFree(s);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    probe.sample("freed");
    BASS_Free();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    probe.sample("after_free");
    return 0;
}
