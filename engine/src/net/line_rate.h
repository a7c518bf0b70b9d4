// SPDX-License-Identifier: GPL-3.0-or-later
// What one connection's line carried, second by second, for a program that
// watches whether the line keeps up with the stream (KORIVA_SYNC_LINE_RATE).
// Network thread only.
#pragma once

#include "koriva_audio.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace koriva::audio {

class LineRate {
public:
    using Clock = std::chrono::steady_clock;

    LineRate(std::uint64_t bytes, Clock::time_point now) : since_(now), bytes_at_since_(bytes) {}

    // The connection has brought `bytes` body bytes by `now`, and the full
    // download buffer holds it back (`held`) or not. Once a second: the bits
    // per second since the last report, or KORIVA_LINE_RATE_AHEAD when the
    // buffer was full at some time in it, since a line that waits for room
    // says nothing of how much more it could carry.
    std::optional<std::uint32_t> step(std::uint64_t bytes, bool held, Clock::time_point now)
    {
        held_ = held_ || held;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count();
        if (elapsed < kPeriod.count())
            return std::nullopt;
        const std::uint64_t bits_per_second =
            (bytes - bytes_at_since_) * 8 * 1000 / static_cast<std::uint64_t>(elapsed);
        const std::uint32_t report =
            held_ ? KORIVA_LINE_RATE_AHEAD
                  : static_cast<std::uint32_t>(std::min<std::uint64_t>(bits_per_second, KORIVA_LINE_RATE_AHEAD - 1));
        since_ = now;
        bytes_at_since_ = bytes;
        held_ = held;
        return report;
    }

private:
    static constexpr std::chrono::milliseconds kPeriod{1000};
    Clock::time_point since_;
    std::uint64_t bytes_at_since_;
    bool held_ = false;
};

}  // namespace koriva::audio
