// SPDX-License-Identifier: GPL-3.0-or-later
// What the audio callback takes from a voice that pauses when dry, skips
// stale sound and crossfades: frames in, frames out, no device.
#include "output/voice_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace koriva::audio {
namespace {

constexpr std::size_t kRamp = 441;
constexpr std::size_t kCrossfade = 2205;
constexpr std::size_t kWrite = 2048;

void feed(Voice& voice, std::size_t frames, float value)
{
    const std::vector<float> samples(frames * 2, value);
    ASSERT_EQ(voice.pcm.write(samples.data(), frames), frames);
}

std::vector<float> take(Voice& voice, std::size_t want, std::size_t* got = nullptr)
{
    std::vector<float> out(want * 2, -7.0f);
    const std::size_t n = take_sound(voice, out.data(), want, kRamp, kCrossfade);
    if (got != nullptr)
        *got = n;
    return out;
}

VoiceFlow flow(const Voice& voice)
{
    return static_cast<VoiceFlow>(voice.flow.load());
}

// A play already heard: its first take was whole.
void hearFirstTake(Voice& voice)
{
    feed(voice, kWrite, 1.0f);
    take(voice, kWrite);
}

TEST(VoiceFlow, ARingThatRunsDryFadesOutAndThenStaysSilentUntilRefilled)
{
    Voice voice;
    voice.pauses_when_dry = true;
    hearFirstTake(voice);
    voice.source_low.store(true);
    feed(voice, 1000, 1.0f);
    std::size_t got = 0;
    const auto out = take(voice, kWrite, &got);
    EXPECT_EQ(got, 1000u);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[(1000 - kRamp - 1) * 2], 1.0f);
    // The last 10 ms fall to silence, evenly: no step anywhere.
    for (std::size_t i = 1000 - kRamp; i < 1000; ++i) {
        EXPECT_LE(out[i * 2], out[(i - 1) * 2]) << i;
        EXPECT_LE(out[(i - 1) * 2] - out[i * 2], 1.5f / kRamp) << i;
    }
    EXPECT_FLOAT_EQ(out[999 * 2], 0.0f);
    for (std::size_t i = 1000; i < kWrite; ++i)
        EXPECT_EQ(out[i * 2], 0.0f) << i;
    EXPECT_EQ(flow(voice), VoiceFlow::Dry);

