// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_startup.h"

#include "koriva_audio.h"
#include "shared_state.h"

namespace koriva::playback {

EngineStart StartEngine(koriva::winapi::HWND window)
{
    win.store(window);

    // The version sits in the high 16 bits, the build in the low ones.
    if ((BASS_GetVersion() >> 16) != KORIVA_AUDIO_VERSION)
        return EngineStart::kWrongVersion;
    // The engine takes the window as a pointer-sized handle and only keeps it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    void* const handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
    // A desktop's sound: the player outlives a restart of the sound server
    // and holds no running stream while idle, so the device may suspend.
    BASS_SetConfig(KORIVA_CONFIG_DEVICE_RECOVER, 1);
    BASS_SetConfig(KORIVA_CONFIG_DEVICE_IDLE, 1);
    if (!BASS_Init(-1, 44100, 0, handle, nullptr))
        return EngineStart::kNoDevice;
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    // A live station: a dropped connection is made again without a sound,
    // and a title shows when its song is heard, not seconds before.
    BASS_SetConfig(KORIVA_CONFIG_NET_RECONNECT, 1);
    // A connection whose path died without a word (a switch of networks)
    // is left while the buffer still plays.
    BASS_SetConfig(KORIVA_CONFIG_NET_HEDGE, 1);
    BASS_SetConfig(KORIVA_CONFIG_META_HEARD, 1);
    // A slow line pauses cleanly instead of stuttering, sound fallen
    // behind the station is skipped, and a switch of streams crossfades.
    BASS_SetConfig(KORIVA_CONFIG_REBUFFER, 1);
    BASS_SetConfig(KORIVA_CONFIG_LIVE_EDGE, 1);
    BASS_SetConfig(KORIVA_CONFIG_CROSSFADE, 1);
    // The line is watched, so that a line too slow for the chosen stream
    // plays the lighter one instead.
    BASS_SetConfig(KORIVA_CONFIG_QUALITY_WATCH, 1);
    return EngineStart::kStarted;
}

std::int32_t EngineErrorCode()
{
    return BASS_ErrorGetCode();
}

void StopEngine()
{
    BASS_Free();
}

}  // namespace koriva::playback
