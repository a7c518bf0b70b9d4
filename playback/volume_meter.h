// SPDX-License-Identifier: GPL-3.0-or-later
// The volume slider and the two level bars (UI thread).
#pragma once

#include "figures.h"

namespace koriva::playback {

// Applies the slider's position to the current stream and keeps it for the
// streams that follow.
void ApplyVolume(int position);

// Keeps the slider's position for the streams that follow, touching no
// stream (a new window's slider).
void KeepVolume(int position);

// The level of the stream in `chan`, as bars.
LevelBars CurrentLevelBars();

}  // namespace koriva::playback
