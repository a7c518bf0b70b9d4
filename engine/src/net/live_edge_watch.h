// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a new connection has reached the live edge. A server that stalled
// (stopped, or starved by its own source) answers a connection made
// meanwhile only once it runs again, and then sends what it queued in the
// meantime as fast as the line allows: seconds, or tens of seconds, behind
// the station. Such an answer keeps coming faster than the station's own
// pace well after the burst any server sends on connect; a live one brings
// its burst and then real time. Network thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace koriva::audio {

class LiveEdgeWatch {
public:
    using Clock = std::chrono::steady_clock;

    // How long the answer must keep to the station's pace, once it holds
    // enough to play, before it counts as live; and how much faster than the
    // pace it may run in that time (a server writes in blocks of a few KB).
    static constexpr std::chrono::milliseconds kWindow{400};
    static constexpr std::uint64_t kPaceNumerator = 3;
    static constexpr std::uint64_t kPaceDenominator = 2;
    static constexpr std::uint64_t kBlockSlack = 2048;

    // `bytes_per_second` is the station's pace, `enough` what a start plays from.
    LiveEdgeWatch(std::size_t bytes_per_second, std::size_t enough)
        : bytes_per_second_(bytes_per_second), enough_(enough)
    {
    }

    // The answer has brought `bytes` body bytes by `now`, of which `held`
    // are kept. True once it holds enough and the last kWindow brought no
    // more than half as much again as the station's pace.
    bool live(std::uint64_t bytes, std::size_t held, Clock::time_point now)
    {
        if (held < enough_) {
            samples_.clear();
            return false;
        }
        samples_.push_back({now, bytes});
        while (samples_.size() > 1 && samples_[1].at <= now - kWindow)
            samples_.pop_front();
        const Sample& since = samples_.front();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - since.at);
        if (elapsed < kWindow)
            return false;
        const std::uint64_t paced = static_cast<std::uint64_t>(bytes_per_second_) *
                                    static_cast<std::uint64_t>(elapsed.count()) * kPaceNumerator /
                                    (kPaceDenominator * 1000);
        return bytes - since.bytes <= paced + kBlockSlack;
    }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t bytes;
    };
    std::size_t bytes_per_second_;
    std::size_t enough_;
    std::deque<Sample> samples_;  // since the answer first held enough, the oldest within reach of kWindow
};

}  // namespace koriva::audio
