// SPDX-License-Identifier: GPL-3.0-or-later
// The quality that fits: the playing stream's line is watched (its pauses
// for want of sound, what it carried each second), and when it can't carry
// the stream the listener chose, the player moves to the station's lighter
// stream, and back to the chosen one once the line carries it again. The
// move is told to the window as a quality-move notification, whose handling
// carries it out on the UI thread through the play path (the old stream
// plays on until the new one is buffered).
#pragma once

#include "koriva_audio.h"
#include "quality_decision.h"

#include <cstdint>

namespace koriva::playback {

// A PLAY of `slot` started a connection: that is the listener's choice, and
// whatever the line did before no longer counts. UI thread.
void QualityChosen(int slot);

// Step of the connection worker, before playback starts: installs the
// line-rate sync on `stream`.
void StartQualityWatch(KorivaStream stream);

// The buffering sync's reports of the stream in `chan`, as they arrive: a
// fill report starts (or continues) a pause, `resumed` ends it. The
// stream's event thread.
void QualityBufferingReport(KorivaStream stream, bool resumed);

// The window has shown a quality-move notification: opens the stream moved
// to, unless a connection is being made already (then nothing moved). UI
// thread.
void QualityMoveCommand();

// The rules' times; the program's own unless a test sets shorter ones
// before the first PLAY. UI thread.
void SetQualityTimesForTesting(const QualityTimes& times);

}  // namespace koriva::playback

// The engine's line-rate sync. Reports of a stream that is no longer the one
// in `chan` are dropped.
void LineRateSync(KorivaSync handle, KorivaStream channel, std::uint32_t data, void* user);
