// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the engine alone against the rig's Icecast, as the player uses
// it: time from the open call to the first audible sample on the null sink,
// then CPU seconds and peak memory of this process over a stretch of
// playback. One mount per run, so the figures are that mount's alone.
//
//   engine_bench URL SECONDS
//
// Needs PULSE_SERVER (the rig's) and parec on the PATH.
#include "koriva_audio.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Reads the sink's monitor until a sample louder than `threshold` arrives;
// returns when it was played (the arrival of its block, less the frames after it).
Clock::time_point firstAudible(std::FILE* parec, float threshold, Clock::time_point give_up)
{
    std::vector<float> block(2 * 256);
    while (Clock::now() < give_up) {
        const std::size_t got = std::fread(block.data(), sizeof(float), block.size(), parec);
        const auto arrived = Clock::now();
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            if (std::fabs(block[i]) > threshold) {
                const double later = static_cast<double>(got - i) / 2 / 44100.0;
                return arrived - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(later));
            }
        }
    }
    return Clock::time_point{};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL SECONDS\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int playSeconds = std::atoi(argv[2]);

    if (BASS_Init(-1, 44100, 0, nullptr, nullptr) == 0) {
        std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
        return 1;
    }
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);

    std::FILE* parec =
        popen("exec 2>/dev/null; parec --device=null.monitor --raw --format=float32le --rate=44100 --channels=2 "
              "--latency-msec=5",
              "r");
    if (parec == nullptr)
        return 1;
    // Let parec run and drain what the sink held before our open.
    std::vector<float> drain(2 * 4410);
    for (int i = 0; i < 5; ++i)
        if (std::fread(drain.data(), sizeof(float), drain.size(), parec) == 0)
            break;

    const auto opened = Clock::now();
    const KorivaStream stream = BASS_StreamCreateURL(url.c_str(), 0, 0x940000, nullptr, nullptr);
    if (stream == 0) {
        std::fprintf(stderr, "open failed: %d\n", BASS_ErrorGetCode());
        return 1;
    }
    const auto returned = Clock::now();
    // The player's worker: pre-buffer past 75 %, then play.
    for (;;) {
        const auto len = static_cast<std::uint32_t>(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END));
        if (len == 0xFFFFFFFFu || len == 0)
            break;
        const auto held = static_cast<std::int64_t>(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER));
        if (held * 100 / len > 75 || BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto played = Clock::now();
    BASS_ChannelPlay(stream, 0);
    const auto heard = firstAudible(parec, 0.01f, played + std::chrono::seconds(10));
    // parec complains on its way out when the pipe closes; that is expected.
    pclose(parec);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    // The player's level timer runs all the while.
    while (Clock::now() - start < std::chrono::seconds(playSeconds)) {
        BASS_ChannelGetLevel(stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double cpu =
        seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    std::printf("open_returned_ms=%.1f prebuffered_ms=%.1f first_sound_after_open_ms=%.1f "
                "first_sound_after_play_ms=%.1f cpu_s=%.3f play_s=%d peak_rss_mb=%.1f\n",
                ms(returned - opened), ms(played - opened), heard == Clock::time_point{} ? -1.0 : ms(heard - opened),
                heard == Clock::time_point{} ? -1.0 : ms(heard - played), cpu, playSeconds,
                static_cast<double>(after.ru_maxrss) / 1024.0);
    BASS_Free();
    return 0;
}
