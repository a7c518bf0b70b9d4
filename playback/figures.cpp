// SPDX-License-Identifier: GPL-3.0-or-later
#include "figures.h"

namespace koriva::playback {

std::uint32_t FillPercent(std::uint64_t buffered, std::uint32_t len)
{
    if (len == 0)
        return 0;
    // Multiplying before dividing keeps the fraction: 50 of 200 gives 5000 / 200 = 25, where 50 /
    // 200 first would give 0.
    const auto product = static_cast<std::int64_t>(buffered * 100u);
    const std::int64_t quotient = product / static_cast<std::int64_t>(len);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(quotient));
}

float VolumeForPosition(int position)
{
    return static_cast<float>(position / 100.0);
}

LevelBars BarsForLevel(std::uint32_t level)
{
    if ((level & 0xFFFFu) == 0xFFFFu)
        return {};
    // Left is the low half, right the high one: 0x40002000 gives 8192 and 16384.
    return {static_cast<int>(level & 0xFFFFu), static_cast<int>(level >> 16)};
}

}  // namespace koriva::playback
