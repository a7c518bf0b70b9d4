// SPDX-License-Identifier: GPL-3.0-or-later
// The level meter on its own: frames in, the level BASS_ChannelGetLevel
// would report out. At 44100 Hz a block is 220 frames (5 ms) and four
// finished blocks (880 frames, 20 ms) are what counts.
#include "output/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace koriva::audio {
namespace {

constexpr std::size_t kBlock = 220;
constexpr std::uint32_t kFull = LevelMeter::kFullScale;

// `frames` frames, each with these samples.
struct Frames {
    std::size_t frames;
    float left;
    float right;
};

struct MeterCase {
    const char* name;
    std::vector<Frames> runs;
    std::uint32_t left;  // the level after the runs
    std::uint32_t right;
};

void PrintTo(const MeterCase& c, std::ostream* os)
{
    *os << c.name;
}

class LevelMeterCases : public ::testing::TestWithParam<MeterCase> {};

TEST_P(LevelMeterCases, ReportsThePeakOfTheLast20ms)
{
    const MeterCase& c = GetParam();
    LevelMeter meter = LevelMeter::for_rate(44100);
    std::size_t frames = 0;
    std::size_t finished = 0;
    for (const Frames& run : c.runs) {
        for (std::size_t i = 0; i < run.frames; ++i) {
            if (meter.measure(run.left, run.right))
                ++finished;
            ++frames;
        }
    }
    EXPECT_EQ(finished, frames / kBlock) << "a block is finished every " << kBlock << " frames";
    EXPECT_EQ(meter.level() & 0xffffu, c.left) << "left";
    EXPECT_EQ(meter.level() >> 16, c.right) << "right";
}

// The same frames measured many at a time, in pieces that end anywhere in
// a block, as the mixer hands them over.
TEST_P(LevelMeterCases, ManyFramesAtOnceMeasureAsOneByOne)
{
    const MeterCase& c = GetParam();
    std::vector<float> samples;
    for (const Frames& run : c.runs) {
        for (std::size_t i = 0; i < run.frames; ++i)
            samples.insert(samples.end(), {run.left, run.right});
    }
    for (const std::size_t piece : {std::size_t{1}, std::size_t{37}, kBlock, std::size_t{1000}}) {
        SCOPED_TRACE(piece);
        LevelMeter meter = LevelMeter::for_rate(44100);
        const std::size_t frames = samples.size() / 2;
        for (std::size_t at = 0; at < frames; at += piece) {
            const std::size_t n = std::min(piece, frames - at);
            const bool finished = meter.measure(samples.data() + at * 2, n, 1.0f);
            EXPECT_EQ(finished, (at + n) / kBlock > at / kBlock) << "at frame " << at;
        }
        EXPECT_EQ(meter.level() & 0xffffu, c.left) << "left";
        EXPECT_EQ(meter.level() >> 16, c.right) << "right";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, LevelMeterCases, ::testing::Values(
    MeterCase{"nothing_measured", {}, 0, 0},
    MeterCase{"silence", {{4 * kBlock, 0.0f, 0.0f}}, 0, 0},
    // Either sign is a peak.
    MeterCase{"full_scale_block", {{kBlock, 1.0f, -1.0f}}, kFull, kFull},
    MeterCase{"left_and_right_separate", {{kBlock, 0.5f, -0.25f}}, kFull / 2, kFull / 4},
    MeterCase{"one_side_silent", {{kBlock, 0.0f, 0.75f}}, 0, kFull * 3 / 4},
    // Above full scale (several loud streams, a volume ramp) is full scale.
    MeterCase{"clipping_counts_as_full_scale", {{kBlock, 1.5f, -4.0f}}, kFull, kFull},
    // The peak of a single frame counts for its whole block.
    MeterCase{"one_loud_frame", {{1, 0.5f, 0.5f}, {kBlock - 1, 0.0f, 0.0f}}, kFull / 2, kFull / 2},
    // A block counts only once it is finished.
    MeterCase{"unfinished_block_not_yet_counted", {{kBlock - 1, 1.0f, 1.0f}}, 0, 0},
    MeterCase{"loud_tail_of_a_later_block", {{kBlock, 0.25f, 0.25f}, {kBlock - 1, 1.0f, 1.0f}}, kFull / 4,
              kFull / 4},
    // A peak is kept for four blocks after its own, and gone after the fifth.
    MeterCase{"peak_within_20ms_kept", {{kBlock, 1.0f, 0.5f}, {3 * kBlock, 0.125f, 0.125f}}, kFull, kFull / 2},
    MeterCase{"peak_older_than_20ms_drops_out", {{kBlock, 1.0f, 0.5f}, {4 * kBlock, 0.125f, 0.0f}}, kFull / 8, 0},
    // Each side forgets its own peak on its own.
    MeterCase{"sides_drop_out_separately",
              {{kBlock, 1.0f, 0.0f}, {kBlock, 0.0f, 1.0f}, {3 * kBlock, 0.0f, 0.0f}}, 0, kFull},
    // Rounded to the nearest step: 0.1 is 3276.8.
    MeterCase{"rounded", {{kBlock, 0.1f, 0.1f}}, 3277, 3277}),
    [](const ::testing::TestParamInfo<MeterCase>& p) { return std::string(p.param.name); });
// clang-format on

TEST(LevelMeter, ResetForgetsEveryBlockAndTheOneBeingMeasured)
{
    LevelMeter meter = LevelMeter::for_rate(44100);
    for (std::size_t i = 0; i < kBlock + kBlock / 2; ++i)
        meter.measure(1.0f, 1.0f);
    ASSERT_EQ(meter.level(), kFull | (kFull << 16));
    meter.reset();
    EXPECT_EQ(meter.level(), 0u);
    // The half block measured before the reset does not finish the next one.
    std::size_t frames = 0;
    while (!meter.measure(0.25f, 0.25f))
        ++frames;
    EXPECT_EQ(frames + 1, kBlock);
    EXPECT_EQ(meter.level(), kFull / 4 | (kFull / 4 << 16));
}

// Many frames at once at a volume below full: as each scaled frame measured
// on its own.
TEST(LevelMeter, AGainScalesWhatIsMeasured)
{
    std::vector<float> samples;
    for (std::size_t i = 0; i < 3 * kBlock; ++i)
        samples.insert(samples.end(), {0.9f * static_cast<float>(i % 7) / 7.0f, -0.3f});
    for (const float gain : {0.0f, 0.37f, 1.0f, 2.5f}) {
        SCOPED_TRACE(gain);
        LevelMeter frameByFrame = LevelMeter::for_rate(44100);
        for (std::size_t i = 0; i < samples.size() / 2; ++i)
            frameByFrame.measure(samples[i * 2] * gain, samples[i * 2 + 1] * gain);
        LevelMeter atOnce = LevelMeter::for_rate(44100);
        atOnce.measure(samples.data(), samples.size() / 2, gain);
        EXPECT_EQ(atOnce.level(), frameByFrame.level());
    }
}

TEST(LevelMeter, BlocksAreFiveMillisecondsOfTheDevicesRate)
{
    for (const int rate : {8000, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        LevelMeter meter = LevelMeter::for_rate(rate);
        std::size_t frames = 1;
        while (!meter.measure(0.0f, 0.0f))
            ++frames;
        EXPECT_EQ(frames, static_cast<std::size_t>(rate / 200));
    }
}

}  // namespace
}  // namespace koriva::audio
