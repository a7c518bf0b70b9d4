// SPDX-License-Identifier: GPL-3.0-or-later
// The body of thread "koriva-net" (one per stream, started by
// BASS_StreamCreateURL; lifecycle/stream_threads.h): opens the address
// (following redirects and, when asked, playlists), tells the opener how it
// went, then downloads into the stream's buffer until the server closes, the
// connection stalls or the stream is freed; a stream that reconnects
// connects again meanwhile. It calls the download callback, never holding an
// engine lock.
#pragma once

#include "net/net_settings.h"

#include <functional>
#include <memory>
#include <string>

namespace koriva::audio {

class Stream;

// Starts the stream's other threads once the format is known; false when
// they could not be started (the open then fails).
using StartPlayback = std::function<bool()>;

void run_network(const std::shared_ptr<Stream>& stream, const NetSettings& settings, const std::string& url,
                 const StartPlayback& start_playback);

}  // namespace koriva::audio
