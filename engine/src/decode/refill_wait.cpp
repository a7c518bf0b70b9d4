// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/refill_wait.h"

#include "output/voice_flow.h"
#include "stream/stream.h"

#include <algorithm>

namespace koriva::audio {
namespace {

constexpr std::chrono::milliseconds kRefillPoll{50};

VoiceFlow flow_of(const Stream& stream)
{
    return static_cast<VoiceFlow>(stream.voice->flow.load());
}

std::size_t fill_percent(const Stream& stream)
{
    const std::size_t capacity = stream.download.capacity();
    return capacity == 0 ? 100 : std::min<std::size_t>(100, stream.download.held() * 100 / capacity);
}

bool holds_enough(const Stream& stream)
{
    const std::size_t capacity = stream.download.capacity();
    return capacity == 0 || stream.download.held() * 100 > capacity * kStartPercent;
}

}  // namespace

bool pushing_stale(const Stream& stream)
{
    return flow_of(stream) == VoiceFlow::Stale;
}

void wait_for_refill(Stream& stream)
{
    const VoiceFlow flow = flow_of(stream);
    if (flow != VoiceFlow::Dry && flow != VoiceFlow::Stale)
        return;
    // Refilling from the same connection puts the sound as far behind the
    // station as the wait lasts; a new connection starts near the live edge
    // (the server replays only its last few seconds). Only a busy machine
    // runs dry with the buffer still full, and that sound is not late.
    const bool rejoin =
        stream.behaviour.live_edge && stream.behaviour.reconnect && (flow == VoiceFlow::Stale || !holds_enough(stream));
    if (rejoin) {
        stream.rejoin_after_dry.store(flow == VoiceFlow::Dry);
        stream.rejoin_asked.store(stream.rejoin_asked.load() + 1);
        stream.net_waker.wake();
    }
    std::size_t shown = 101;
    std::size_t last_held = stream.download.held();
    while (!stream.aborted.load()) {
        if (!stream.rejoin_pending()) {
            // Every pause reports its fill at least once, however soon it ends.
            if (const std::size_t percent = fill_percent(stream); percent != shown) {
                stream.post_buffering(static_cast<std::uint32_t>(percent));
                shown = percent;
            }
            if (holds_enough(stream) || stream.download.closed())
                break;
        }
        // Bytes still coming are a line that is slow, not dead.
        if (const std::size_t held = stream.download.held(); held != last_held) {
            stream.note_sound();
            last_held = held;
        }
        if (stream.sleep_unless_aborted(kRefillPoll))
            return;
    }
    if (stream.aborted.load())
        return;
    if (rejoin || flow == VoiceFlow::Stale)
        stream.voice->play_from.store(stream.voice->pcm.write_count());
    stream.voice->flow.store(static_cast<std::uint8_t>(VoiceFlow::Refilled));
    stream.post_buffering(KORIVA_BUFFERING_RESUMED);
}

}  // namespace koriva::audio
