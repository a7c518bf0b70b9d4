// SPDX-License-Identifier: GPL-3.0-or-later
// Finding where two streams carry the same programme: synthetic sound at the
// trace's rate, a stretch of it found again in a longer run of the same
// sound under noise, and nothing found where nothing lines up clearly.
#include "stream/programme_align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace koriva::audio {
namespace {

constexpr double kRate = 44100.0 / kTraceDecimation;
constexpr std::size_t kReference = 10 * 11025;  // ten seconds of the old stream
constexpr std::size_t kProbe = 15000;           // about 1.4 s of the new one

// A tone whose pitch steps every 100 ms to one of twelve notes, with its
// phase carried across the steps, as the rig's one programme sounds.
std::vector<float> stepped_tone(std::size_t samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> note(0, 11);
    std::vector<float> out(samples);
    double phase = 0;
    double hz = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        if (i % static_cast<std::size_t>(kRate / 10) == 0)
            hz = 330.0 * std::pow(2.0, note(random) / 12.0);
        phase += 2 * std::numbers::pi * hz / kRate;
        out[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    return out;
}

std::vector<float> steady_tone(std::size_t samples, double hz)
{
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    return out;
}

// The second encoder's view of the programme: `offset` samples in, its own
// level, and noise of `noise` RMS (its coding error, a different path).
std::vector<float> excerpt(const std::vector<float>& programme, std::size_t offset, float gain, float noise,
                           unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> error(0.0f, noise);
    std::vector<float> out(programme.begin() + static_cast<std::ptrdiff_t>(offset),
                           programme.begin() + static_cast<std::ptrdiff_t>(offset + kProbe));
    for (float& s : out)
        s = s * gain + (noise > 0 ? error(random) : 0.0f);
    return out;
}

struct Case {
    std::size_t offset;
    float gain;
    float noise;
};

class ProgrammeAlignTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgrammeAlignTest, FindsTheProbeWhereItLinesUp)
{
    const Case c = GetParam();
    const std::vector<float> programme = stepped_tone(kReference, 7);
    const std::vector<float> probe = excerpt(programme, c.offset, c.gain, c.noise, 11);
    const auto found = find_alignment(programme, probe);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->offset, c.offset);
    EXPECT_GT(found->score, 0.6f);
}

// The start, the middle and the very end of the reference; a quieter second
// encoder; coding noise up to about a third of the signal's RMS.
INSTANTIATE_TEST_SUITE_P(Offsets, ProgrammeAlignTest,
                         ::testing::Values(Case{0, 1.0f, 0.0f}, Case{1, 1.0f, 0.0f}, Case{40000, 1.0f, 0.0f},
                                           Case{kReference - kProbe, 1.0f, 0.0f}, Case{12345, 0.5f, 0.0f},
                                           Case{77777, 1.0f, 0.05f}, Case{3000, 0.8f, 0.12f}, Case{60001, 1.0f, 0.12f}),
                         [](const ::testing::TestParamInfo<Case>& tested) {
                             const Case& c = tested.param;
                             return "at_" + std::to_string(c.offset) + "_gain_" +
                                    std::to_string(static_cast<int>(c.gain * 100)) + "_noise_" +
                                    std::to_string(static_cast<int>(c.noise * 100));
                         });

TEST(ProgrammeAlign, NothingWhereNothingLinesUpClearly)
{
    std::mt19937 random(3);
    std::normal_distribution<float> hiss(0.0f, 0.2f);
    std::vector<float> noise(kReference);
    for (float& s : noise)
        s = hiss(random);
    const std::vector<float> silence(kReference, 0.0f);
    const std::vector<float> steady = steady_tone(kReference, 440.0);
    const std::vector<float> programme = stepped_tone(kReference, 7);
    const std::vector<float> other = stepped_tone(kReference, 8);

    struct Mismatch {
        const char* what;
        const std::vector<float>& reference;
        std::vector<float> probe;
    };
    const Mismatch cases[] = {
        // A steady tone lines up at every period.
        {"steady tone", steady, excerpt(steady, 5000, 1.0f, 0.0f, 1)},
        // Two different programmes.
        {"other programme", programme, excerpt(other, 5000, 1.0f, 0.0f, 1)},
        {"unrelated noise", noise, excerpt(stepped_tone(kReference, 9), 0, 1.0f, 0.0f, 1)},
        // Nothing to line up on either side.
        {"silent probe", programme, excerpt(silence, 0, 1.0f, 0.0f, 1)},
        {"silent reference", silence, excerpt(programme, 5000, 1.0f, 0.0f, 1)},
    };
    for (const Mismatch& m : cases)
        EXPECT_FALSE(find_alignment(m.reference, m.probe).has_value()) << m.what;
    // A probe longer than what it is looked for in.
    EXPECT_FALSE(find_alignment(std::span<const float>(programme).first(kProbe - 1), programme).has_value());
}

TEST(ProgrammeTrace, KeepsTheLatestDecimatedSamplesWithTheirFrames)
{
    ProgrammeTrace trace(100);
    // 1000 stereo frames whose left and right sum to the frame's number.
    std::vector<float> frames(2000);
    for (std::size_t i = 0; i < 1000; ++i) {
        frames[i * 2] = static_cast<float>(i);
        frames[i * 2 + 1] = 0.0f;
    }
    trace.append(frames.data(), 998);
    trace.append(frames.data() + 998 * 2, 2);
    const ProgrammeTrace::Copy last = trace.latest(10);
    ASSERT_EQ(last.samples.size(), 10u);
    EXPECT_EQ(last.first_frame, 960u);
    // Four frames per sample, averaged over both channels.
    EXPECT_FLOAT_EQ(last.samples[0], (960 + 961 + 962 + 963) / 8.0f);
    const ProgrammeTrace::Copy first = trace.oldest(1000);
    ASSERT_EQ(first.samples.size(), 100u);
    EXPECT_EQ(first.first_frame, 600u);
}

}  // namespace
}  // namespace koriva::audio
