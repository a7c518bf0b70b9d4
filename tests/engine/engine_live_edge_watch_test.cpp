// SPDX-License-Identifier: GPL-3.0-or-later
// When a new connection counts as live: a station's burst on connect and
// then its own pace is live once it has kept to the pace for a moment; an
// answer that goes on faster than the pace (a stalled server's queue) is
// not, for as long as it does.
#include "net/live_edge_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace koriva::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPace = 16000;      // 128 kbit/s
constexpr std::size_t kCapacity = 80000;  // a 5 s buffer
constexpr std::size_t kEnough = 60000;    // three quarters of it
constexpr std::uint64_t kBurst = 65536;   // Icecast's
constexpr int kStepMs = 50;               // as the network thread looks

struct Case {
    std::string name;
    std::function<std::uint64_t(int ms)> arrived;  // bytes the answer brought by `ms`
    int earliest_ms;                               // live no sooner than this
    int latest_ms;                                 // and by this
};

// Real time from `from_ms` on, in the server's 4 KB blocks.
std::uint64_t paced_blocks(int ms, int from_ms)
{
    if (ms < from_ms)
        return 0;
    const std::uint64_t bytes = kPace * static_cast<std::uint64_t>(ms - from_ms) / 1000;
    return bytes / 4096 * 4096;
}

std::optional<int> first_live(const Case& c)
{
    LiveEdgeWatch watch(kPace, kEnough);
    const auto start = LiveEdgeWatch::Clock::time_point{} + 1h;
    for (int ms = 0; ms <= 20000; ms += kStepMs) {
        const std::uint64_t bytes = c.arrived(ms);
        const auto held = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kCapacity));
        if (watch.live(bytes, held, start + std::chrono::milliseconds(ms)))
            return ms;
    }
    return std::nullopt;
}

TEST(LiveEdgeWatch, TellsALiveAnswerFromAStalledServersQueue)
{
    const Case cases[] = {
        {"burst, then the pace", [](int ms) { return kBurst + paced_blocks(ms, 0); }, 400, 500},
        {"burst over a slow start, then the pace",
         [](int ms) {
             return std::min<std::uint64_t>(kBurst, 20000u * static_cast<std::uint64_t>(ms) / 50) +
                    paced_blocks(ms, 200);
         },
         550, 700},
        {"small burst: live once enough is held", [](int ms) { return 16384 + paced_blocks(ms, 0); }, 3100, 3600},
        {"a line slower than the pace", [](int ms) { return 12000u * static_cast<std::uint64_t>(ms) / 1000; }, 5400,
         5500},
        {"a queue of 20 s at three times the pace, then the pace",
         [](int ms) {
             const std::uint64_t queue = 20 * kPace;
             const std::uint64_t fast = 3 * kPace * static_cast<std::uint64_t>(ms) / 1000;
             return kBurst + (fast < queue ? fast : queue + paced_blocks(ms, 6667));
         },
         6700, 7200},
        {"a queue of 20 s in one go, then the pace",
         [](int ms) { return kBurst + (ms >= 100 ? 20 * kPace : 0) + paced_blocks(ms, 100); }, 500, 600},
        {"at twice the pace throughout",
         [](int ms) { return kBurst + 2 * kPace * static_cast<std::uint64_t>(ms) / 1000; }, -1, -1},
    };
    for (const Case& c : cases) {
        const std::optional<int> live = first_live(c);
        if (c.earliest_ms < 0) {
            EXPECT_FALSE(live.has_value()) << c.name << ": live at " << live.value_or(0) << " ms";
            continue;
        }
        ASSERT_TRUE(live.has_value()) << c.name << ": never live";
        EXPECT_GE(*live, c.earliest_ms) << c.name;
        EXPECT_LE(*live, c.latest_ms) << c.name;
    }
}

}  // namespace
}  // namespace koriva::audio
