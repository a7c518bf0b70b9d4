// SPDX-License-Identifier: GPL-3.0-or-later
// The options a stream's connections follow (BASS_SetConfig and
// BASS_SetConfigPtr), and the copy of them an open takes when it starts.
// Their lock is taken alone: no other engine lock is held with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace koriva::audio {

// Options as they stand when an open starts.
struct NetSettings {
    bool follow_playlists = false;
    std::uint32_t prebuf_percent = 75;
    std::optional<std::string> proxy;  // nullopt: libcurl's default (environment); "": direct
    bool reconnect = false;            // KORIVA_CONFIG_NET_RECONNECT
    bool meta_when_heard = false;      // KORIVA_CONFIG_META_HEARD
    bool hedge = false;                // KORIVA_CONFIG_NET_HEDGE
    bool rebuffer = false;             // KORIVA_CONFIG_REBUFFER
    bool live_edge = false;            // KORIVA_CONFIG_LIVE_EDGE
    bool crossfade = false;            // KORIVA_CONFIG_CROSSFADE
    std::uint32_t buffer_ms = 5000;    // KORIVA_CONFIG_NET_BUFFER
    bool quality_watch = false;        // KORIVA_CONFIG_QUALITY_WATCH
};

// Return the error code (KORIVA_OK on success).
std::int32_t set_option(std::uint32_t option, std::uint32_t value);
std::int32_t set_option_ptr(std::uint32_t option, const void* value);
NetSettings current_net_settings();

}  // namespace koriva::audio
