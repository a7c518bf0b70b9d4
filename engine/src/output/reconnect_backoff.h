// SPDX-License-Identifier: GPL-3.0-or-later
// When the output tries the sound server again after losing it: at once,
// then after 0.25, 0.5 and 1 s, then every 2 s for as long as it is lost.
// A server that is restarted is usually back within a second, so the first
// tries are close together; one that stays away costs a failed connect of a
// local socket every 2 s. (A server whose socket reappears is tried at once
// as well: see SocketWatch.)
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace koriva::audio {

class ReconnectBackoff {
public:
    // The wait before the next try, and one step on.
    std::chrono::milliseconds next()
    {
        const std::chrono::milliseconds wait = kWaits[std::min(step_, kWaits.size() - 1)];
        if (step_ < kWaits.size())
            ++step_;
        return wait;
    }
    // The server took the stream again: a later loss starts from the top.
    void reset() { step_ = 0; }

private:
    static constexpr std::array<std::chrono::milliseconds, 5> kWaits{
        std::chrono::milliseconds{0}, std::chrono::milliseconds{250}, std::chrono::milliseconds{500},
        std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000}};
    std::size_t step_ = 0;
};

}  // namespace koriva::audio
