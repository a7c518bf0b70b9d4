// SPDX-License-Identifier: GPL-3.0-or-later
// Stream title tracking: the current title is read once when a stream has
// been opened, and again whenever the engine reports new metadata.
#pragma once

#include "koriva_audio.h"

#include <cstdint>

namespace koriva::playback {

// Step of the connection worker, before playback starts: sends the current
// title (if any), then installs the metadata sync on `stream`.
void StartTitleTracking(KorivaStream stream);

}  // namespace koriva::playback

// Reads the metadata of the stream in `chan` and, when it holds
// "StreamTitle=", sends the title notification.
void DoMeta();

// The engine's metadata sync: ignores its arguments and calls DoMeta, so it
// reports the title of the stream that `chan` holds now.
void MetaSync(KorivaSync handle, KorivaStream channel, std::uint32_t data, void* user);
