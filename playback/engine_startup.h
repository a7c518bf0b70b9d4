// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and release of the audio engine, with the options this player
// plays a live station with. UI thread.
#pragma once

#include "win_api.h"

#include <cstdint>

namespace koriva::playback {

enum class EngineStart {
    kStarted,
    kWrongVersion,  // the engine beside the program is not the one it was built for
    kNoDevice,      // the default output device could not be opened
};

// Makes `window` the target of every player notification, checks the
// engine's version and opens the default output at 44.1 kHz, then turns on
// the player's options. Nothing is opened when the version is wrong.
EngineStart StartEngine(koriva::winapi::HWND window);

// The engine's error code of the last call on this thread.
std::int32_t EngineErrorCode();

// Releases the output and every stream.
void StopEngine();

}  // namespace koriva::playback
