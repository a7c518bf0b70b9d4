// SPDX-License-Identifier: GPL-3.0-or-later
// When the player moves to the station's lighter stream and back: runs of
// what the line did, at the program's own times (the clock is handed in, so
// a minute takes no time), each with the moves it must give.
#include "quality_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace koriva::playback {
namespace {

constexpr std::uint32_t kMp3 = 128;
constexpr std::uint32_t kAac = 64;
constexpr std::uint32_t kAhead = 0xFFFFFFFFu;  // a second with the buffer full

struct Step {
    enum Kind { kDry, kRate, kPlay } kind;
    int second;
    std::uint32_t bitsPerSecond = 0;  // kRate: kAhead for a full buffer
};

struct MoveCase {
    std::string name;
    std::vector<Step> steps;
    // The steps that move, by index, and where to.
    std::vector<std::pair<std::size_t, QualityMove>> moves;
    bool lighterAtEnd;
};

// One report a second from `from` up to and excluding `to`.
void rates(std::vector<Step>& steps, int from, int to, std::uint32_t bitsPerSecond)
{
    for (int s = from; s < to; ++s)
        steps.push_back({Step::kRate, s, bitsPerSecond});
}

std::vector<Step> build(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<Step> rateRun(int from, int to, std::uint32_t bitsPerSecond)
{
    std::vector<Step> steps;
    rates(steps, from, to, bitsPerSecond);
    return steps;
}

std::vector<MoveCase> moveCases()
{
    using enum QualityMove;
    return {
        {"twoDryPausesWithinAMinute", {{Step::kDry, 5}, {Step::kDry, 64}}, {{1, kToLighter}}, true},
        {"twoDryPausesMoreThanAMinuteApart", {{Step::kDry, 5}, {Step::kDry, 66}}, {}, false},
        {"threeSpreadPausesMoveAtTheThird",
         {{Step::kDry, 0}, {Step::kDry, 61}, {Step::kDry, 100}},
         {{2, kToLighter}},
         true},
        // Reports 1 to 11 are below 128 kbit/s; the one at 11 s closes ten seconds.
        {"rateBelowForTenSeconds", rateRun(1, 12, 100'000), {{10, kToLighter}}, true},
        {"rateBelowForNineSeconds", rateRun(1, 11, 100'000), {}, false},
        {"oneSecondAtTheBitrateBreaksTheRun",
         build({rateRun(1, 7, 100'000), rateRun(7, 8, 128'000), rateRun(8, 17, 100'000)}),
         {},
         false},
        {"aFullBufferBreaksTheRun",
         build({rateRun(1, 7, 100'000), rateRun(7, 8, kAhead), rateRun(8, 17, 100'000)}),
         {},
         false},
        {"aGoodLineNeverMoves", build({rateRun(0, 30, 2'000'000), rateRun(30, 300, kAhead)}), {}, false},
        // Moved at 11 s; the line then carries 192 kbit/s from 12 s on: back at 71 s.
        {"recoveryAtOneAndAHalfTimesForAMinute",
         build({rateRun(1, 12, 100'000), rateRun(12, 80, 192'000)}),
         {{10, kToLighter}, {70, kToChosen}},
         false},
        {"recoveryNeedsOneAndAHalfTimes",
         build({rateRun(1, 12, 100'000), rateRun(12, 200, 191'000)}),
         {{10, kToLighter}},
         true},
        {"aSlowSecondRestartsTheRecovery",
         build({rateRun(1, 12, 100'000), rateRun(12, 40, 300'000), rateRun(40, 41, 90'000), rateRun(41, 110, 300'000)}),
         {{10, kToLighter}, {100, kToChosen}},
         false},
        {"aDryPauseOnTheLighterRestartsTheRecovery",
         build({{{Step::kDry, 0}, {Step::kDry, 10}},
                rateRun(11, 40, kAhead),
                {{Step::kDry, 40}},
                rateRun(41, 110, kAhead)}),
         {{1, kToLighter}, {92, kToChosen}},
         false},
        // Moved at 11 s and tried again at 71 s; the line is still slow, so
        // the next try waits two minutes.
        {"aFailedTryWaitsTwiceAsLong",
         build({rateRun(1, 12, 100'000), rateRun(12, 72, kAhead), rateRun(72, 83, 100'000), rateRun(83, 210, kAhead)}),
         {{10, kToLighter}, {70, kToChosen}, {81, kToLighter}, {201, kToChosen}},
         false},
        {"playResetsTheDryPauses", {{Step::kDry, 5}, {Step::kPlay, 6}, {Step::kDry, 7}}, {}, false},
        {"playResetsTheSlowRun",
         build({rateRun(1, 8, 100'000), {{Step::kPlay, 8}}, rateRun(9, 18, 100'000)}),
         {},
         false},
        {"playOnTheLighterChoosesAgain",
         build({rateRun(1, 12, 100'000), {{Step::kPlay, 12}}, rateRun(13, 20, kAhead)}),
         {{10, kToLighter}},
         false},
    };
}

// Named by its name in the test's output, not its bytes.
void PrintTo(const MoveCase& c, std::ostream* out)
{
    *out << c.name;
}

class QualityMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(QualityMoves, MovesWhereTheLineSays)
{
    const MoveCase& c = GetParam();
    const QualityClock::time_point start{};
    QualityDecision decision;
    decision.chosen(kMp3, kAac, start);
    std::vector<std::pair<std::size_t, QualityMove>> moves;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const auto now = start + std::chrono::seconds(step.second);
        QualityMove move = QualityMove::kStay;
        switch (step.kind) {
        case Step::kDry:
            move = decision.dryPause(now);
            break;
        case Step::kRate:
            move = decision.lineRate(
                step.bitsPerSecond == kAhead ? std::nullopt : std::optional<std::uint32_t>(step.bitsPerSecond), now);
            break;
        case Step::kPlay:
            decision.chosen(kMp3, kAac, now);
            break;
        }
        if (move != QualityMove::kStay)
            moves.emplace_back(i, move);
    }
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(decision.onLighter(), c.lighterAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Runs, QualityMoves, ::testing::ValuesIn(moveCases()),
                         [](const auto& run) { return run.param.name; });

TEST(QualityDecision, AStreamWithoutALighterOneNeverMoves)
{
    QualityDecision decision;
    const QualityClock::time_point start{};
    decision.chosen(kAac, 0, start);
    EXPECT_EQ(decision.dryPause(start), QualityMove::kStay);
    EXPECT_EQ(decision.dryPause(start + std::chrono::seconds(1)), QualityMove::kStay);
    for (int s = 0; s < 30; ++s)
        EXPECT_EQ(decision.lineRate(1000, start + std::chrono::seconds(s)), QualityMove::kStay);
}

TEST(QualityDecision, TheTimesAreTheDecisionsToo)
{
    // The tests of the whole player run these rules at a tenth of the times.
    QualityDecision decision(
        {std::chrono::milliseconds(6000), std::chrono::milliseconds(1000), std::chrono::milliseconds(6000)});
    const QualityClock::time_point start{};
    decision.chosen(kMp3, kAac, start);
    EXPECT_EQ(decision.lineRate(100'000, start + std::chrono::milliseconds(100)), QualityMove::kStay);
    EXPECT_EQ(decision.lineRate(100'000, start + std::chrono::milliseconds(1100)), QualityMove::kToLighter);
}

}  // namespace
}  // namespace koriva::playback
