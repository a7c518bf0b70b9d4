// The engine's global state: whether it is initialised, the output mixer,
// the options, and the table of streams by handle.
//
// Lock order: lifecycle (Init/Free only) -> registry -> the output mainloop's lock.
// No lock here is ever held while user code runs.
#pragma once

#include "koriva_audio.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace koriva::audio {

class Stream;

// Options as they stand when an open starts.
struct NetSettings {
    bool follow_playlists = false;
    std::uint32_t prebuf_percent = 75;
    std::optional<std::string> proxy;  // nullopt: libcurl's default (environment); "": direct
    bool reconnect = false;            // KORIVA_CONFIG_NET_RECONNECT
    bool meta_when_heard = false;      // KORIVA_CONFIG_META_HEARD
};

// BASS_Init / BASS_Free. Return the error code (KORIVA_OK on success).
std::int32_t engine_init(int rate);
std::int32_t engine_free();

std::int32_t set_option(std::uint32_t option, std::uint32_t value);
std::int32_t set_option_ptr(std::uint32_t option, const void* value);
NetSettings current_net_settings();

// Opening streams: registered (and freeable) from the start of the open,
// visible to channel calls only once promoted.
KorivaStream next_stream_handle();
KorivaSync next_sync_handle();
std::int32_t register_opening(const std::shared_ptr<Stream>& stream);
// False when the stream was freed meanwhile (or the engine was freed).
bool promote_stream(const std::shared_ptr<Stream>& stream);

// A stream that has been promoted; null for 0, unknown, freed or opening.
std::shared_ptr<Stream> find_stream(KorivaStream handle);

// Removes the stream (opening or open), stops its sound and aborts its
// threads without waiting for them. False when there is no such stream.
bool free_stream(KorivaStream handle);

}  // namespace koriva::audio
