// SPDX-License-Identifier: GPL-3.0-or-later
// Reconnect reporting: the engine keeps a stream playing across a dropped
// connection and reports each step through its reconnect sync; this turns
// those reports into player notifications for the window.
#pragma once

#include "koriva_audio.h"

#include <cstdint>

namespace koriva::playback {

// Step of the connection worker, before playback starts: installs the
// reconnect sync on `stream`.
void StartReconnectReporting(KorivaStream stream);

}  // namespace koriva::playback

// The engine's reconnect sync. Reports of a stream that is no longer the
// one in `chan` are dropped. Each attempt becomes a reconnecting
// notification with its number; audio flowing again becomes a reconnected
// notification, followed by the new connection's station name and bitrate.
void ReconnectSync(KorivaSync handle, KorivaStream channel, std::uint32_t data, void* user);
