// SPDX-License-Identifier: GPL-3.0-or-later
// The engine alone as the player drives it, for a listening trial: opens
// URL with the player's options and open flags, pre-buffers as the
// connection worker does, plays SECONDS and prints each buffering and
// reconnect report (t=seconds since play; the fill or "resumed"; the
// reconnect's stage), what the player's status line would show.
//
//   slow_line_play URL SECONDS
#include "koriva_audio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_played;

void onBuffering(KorivaSync, KorivaStream, std::uint32_t data, void*)
{
    const double t = std::chrono::duration<double>(Clock::now() - g_played).count();
    if (data == KORIVA_BUFFERING_RESUMED)
        std::printf("t=%.2f resumed\n", t);
    else
        std::printf("t=%.2f buffering %u%%\n", t, data);
    std::fflush(stdout);
}

void onReconnect(KorivaSync, KorivaStream, std::uint32_t data, void*)
{
    const double t = std::chrono::duration<double>(Clock::now() - g_played).count();
    if (data == KORIVA_RECONNECT_STARTED)
        std::printf("t=%.2f reconnect started\n", t);
    else if (data == KORIVA_RECONNECT_RESUMED)
        std::printf("t=%.2f reconnect resumed\n", t);
    else if (data == KORIVA_RECONNECT_GAVE_UP)
        std::printf("t=%.2f reconnect gave up\n", t);
    else
        std::printf("t=%.2f reconnect attempt %u\n", t, data);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: slow_line_play URL SECONDS\n");
        return 2;
    }
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr))
        return 1;
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1);
    BASS_SetConfig(KORIVA_CONFIG_META_HEARD, 1);
    BASS_SetConfig(KORIVA_CONFIG_REBUFFER, 1);
    BASS_SetConfig(KORIVA_CONFIG_LIVE_EDGE, 1);
    BASS_SetConfig(KORIVA_CONFIG_CROSSFADE, 1);
    const KorivaStream stream = BASS_StreamCreateURL(
        argv[1], 0, BASS_STREAM_STATUS | BASS_STREAM_BLOCK | BASS_STREAM_AUTOFREE, nullptr, nullptr);
    if (stream == 0)
        return 1;
    BASS_ChannelSetSync(stream, KORIVA_SYNC_BUFFERING, 0, &onBuffering, nullptr);
    BASS_ChannelSetSync(stream, KORIVA_SYNC_RECONNECT, 0, &onReconnect, nullptr);
    const auto len = static_cast<std::uint32_t>(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END));
    while (BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER) * 100 <= std::uint64_t{len} * 75 &&
           BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_played = Clock::now();
    BASS_ChannelPlay(stream, 0);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    BASS_Free();
    return 0;
}
