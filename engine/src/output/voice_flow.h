// SPDX-License-Identifier: GPL-3.0-or-later
// What the audio callback takes from a voice's ring when the voice may
// pause for want of sound, skip sound gone stale, or fade in and out.
//
// A ring that can't fill the next write (and a little more for the fade)
// has run dry: what it still holds is played with a 10 ms fade to silence,
// and the voice stays silent until the decode thread says the download
// buffer holds enough again (decode/refill_wait.h); then it fades in. Scraps
// of sound between gaps are worse to listen to than one clean pause.
//
// A voice whose device went unfed for longer than a second (the process was
// stopped, the machine slept) holds sound from before: it is not played,
// and the decode thread has the stream join the station anew.
//
// A voice handing over to its successor (stream/handover.h) fades out from
// the frame it was told, and the successor is held silent until then,
// dropping what comes before its own start.
#pragma once

#include "output/voice.h"

#include <cstddef>
#include <cstdint>

namespace koriva::audio {

enum class VoiceFlow : std::uint8_t {
    Flowing = 0,   // plays
    Dry = 1,       // ran out, faded to silence; waits for the buffer to refill
    Stale = 2,     // what it holds is too old to play; waits for new sound
    Refilled = 3,  // new sound is coming; plays once the ring holds a write
};

// A device unfed for longer than this (a stopped process, a sleeping
// machine) has left what the voice holds behind the station.
constexpr std::int64_t kStaleGapNs = 1'000'000'000;

// Audio callback: up to `want` frames of the voice's sound into `out`
// (interleaved stereo), with its fades applied; the rest of `want` is
// silence. `ramp` is the pause's fade in frames, `crossfade` the play and
// free fade's. Returns the frames taken.
std::size_t take_sound(Voice& voice, float* out, std::size_t want, std::size_t ramp, std::size_t crossfade);

// Audio callback: the voice is not playing; its next play starts afresh
// (with a fade in over `crossfade` frames where it crossfades).
void rest_voice(Voice& voice, std::size_t crossfade);
// Before the mixer first sees a voice that crossfades, or from the audio
// callback: its envelope starts at silence and rises over `crossfade` frames.
void start_fade_in(Voice& voice, std::size_t crossfade);

// Any thread: the voice is a successor that has not taken over yet.
[[nodiscard]] bool is_held(const Voice& voice);

}  // namespace koriva::audio
