// The volume slider and the two level bars (UI thread).
#pragma once

#include <cstdint>

namespace koriva::playback {

// position / 100 as the nearest 32-bit float.
float VolumeForPosition(int position);

// Applies the slider's position to the current stream and keeps it for the
// streams that follow.
void ApplyVolume(int position);

// Keeps the slider's position for the streams that follow, touching no
// stream (a new window's slider).
void KeepVolume(int position);

struct LevelBars {
    int left = 0;
    int right = 0;
};

// Splits an engine level word; a low half of 0xFFFF (the failure value)
// gives both bars 0.
LevelBars BarsForLevel(std::uint32_t level);

// The level of the stream in `chan`, as bars.
LevelBars CurrentLevelBars();

} // namespace koriva::playback
