// SPDX-License-Identifier: GPL-3.0-or-later
// One stream as the mixer sees it: its decoded sound, its volume and the
// level measured as the device plays it.
#pragma once

#include "buffer/pcm_ring.h"
#include "output/level_meter.h"

#include <atomic>
#include <cstdint>

namespace koriva::audio {

struct Voice {
    // About 370 ms of decoded lead: play is audible at once, and a decode
    // thread that a busy machine leaves waiting for a while does not starve
    // the device. (The level is measured as the device takes the sound, so
    // the lead does not delay it.)
    static constexpr std::size_t kLeadFrames = 16384;

    PcmRing pcm{kLeadFrames};             // decode thread -> audio callback
    std::atomic<bool> playing{false};     // written by API calls, read by the audio callback
    std::atomic<float> volume{1.0f};      // written by API calls, read by the audio callback
    std::atomic<std::uint32_t> level{0};  // written by the audio callback, read by API calls
    // Frames the device holds between taking a frame from the ring and
    // playing it: written by the mixer when it adds the voice and when the
    // device's queue grows, read by the stream's event thread to tell when a
    // frame is heard.
    std::atomic<std::uint32_t> latency_frames{0};

    // How the voice runs dry, goes stale and fades (output/voice_flow.h).
    // Set by the stream before the mixer first sees the voice; immutable after.
    bool pauses_when_dry = false;  // a dry ring pauses with a fade instead of playing scraps
    bool skips_stale = false;      // sound held while the device went unfed is not played
    bool crossfades = false;       // fades in on play and out before it is freed
    // A `VoiceFlow`: Flowing -> Dry or Stale by the audio callback, Dry or
    // Stale -> Refilled by the decode thread, Refilled -> Flowing by the
    // audio callback.
    std::atomic<std::uint8_t> flow{0};
    // Written by the decode thread before it moves the flow to Refilled, read
    // by the audio callback after: frames written before this are not played.
    std::atomic<std::uint64_t> play_from{0};
    // The download buffer behind the ring is nearly empty, so a ring running
    // low is the line's fault and pausing helps; with plenty behind it, the
    // decoder is merely late (a busy machine) and the ring plays on. Written
    // by the decode thread at each read, read by the audio callback.
    std::atomic<bool> source_low{false};
    // Written by a free that fades the voice out, read by the audio callback.
    std::atomic<bool> fading_out{false};

    // Audio callback only (the meter is set up by the mixer, under the
    // mainloop's lock, before it first mixes the voice).
    float gain = 1.0f;            // the ramped volume actually applied
    LevelMeter meter;             // what `level` is made from
    float fade = 1.0f;            // the fade's envelope, 0 to 1, applied before the volume
    float fade_step = 0.0f;       // how far the envelope moves per frame towards `fade_target`
    float fade_target = 1.0f;     // where the envelope is heading
    std::int64_t last_mixed = 0;  // CLOCK_BOOTTIME in ns when the voice was last mixed playing; 0 before
    // Frames the device asked for since the play: a sound server that is
    // starting takes its queue's worth and may ask for more only a second or
    // more later, which is no sleep of the machine.
    std::uint64_t asked_since_play = 0;
};

}  // namespace koriva::audio
