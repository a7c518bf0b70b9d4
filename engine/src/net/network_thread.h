// Thread "koriva-net" (one per stream, started by BASS_StreamCreateURL): opens
// the address (following redirects and, when asked, playlists), tells the
// opener how it went, then downloads into the stream's buffer until the
// server closes, the connection stalls or the stream is freed. It calls the
// download callback, never holding an engine lock.
//
// Once the format is known it starts the stream's decode thread
// (decode/decode_thread.h) and:
// Thread "koriva-event" (one per stream): runs Stream::run_events, which
// calls the stream's META syncs in the order the blocks arrived and carries
// out the end of the stream (auto-free). It holds no engine lock while user
// code runs, so a sync may block as long as the program's UI takes.
#pragma once

#include "engine/registry.h"

#include <memory>
#include <string>

namespace koriva::audio {

class Stream;

// False when the thread could not be started.
bool start_network_thread(std::shared_ptr<Stream> stream, NetSettings settings, std::string url);

}  // namespace koriva::audio
