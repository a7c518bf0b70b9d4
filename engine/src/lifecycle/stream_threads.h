// SPDX-License-Identifier: GPL-3.0-or-later
// Where a stream's threads are started, and where a stream that frees itself
// (BASS_STREAM_AUTOFREE) is freed. Each stream has three threads, all of
// them holding a reference to it, so it lives until the last one returns:
//   "koriva-net"    opens and downloads (net/network_thread.h), started by
//                   BASS_StreamCreateURL;
//   "koriva-decode" decodes into the voice (decode/decode_thread.h), and
//   "koriva-event"  runs Stream::run_events, which calls the stream's syncs
//                   in the order their events came and carries out the end
//                   of the stream; both started by the network thread once
//                   the format is known. The event thread holds no engine
//                   lock while user code runs, so a sync may block as long
//                   as the program's UI takes.
#pragma once

#include "net/net_settings.h"

#include <memory>
#include <string>

namespace koriva::audio {

class Stream;

// Starts the network thread, which starts the others. False when it could
// not be started.
bool start_stream_threads(std::shared_ptr<Stream> stream, NetSettings settings, std::string url);

// Frees the stream when it was opened with BASS_STREAM_AUTOFREE: when it has
// ended, and when it is stopped.
void auto_free(const Stream& stream);

}  // namespace koriva::audio
