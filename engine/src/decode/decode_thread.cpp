// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/decode_thread.h"

#include "decode/decoder.h"
#include "decode/refill_wait.h"
#include "output/voice_flow.h"
#include "stream/stream.h"

namespace koriva::audio {
namespace {

constexpr int kOutputRate = 44100;
// How often a waiting decode thread looks again at the ring the device drains.
// The ring holds about 740 ms and the device takes up to 100 ms at a time:
// looking every quarter of the ring still leaves more than half of it in
// hand, and each look refills it in one go instead of a frame or two every
// period (a wake-up costs more than the refill on a busy machine).
constexpr std::chrono::milliseconds kRingPoll{180};

// Pushes everything into the voice's ring, waiting while it is full.
void push_all(Stream& stream, const float* frames, std::size_t count)
{
    PcmRing& ring = stream.voice->pcm;
    while (count > 0 && !stream.aborted.load()) {
        const std::size_t n = ring.write(frames, count);
        if (stream.voice->trace)
            stream.voice->trace->append(frames, n);
        frames += n * PcmRing::kChannels;
        count -= n;
        // A full ring is sound in hand, not a lack of it.
        stream.note_sound();
        // Unless it is stale: then this packet's rest is too.
        if (count > 0 && stream.behaviour.rebuffer && pushing_stale(stream))
            return;
        if (count > 0 && stream.sleep_unless_aborted(kRingPoll))
            return;
    }
}

// What the decoder reads: the download buffer's bytes, after any pause for
// want of sound has ended. A stream that pauses looks at its voice while it
// waits for bytes too, so that a pause shows while nothing comes.
int read_for_decoder(Stream& stream, std::uint8_t* out, int size)
{
    if (stream.behaviour.rebuffer) {
        // Less than a second of the buffer's five left.
        stream.voice->source_low.store(stream.download.held() * 5 < stream.download.capacity());
        for (;;) {
            wait_for_refill(stream);
            if (stream.aborted.load() || stream.download.held() > 0 || stream.download.closed())
                break;
            stream.download.wait_for_data(kRingPoll);
        }
    }
    return static_cast<int>(stream.download.read_blocking(out, static_cast<std::size_t>(size), stream.aborted));
}

}  // namespace

void run_decode(Stream& stream)
{
    Decoder decoder(
        stream.container, [&stream](std::uint8_t* out, int size) { return read_for_decoder(stream, out, size); },
        kOutputRate);
    const Decoder::FrameSink sink = [&stream, &decoder](const float* frames, std::size_t count) {
        if (stream.behaviour.meta_when_heard) {
            if (const std::int64_t position = decoder.packet_position(); position >= 0)
                stream.audio_placed(static_cast<std::uint64_t>(position) + stream.dropped_bytes.load(),
                                    stream.voice->pcm.write_count());
        }
        push_all(stream, frames, count);
    };
    if (decoder.open()) {
        while (!stream.aborted.load() && decoder.step(sink)) {
        }
        if (!stream.aborted.load())
            decoder.flush(sink);
    }
    stream.voice->source_done.store(true, std::memory_order_release);
    // The data has ended (or could not be decoded): the stream ends once the
    // device has played what is left. Until it is played, it has not ended.
    while (!stream.aborted.load()) {
        // A voice that ran dry has faded out what it had: the last few
        // frames stay unplayed.
        const auto flow = static_cast<VoiceFlow>(stream.voice->flow.load());
        const bool dry = flow == VoiceFlow::Dry || flow == VoiceFlow::Stale;
        if (stream.voice->playing.load() && (stream.voice->pcm.readable() == 0 || dry)) {
            stream.post_end();
            return;
        }
        if (stream.sleep_unless_aborted(kRingPoll))
            return;
    }
}

}  // namespace koriva::audio
