// SPDX-License-Identifier: GPL-3.0-or-later
// Buffering reporting: a stream that runs dry while it plays pauses in the
// engine until its buffer has refilled, reporting the fill through its
// buffering sync; this shows the pause as the start shows its buffering.
#pragma once

#include "koriva_audio.h"

#include <cstdint>

namespace koriva::playback {

// Step of the connection worker, before playback starts: installs the
// buffering sync on `stream`.
void StartBufferingReporting(KorivaStream stream);

}  // namespace koriva::playback

// The engine's buffering sync. A stream that runs dry while its successor
// is being opened is stopped; reports of a stream that is no longer the one
// in `chan` are dropped. Each fill becomes a buffering notification with
// its percentage; the sound resuming becomes the station name notification
// again.
void BufferingSync(KorivaSync handle, KorivaStream channel, std::uint32_t data, void* user);
