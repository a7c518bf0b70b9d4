// Thread "koriva-net" (one per stream, started by BASS_StreamCreateURL): opens
// the address (following redirects and, when asked, playlists), tells the
// opener how it went, then downloads into the stream's buffer until the
// server closes, the connection stalls or the stream is freed. It starts the
// stream's decode and event threads once the format is known. It calls the
// download callback, never holding an engine lock.
#pragma once

#include "engine/registry.h"

#include <memory>
#include <string>

namespace koriva::audio {

class Stream;

// False when the thread could not be started.
bool start_network_thread(std::shared_ptr<Stream> stream, NetSettings settings, std::string url);

}  // namespace koriva::audio
