// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/handover.h"

#include "core/thread_tracker.h"
#include "output/voice_flow.h"
#include "stream/programme_align.h"
#include "stream/stream.h"

#include <algorithm>
#include <span>
#include <thread>

namespace koriva::audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRate = 44100;
// The successor's start looked for: about 1.2 s of it, from a quarter of a
// second in (a station's mounts that began together start their sound
// together, give or take their encoders' delays, and the predecessor holds
// nothing from before its own start)...
constexpr std::size_t kProbeSkip = 2756;
constexpr std::size_t kProbeSamples = 13000;
// ...in the last 10 s of what the predecessor decoded.
constexpr std::size_t kReferenceSamples = 10 * kRate / kTraceDecimation;
// How long the predecessor may play on while its sound is looked for: what
// its buffer holds at most. Past it the two carry no common programme (or a
// test station's unrelated tones) and the crossfade comes at once.
constexpr auto kSearchLimit = std::chrono::seconds(6);
constexpr auto kSearchPoll = std::chrono::milliseconds(400);
// How far ahead of the predecessor's heard frame the crossfade is set: the
// device takes its sound in writes of up to about this much, and the
// successor's decoder needs the time to drop what precedes its start.
constexpr std::int64_t kLead = kRate * 3 / 10;
constexpr auto kPositionLimit = std::chrono::seconds(3);
constexpr auto kPositionPoll = std::chrono::milliseconds(20);
// The predecessor's free waits no longer than the whole handover may take.
constexpr auto kFreeLimit = kSearchLimit + 2 * kPositionLimit + std::chrono::seconds(1);
constexpr auto kFreePoll = std::chrono::milliseconds(10);

bool both_wanted(const Stream& predecessor, const Stream& successor)
{
    return !predecessor.aborted.load() && !successor.aborted.load() && predecessor.voice->playing.load() &&
           successor.voice->playing.load();
}

// The predecessor's frame that carries what the successor's first frame
// does; nullopt while no clear match is found.
std::optional<std::int64_t> find_offset(const Stream& predecessor, const Stream& successor)
{
    const ProgrammeTrace::Copy start = successor.voice->trace->oldest(kProbeSkip + kProbeSamples);
    if (start.samples.size() < kProbeSkip + kProbeSamples)
        return std::nullopt;
    const ProgrammeTrace::Copy reference = predecessor.voice->trace->latest(kReferenceSamples);
    const std::optional<Alignment> found =
        find_alignment(reference.samples, std::span<const float>(start.samples).subspan(kProbeSkip));
    if (!found)
        return std::nullopt;
    return static_cast<std::int64_t>(reference.first_frame + found->offset * kTraceDecimation) -
           static_cast<std::int64_t>(start.first_frame + kProbeSkip * kTraceDecimation);
}

// The successor drops what precedes the frame that continues the
// predecessor's sound a little ahead; then the predecessor is told where to
// hand over. False when either went meanwhile.
bool arm(Stream& predecessor, Stream& successor, std::int64_t offset)
{
    Voice& from = *predecessor.voice;
    Voice& to = *successor.voice;
    std::int64_t lead = kLead;
    for (int attempt = 0; attempt < 4; ++attempt, lead *= 2) {
        const auto heard = static_cast<std::int64_t>(from.pcm.read_count());
        const auto start =
            std::max<std::int64_t>(static_cast<std::int64_t>(to.pcm.read_count()), heard + lead - offset);
        to.skip_to.store(static_cast<std::uint64_t>(start));
        const auto deadline = Clock::now() + kPositionLimit;
        while (static_cast<std::int64_t>(to.pcm.read_count()) < start && Clock::now() < deadline) {
            if (!both_wanted(predecessor, successor) || successor.sleep_unless_aborted(kPositionPoll))
                return false;
        }
        // Still ahead of what the device takes next: set it.
        if (start + offset > static_cast<std::int64_t>(from.pcm.read_count()) + kLead / 2) {
            from.hand_over_at.store(static_cast<std::uint64_t>(start + offset));
            to.cue.store(static_cast<std::uint8_t>(Cue::Armed));
            return true;
        }
    }
    return false;
}

// Whether the successor's start could be found anywhere: a piece of it
// must line up clearly with the start itself. A steady tone (a test
// station) or silence never does, and the plain crossfade need not wait.
bool distinctive(const Stream& successor)
{
    const ProgrammeTrace::Copy start = successor.voice->trace->oldest(kProbeSkip + kProbeSamples);
    if (start.samples.size() < kProbeSkip + kProbeSamples)
        return false;
    const std::span<const float> all(start.samples);
    return find_alignment(all, all.subspan(kProbeSkip + kProbeSamples / 4, kProbeSamples / 2)).has_value();
}

void run_handover(const std::shared_ptr<Stream>& predecessor, const std::shared_ptr<Stream>& successor)
{
    const auto deadline = Clock::now() + kSearchLimit;
    bool armed = false;
    // The successor's ring fills at once: it was buffered before its play.
    while (both_wanted(*predecessor, *successor) &&
           successor->voice->trace->oldest(kProbeSkip + kProbeSamples).samples.size() < kProbeSkip + kProbeSamples &&
           Clock::now() < deadline) {
        if (successor->sleep_unless_aborted(kPositionPoll))
            break;
    }
    const bool worth_looking = distinctive(*successor);
    while (worth_looking && both_wanted(*predecessor, *successor) && !armed) {
        if (const std::optional<std::int64_t> offset = find_offset(*predecessor, *successor)) {
            armed = arm(*predecessor, *successor, *offset);
            break;
        }
        if (Clock::now() >= deadline || successor->sleep_unless_aborted(kSearchPoll))
            break;
    }
    if (!armed) {
        // The plain crossfade: at the successor's start (or what of it is
        // left), from the predecessor's next frame.
        predecessor->voice->hand_over_at.store(0);
        successor->voice->cue.store(static_cast<std::uint8_t>(Cue::Armed));
    }
    // The predecessor's free waits until the crossfade has begun.
    const auto until = Clock::now() + kPositionLimit + kSearchLimit;
    while (both_wanted(*predecessor, *successor) && !predecessor->voice->handed_over.load() &&
           is_held(*successor->voice) && Clock::now() < until) {
        if (successor->sleep_unless_aborted(kPositionPoll))
            break;
    }
    predecessor->voice->successor_waiting.store(false);
}

}  // namespace

bool start_handover(const std::shared_ptr<Stream>& predecessor, const std::shared_ptr<Stream>& successor)
{
    Voice& to = *successor->voice;
    if (!predecessor->voice->trace || !to.trace)
        return false;
    predecessor->voice->successor_waiting.store(true);
    to.follows.store(predecessor->voice->serial);
    to.skip_to.store(0);
    to.cue.store(static_cast<std::uint8_t>(Cue::Held));
    // Playing, held, before the thread looks whether both still play.
    to.playing.store(true);
    if (start_engine_thread("koriva-align", [predecessor, successor] { run_handover(predecessor, successor); }))
        return true;
    to.cue.store(static_cast<std::uint8_t>(Cue::None));
    predecessor->voice->successor_waiting.store(false);
    return false;
}

void wait_for_handover(const Stream& predecessor)
{
    const Voice& voice = *predecessor.voice;
    const auto deadline = Clock::now() + kFreeLimit;
    while (voice.successor_waiting.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(kFreePoll);
}

}  // namespace koriva::audio
