// SPDX-License-Identifier: GPL-3.0-or-later
// One stream as the mixer sees it: its decoded sound, its volume and the
// level measured as the device plays it.
#pragma once

#include "buffer/pcm_ring.h"
#include "output/level_meter.h"
#include "stream/programme_align.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace koriva::audio {

struct Voice {
    // About 740 ms of decoded lead: play is audible at once, a new stream's
    // whole first request (the device's queue, up to 400 ms) is taken from
    // it in one go, and a decode thread that a busy machine leaves waiting
    // for a while does not starve the device. (The level is measured as the device takes the sound, so
    // the lead does not delay it.)
    static constexpr std::size_t kLeadFrames = 32768;
    // A voice that may take over from another holds about 1.5 s, enough of
    // its start to find where it carries the programme the other plays.
    static constexpr std::size_t kAligningLeadFrames = 65536;
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    explicit Voice(std::size_t lead_frames = kLeadFrames);

    const std::uint64_t serial;           // unique in the run: how a successor names this voice
    PcmRing pcm;                          // decode thread -> audio callback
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
    // The decoder has given all it will: what the ring holds is the rest.
    // Written by the decode thread, read by the audio callback.
    std::atomic<bool> source_done{false};

    // Handing over from one voice to the next where both carry the same
    // programme (stream/handover.h). What the voice decoded, traced: set
    // before the mixer first sees the voice (crossfading voices only),
    // appended to by the decode thread, copied by the handover thread.
    std::unique_ptr<ProgrammeTrace> trace;
    // The successor's side. `follows`: the serial of the voice it takes over
    // from, written by play before `playing`, read by the audio callback.
    // `cue` (a `Cue`): Held by play; Armed by the handover thread once both
    // sides are set; Started by the audio callback. `skip_to`: frames before
    // it are dropped unheard while held; written by the handover thread,
    // read by the audio callback.
    std::atomic<std::uint64_t> follows{0};
    std::atomic<std::uint8_t> cue{0};
    std::atomic<std::uint64_t> skip_to{0};
    // The predecessor's side. `hand_over_at`: the frame at which it fades
    // out for its successor, written by the handover thread, read by the
    // audio callback. `handed_over`: written by the audio callback once the
    // fade began, read by the free that waits for it and by the handover
    // thread. `successor_waiting`: written by play and the handover thread,
    // read by that free.
    std::atomic<std::uint64_t> hand_over_at{kNever};
    std::atomic<bool> handed_over{false};
    std::atomic<bool> successor_waiting{false};

    // Audio callback only (the meter is set up by the mixer, under the
    // mainloop's lock, before it first mixes the voice).
    float gain = 1.0f;            // the ramped volume actually applied
    LevelMeter meter;             // what `level` is made from
    float fade = 1.0f;            // the fade's envelope, 0 to 1, applied before the volume
    float fade_step = 0.0f;       // how far the envelope moves per frame towards `fade_target`
    float fade_target = 1.0f;     // where the envelope is heading
    std::int64_t last_mixed = 0;  // CLOCK_BOOTTIME in ns when the voice was last mixed playing; 0 before
    // Where in the last take the handover began; moved by the mixer to
    // where in the whole mix it began.
    std::optional<std::size_t> handover_in_take;
    std::optional<std::size_t> handover_in_mix;
    std::size_t hand_over_fade = 2205;  // the crossfade's frames, as the mixer last said
    // Frames the device asked for since the play: a sound server that is
    // starting takes its queue's worth and may ask for more only a second or
    // more later, which is no sleep of the machine.
    std::uint64_t asked_since_play = 0;
    // Whether the voice has given sound since its play: a play starts once
    // the ring holds the device's whole queue (output/voice_flow.h).
    bool sounded = false;
};

enum class Cue : std::uint8_t {
    None = 0,     // plays as any voice does
    Held = 1,     // silent while the handover thread looks for the alignment
    Armed = 2,    // starts where its predecessor reaches `hand_over_at`
    Started = 3,  // has taken over
};

}  // namespace koriva::audio
