// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's break finder on made-up recordings: a piece lost from the
// sink counts, a piece lost by one of two recorders does not.
#include "sink_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using koriva::test::largestSineBreak;
using koriva::test::Recording;

constexpr double kLeftHz = 440;
constexpr double kRightHz = 880;

// Two seconds of the rig's tone, with `lostFrames` frames left out at 1 s.
Recording tone(std::size_t lostFrames)
{
    Recording r;
    const std::size_t frames = 2 * Recording::kRate;
    for (std::size_t i = 0, n = 0; i < frames; ++i, ++n) {
        if (i == Recording::kRate)
            n += lostFrames;
        const double t = static_cast<double>(n) / Recording::kRate;
        r.samples.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kLeftHz * t)));
        r.samples.push_back(static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * kRightHz * t)));
    }
    return r;
}

struct Case {
    const char* name;
    std::size_t heardLost;                   // frames the test's recorder lost (or the sink did)
    std::optional<std::size_t> witnessLost;  // the second recorder's, if there is one
    bool counts;
};

class SineBreakCases : public ::testing::TestWithParam<Case> {};

TEST_P(SineBreakCases, CountsWhatTheSinkLost)
{
    const Case& c = GetParam();
    Recording r = tone(c.heardLost);
    if (c.witnessLost)
        r.witness = std::make_shared<const Recording>(tone(*c.witnessLost));
    const auto worst = largestSineBreak(r, kLeftHz, kRightHz, 0.1, 1.9);
    if (c.counts) {
        EXPECT_GT(worst.deviation, 0.1);
        EXPECT_NEAR(worst.at, 1.0, 0.01);
    } else {
        EXPECT_LT(worst.deviation, 0.01) << "at " << worst.at;
    }
}

INSTANTIATE_TEST_SUITE_P(Recorders, SineBreakCases,
                         ::testing::Values(Case{"steady", 0, std::nullopt, false},
                                           Case{"lost_with_no_witness", 37, std::nullopt, true},
                                           Case{"lost_by_the_sink_both_heard_it", 37, 37, true},
                                           Case{"lost_by_the_recorder_not_the_witness", 37, 0, false},
                                           Case{"lost_by_the_witness_only", 0, 37, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
