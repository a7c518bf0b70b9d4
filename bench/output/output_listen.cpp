// SPDX-License-Identifier: GPL-3.0-or-later
// The engine as the player runs it, in phases a bench can time from outside:
// initialised and idle, then one station playing.
//
//   output_listen URL IDLE_SECONDS PLAY_SECONDS DESKTOP
//
// DESKTOP 1 turns the device options on as the program does (recovery from
// a sound-server restart, no stream while idle); 0 leaves them off. Prints
// "idle" once initialised and "playing" once the play call returned. While
// it plays, the level is read every 50 ms, as the window's bars read it.
#include "koriva_audio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: output_listen URL IDLE_SECONDS PLAY_SECONDS DESKTOP\n");
        return 2;
    }
    const auto idle = std::chrono::duration<double>(std::atof(argv[2]));
    const auto play = std::chrono::duration<double>(std::atof(argv[3]));
    const bool desktop = std::atoi(argv[4]) != 0;
    BASS_SetConfig(KORIVA_CONFIG_DEVICE_RECOVER, desktop ? 1 : 0);
    BASS_SetConfig(KORIVA_CONFIG_DEVICE_IDLE, desktop ? 1 : 0);
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
        return 1;
    }
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1);
    std::printf("idle\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(idle);
    const KorivaStream stream =
        BASS_StreamCreateURL(argv[1], 0, BASS_STREAM_BLOCK | BASS_STREAM_STATUS, nullptr, nullptr);
    if (stream == 0 || !BASS_ChannelPlay(stream, 0)) {
        std::fprintf(stderr, "open or play failed: %d\n", BASS_ErrorGetCode());
        return 1;
    }
    std::printf("playing\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + play;
    for (auto next = std::chrono::steady_clock::now(); next < end; next += std::chrono::milliseconds(50)) {
        std::this_thread::sleep_until(next);
        static_cast<void>(BASS_ChannelGetLevel(stream));
    }
    BASS_Free();
    return 0;
}
