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

    // Audio callback only (the meter is set up by the mixer, under the
    // mainloop's lock, before it first mixes the voice).
    float gain = 1.0f;  // the ramped volume actually applied
    LevelMeter meter;   // what `level` is made from
};

}  // namespace koriva::audio
