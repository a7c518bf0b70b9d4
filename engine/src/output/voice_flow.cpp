// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/voice_flow.h"

#include <algorithm>
#include <ctime>

namespace koriva::audio {
namespace {

std::uint64_t next_voice_serial()
{
    static std::atomic<std::uint64_t> last{0};  // any thread that makes a voice
    return last.fetch_add(1) + 1;
}

// Counts a suspended machine's sleep too, which CLOCK_MONOTONIC leaves out.
std::int64_t boottime_ns()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

VoiceFlow flow_of(const Voice& voice)
{
    return static_cast<VoiceFlow>(voice.flow.load(std::memory_order_acquire));
}

void set_flow(Voice& voice, VoiceFlow flow)
{
    voice.flow.store(static_cast<std::uint8_t>(flow), std::memory_order_release);
}

void fade_towards(Voice& voice, float target, std::size_t frames)
{
    voice.fade_target = target;
    voice.fade_step = 1.0f / static_cast<float>(std::max<std::size_t>(frames, 1));
}

void apply_fade(Voice& voice, float* frames, std::size_t count)
{
    std::size_t i = 0;
    for (; i < count && voice.fade != voice.fade_target; ++i) {
        voice.fade = voice.fade < voice.fade_target ? std::min(voice.fade_target, voice.fade + voice.fade_step)
                                                    : std::max(voice.fade_target, voice.fade - voice.fade_step);
        frames[i * 2] *= voice.fade;
        frames[i * 2 + 1] *= voice.fade;
    }
    if (voice.fade == 1.0f)
        return;
    // Held below full: faded out, a free under way.
    for (; i < count; ++i) {
        frames[i * 2] *= voice.fade;
        frames[i * 2 + 1] *= voice.fade;
    }
}

// The last `tail` of the `count` frames taken fall linearly to silence.
void fade_tail(float* frames, std::size_t count, std::size_t tail)
{
    tail = std::min(tail, count);
    const std::size_t first = count - tail;
    for (std::size_t i = 0; i < tail; ++i) {
        const float g = static_cast<float>(tail - 1 - i) / static_cast<float>(tail);
        frames[(first + i) * 2] *= g;
        frames[(first + i) * 2 + 1] *= g;
    }
}

std::size_t take_plain(Voice& voice, float* out, std::size_t want)
{
    const std::size_t got = voice.pcm.read(out, want);
    std::fill(out + got * 2, out + want * 2, 0.0f);
    return got;
}

// The fade over `count` frames taken from ring position `at`, where a voice
// handing over to its successor starts fading out at the frame it was told.
void fade_handing_over(Voice& voice, float* out, std::size_t count, std::uint64_t at)
{
    const std::uint64_t hand_over = voice.hand_over_at.load(std::memory_order_acquire);
    if (hand_over == Voice::kNever || voice.handed_over.load(std::memory_order_relaxed) || hand_over >= at + count) {
        apply_fade(voice, out, count);
        return;
    }
    // Already passed (a late word): at once.
    const std::size_t before = hand_over > at ? static_cast<std::size_t>(hand_over - at) : 0;
    apply_fade(voice, out, before);
    fade_towards(voice, 0.0f, voice.hand_over_fade);
    apply_fade(voice, out + before * 2, count - before);
    voice.fading_out.store(true, std::memory_order_relaxed);
    voice.handed_over.store(true, std::memory_order_release);
    voice.handover_in_take = before;
}

// A successor still held: silent, dropping what comes before its start.
void take_held(Voice& voice, float* out, std::size_t want)
{
    const std::uint64_t skip_to = voice.skip_to.load(std::memory_order_acquire);
    const std::uint64_t read = voice.pcm.read_count();
    if (read < skip_to)
        voice.pcm.discard(static_cast<std::size_t>(skip_to - read));
    std::fill(out, out + want * 2, 0.0f);
}

}  // namespace

Voice::Voice(std::size_t lead_frames) : serial(next_voice_serial()), pcm(lead_frames) {}

bool is_held(const Voice& voice)
{
    const auto cue = static_cast<Cue>(voice.cue.load(std::memory_order_acquire));
    return cue == Cue::Held || cue == Cue::Armed;
}

void start_fade_in(Voice& voice, std::size_t crossfade)
{
    voice.fade = 0.0f;
    fade_towards(voice, 1.0f, crossfade);
}

void rest_voice(Voice& voice, std::size_t crossfade)
{
    voice.last_mixed = 0;
    voice.asked_since_play = 0;
    voice.sounded = false;
    if (voice.crossfades)
        start_fade_in(voice, crossfade);
}

std::size_t take_sound(Voice& voice, float* out, std::size_t want, std::size_t ramp, std::size_t crossfade)
{
    voice.hand_over_fade = crossfade;
    if (voice.crossfades && voice.fading_out.load(std::memory_order_relaxed) && voice.fade_target != 0.0f)
        fade_towards(voice, 0.0f, crossfade);
    if (is_held(voice)) {
        take_held(voice, out, want);
        return 0;
    }
    // On a busy machine the decode thread may not yet have caught up with
    // a play: the device's first request (its whole queue, taken in several
    // takes) would then get a few frames, silence, and the stream after it,
    // a stutter at the start. The play is heard once the ring holds that
    // request, or all the sound there will be.
    if (!voice.sounded) {
        const std::size_t first_request = std::min(
            voice.pcm.capacity(), std::max<std::size_t>(want, voice.latency_frames.load(std::memory_order_relaxed)));
        if (voice.pcm.readable() < first_request && !voice.source_done.load(std::memory_order_acquire)) {
            std::fill(out, out + want * 2, 0.0f);
            return 0;
        }
        voice.sounded = true;
    }
    if (!voice.pauses_when_dry) {
        const std::uint64_t at = voice.pcm.read_count();
        const std::size_t got = take_plain(voice, out, want);
        fade_handing_over(voice, out, want, at);
        return got;
    }

    if (voice.skips_stale) {
        const std::int64_t now = boottime_ns();
        // Only once the device has asked for more than its queue holds:
        // before, a gap is the server starting to play, and what the voice
        // holds (a connect's burst, with its titles) is not behind the station.
        const bool running = voice.asked_since_play > voice.latency_frames.load(std::memory_order_relaxed);
        const bool unfed = running && voice.last_mixed != 0 && now - voice.last_mixed > kStaleGapNs;
        voice.last_mixed = now;
        voice.asked_since_play += want;
        if (unfed && flow_of(voice) != VoiceFlow::Refilled)
            set_flow(voice, VoiceFlow::Stale);
    }

    switch (flow_of(voice)) {
    case VoiceFlow::Dry:
    case VoiceFlow::Stale:
        std::fill(out, out + want * 2, 0.0f);
        return 0;
    case VoiceFlow::Refilled: {
        const std::uint64_t from = voice.play_from.load(std::memory_order_relaxed);
        const std::uint64_t read = voice.pcm.read_count();
        if (read < from)
            voice.pcm.discard(static_cast<std::size_t>(from - read));
        if (voice.pcm.readable() < want + ramp) {
            std::fill(out, out + want * 2, 0.0f);
            return 0;
        }
        set_flow(voice, VoiceFlow::Flowing);
        voice.fade = 0.0f;
        fade_towards(voice, 1.0f, ramp);
        break;
    }
    case VoiceFlow::Flowing:
        break;
    }

    if (voice.pcm.readable() < want + ramp && voice.source_low.load(std::memory_order_relaxed)) {
        // Running dry: what is left fades out, and the voice waits.
        const std::uint64_t at = voice.pcm.read_count();
        const std::size_t got = take_plain(voice, out, want);
        fade_tail(out, got, ramp);
        fade_handing_over(voice, out, got, at);
        set_flow(voice, VoiceFlow::Dry);
        return got;
    }
    const std::uint64_t at = voice.pcm.read_count();
    const std::size_t got = take_plain(voice, out, want);
    fade_handing_over(voice, out, want, at);
    return got;
}

}  // namespace koriva::audio