    // What comes in meanwhile waits: no scrap of it is heard.
    feed(voice, 3000, 0.5f);
    const auto paused = take(voice, kWrite, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(paused, std::vector<float>(kWrite * 2, 0.0f));
    EXPECT_EQ(voice.pcm.readable(), 3000u);
}

TEST(VoiceFlow, ARingRunningLowWithTheBufferBehindItFullPlaysOn)
{
    // A decoder merely late on a busy machine: pausing would only make the
    // gap longer.
    Voice voice;
    voice.pauses_when_dry = true;
    feed(voice, 2200, 1.0f);
    std::size_t got = 0;
    const auto out = take(voice, kWrite, &got);
    EXPECT_EQ(got, kWrite);
    EXPECT_FLOAT_EQ(out[(kWrite - 1) * 2], 1.0f);
    EXPECT_EQ(flow(voice), VoiceFlow::Flowing);
}

TEST(VoiceFlow, ARefilledVoiceFadesInOnceTheRingHoldsAWholeWrite)
{
    Voice voice;
    voice.pauses_when_dry = true;
    voice.flow.store(static_cast<std::uint8_t>(VoiceFlow::Refilled));
    feed(voice, 1000, 1.0f);
    std::size_t got = 1;
    take(voice, kWrite, &got);
    EXPECT_EQ(got, 0u) << "too little to play a write and a fade";
    EXPECT_EQ(flow(voice), VoiceFlow::Refilled);

    feed(voice, 4000, 1.0f);
    const auto out = take(voice, kWrite, &got);
    EXPECT_EQ(got, kWrite);
    EXPECT_EQ(flow(voice), VoiceFlow::Flowing);
    EXPECT_LT(out[0], 0.01f);
    for (std::size_t i = 1; i < kRamp; ++i)
        EXPECT_GE(out[i * 2], out[(i - 1) * 2]) << i;
    EXPECT_FLOAT_EQ(out[kRamp * 2], 1.0f);
    EXPECT_FLOAT_EQ(out[(kWrite - 1) * 2], 1.0f);
}

TEST(VoiceFlow, FramesWrittenBeforeARejoinAreNotPlayed)
{
    Voice voice;
    voice.pauses_when_dry = true;
    feed(voice, 300, 0.9f);  // decoded from the old connection
    voice.play_from.store(voice.pcm.write_count());
    feed(voice, 5000, 0.25f);
    voice.flow.store(static_cast<std::uint8_t>(VoiceFlow::Refilled));
    const auto out = take(voice, kWrite);
    for (std::size_t i = 0; i < kWrite; ++i)
        ASSERT_LE(out[i * 2], 0.25f) << i;
    EXPECT_FLOAT_EQ(out[(kWrite - 1) * 2], 0.25f);
}

TEST(VoiceFlow, AVoiceLeftUnfedForOverASecondHoldsStaleSound)
{
    Voice voice;
    voice.pauses_when_dry = true;
    voice.skips_stale = true;
    feed(voice, 10000, 1.0f);
    std::size_t got = 0;
    take(voice, kWrite, &got);
    EXPECT_EQ(got, kWrite);
    EXPECT_EQ(flow(voice), VoiceFlow::Flowing);

    voice.last_mixed -= kStaleGapNs + 200'000'000;  // as after a stopped process
    const auto out = take(voice, kWrite, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(out, std::vector<float>(kWrite * 2, 0.0f));
    EXPECT_EQ(flow(voice), VoiceFlow::Stale);
}

// A sound server that is starting takes its queue's worth and may ask for
// more only after a second: the voice's sound (a connect's burst) is not
// stale, and the stream does not join the station anew (which dropped the
// burst, and its titles came due all at once).
TEST(VoiceFlow, AGapAfterTheFirstWriteOfAPlayIsNoStaleSound)
{
    Voice voice;
    voice.pauses_when_dry = true;
    voice.skips_stale = true;
    voice.latency_frames.store(3 * kWrite);  // the server's queue
    feed(voice, 10000, 1.0f);
    std::size_t got = 0;
    take(voice, kWrite, &got);
    take(voice, kWrite, &got);
    voice.last_mixed -= kStaleGapNs + 200'000'000;  // the server's start
    take(voice, kWrite, &got);
    EXPECT_EQ(got, kWrite);
    EXPECT_EQ(flow(voice), VoiceFlow::Flowing);
}

TEST(VoiceFlow, WithoutPausingADryRingPlaysWhatItHoldsAsBefore)
{
    Voice voice;
    hearFirstTake(voice);
    feed(voice, 1000, 1.0f);
    std::size_t got = 0;
    const auto out = take(voice, kWrite, &got);
    EXPECT_EQ(got, 1000u);
    EXPECT_FLOAT_EQ(out[999 * 2], 1.0f);
    EXPECT_EQ(out[1000 * 2], 0.0f);
    EXPECT_EQ(flow(voice), VoiceFlow::Flowing);
}

// A play whose decode thread has not yet caught up (a busy machine) is
// silent until the ring holds the device's first request (its queue, at
// least a take), and is then heard from its first frame: never a scrap, a
// gap, then the stream. Each play starts so, with or without the pause for
// a dry buffer; a stream whose decoder has ended plays what there is.
struct PlayStartCase {
    const char* name;
    bool pausing;
    std::uint32_t queue;  // frames the device holds
};

class PlayStart : public testing::TestWithParam<PlayStartCase> {};

TEST_P(PlayStart, IsHeardOnceTheRingHoldsTheFirstRequestAndFromItsFirstFrame)
{
    const PlayStartCase& c = GetParam();
    Voice voice;
    voice.pauses_when_dry = c.pausing;
    voice.latency_frames.store(c.queue);
    const std::size_t first = std::max<std::size_t>(kWrite, c.queue);
    for (int play = 0; play < 2; ++play) {
        feed(voice, 1000, 0.25f);
        feed(voice, first - 1000 - 1, 1.0f);
        std::size_t got = 0;
        EXPECT_EQ(take(voice, kWrite, &got), std::vector<float>(kWrite * 2, 0.0f)) << "play " << play;
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(voice.pcm.readable(), first - 1) << "the start was dropped";

        feed(voice, 1, 1.0f);
        const auto out = take(voice, kWrite, &got);
        EXPECT_EQ(got, kWrite);
        EXPECT_FLOAT_EQ(out[0], 0.25f);
        EXPECT_FLOAT_EQ(out[(kWrite - 1) * 2], 1.0f);
        voice.pcm.discard(voice.pcm.readable());
        rest_voice(voice, kCrossfade);
    }
}

INSTANTIATE_TEST_SUITE_P(Voices, PlayStart,
                         testing::Values(PlayStartCase{"plain", false, 0}, PlayStartCase{"pausing", true, 0},
                                         PlayStartCase{"plain_behind_a_queue", false, 8192}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(VoiceFlow, APlayOfAStreamWhoseDecoderEndedPlaysWhatThereIs)
{
    Voice voice;
    feed(voice, 1000, 1.0f);
    voice.source_done.store(true);
    std::size_t got = 0;
    const auto out = take(voice, kWrite, &got);
    EXPECT_EQ(got, 1000u);
    EXPECT_FLOAT_EQ(out[999 * 2], 1.0f);
}

TEST(VoiceFlow, ACrossfadingVoiceRisesOverFiftyMillisecondsAndFallsAsItIsFreed)
{
    Voice voice;
    voice.crossfades = true;
    start_fade_in(voice, kCrossfade);
    feed(voice, 12000, 1.0f);
    const auto rise = take(voice, kCrossfade + 100);
    EXPECT_LT(rise[0], 0.001f);
    EXPECT_NEAR(rise[(kCrossfade / 2) * 2], 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(rise[(kCrossfade + 50) * 2], 1.0f);

    voice.fading_out.store(true);
    const auto fall = take(voice, kCrossfade + 100);
    EXPECT_NEAR(fall[(kCrossfade / 2) * 2], 0.5f, 0.01f);
    EXPECT_EQ(fall[(kCrossfade + 50) * 2], 0.0f);
    const auto after = take(voice, 100);
    EXPECT_EQ(after, std::vector<float>(200, 0.0f));
}

}  // namespace
}  // namespace koriva::audio
