// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the line carries the stream the listener chose: pure, so its
// rules can be tested without an engine, a network or the clock. It is told
// what the playing stream's line did (a pause for want of sound, what the
// line carried over a second) and answers whether to move to the station's
// lighter stream, or back to the chosen one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace koriva::playback {

using QualityClock = std::chrono::steady_clock;

// The rules' times, long in the program and short in its tests.
struct QualityTimes {
    // Two pauses for want of sound within this long: the line is too slow.
    std::chrono::milliseconds dryWindow{60'000};
    // The line carrying less than the stream's bitrate this long: too slow.
    std::chrono::milliseconds slowFor{10'000};
    // On the lighter stream, the line keeping 1.5 times the chosen stream's
    // bitrate this long: the chosen one is tried again. Each try that ends
    // on the lighter stream again doubles it, up to eight times as long.
    std::chrono::milliseconds recoverFor{60'000};
};

enum class QualityMove { kStay, kToLighter, kToChosen };

class QualityDecision {
public:
    explicit QualityDecision(QualityTimes times = {}) : times_(times) {}

    // A PLAY: the listener chose a stream of `chosenKbps`, whose lighter
    // sibling has `lighterKbps` (0: there is none, and nothing ever moves).
    // Whatever was seen before no longer counts.
    void chosen(std::uint32_t chosenKbps, std::uint32_t lighterKbps, QualityClock::time_point now);

    // The playing stream paused for want of sound.
    QualityMove dryPause(QualityClock::time_point now);
    // What the playing stream's line carried over the last second, in bits
    // per second; nullopt when the download buffer was full meanwhile, so
    // the line was ahead of the stream.
    QualityMove lineRate(std::optional<std::uint32_t> bitsPerSecond, QualityClock::time_point now);

    // The lighter stream plays in place of the chosen one.
    [[nodiscard]] bool onLighter() const { return onLighter_; }

private:
    QualityMove move(bool toLighter, QualityClock::time_point now);

    QualityTimes times_;
    std::uint32_t chosenKbps_ = 0;
    std::uint32_t lighterKbps_ = 0;
    bool onLighter_ = false;
    std::optional<QualityClock::time_point> lastDryPause_;
    // The start of the present run of seconds below the chosen stream's
    // bitrate (on the chosen stream), or at 1.5 times it (on the lighter).
    std::optional<QualityClock::time_point> slowSince_;
    std::optional<QualityClock::time_point> fastSince_;
    // A try of the chosen stream since the last move to the lighter one,
    // and how many times recoverFor the next try waits.
    bool tried_ = false;
    int recoverScale_ = 1;
};

}  // namespace koriva::playback
