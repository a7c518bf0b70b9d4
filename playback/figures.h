// SPDX-License-Identifier: GPL-3.0-or-later
// The numbers the window shows or sets, worked out from the engine's words:
// pure, so they can be tested without an engine.
#pragma once

#include <cstdint>

namespace koriva::playback {

// The fill percentage of one pre-buffering pass: buffered * 100 / len in
// signed 64-bit arithmetic (the product wraps), truncated toward zero, low
// 32 bits. A len of 0 gives 0.
std::uint32_t FillPercent(std::uint64_t buffered, std::uint32_t len);

// position / 100 as the nearest 32-bit float.
float VolumeForPosition(int position);

struct LevelBars {
    int left = 0;
    int right = 0;
};

// Splits an engine level word; a low half of 0xFFFF (the failure value)
// gives both bars 0.
LevelBars BarsForLevel(std::uint32_t level);

}  // namespace koriva::playback
