// SPDX-License-Identifier: GPL-3.0-or-later
#include "lifecycle/stream_threads.h"

#include "core/thread_tracker.h"
#include "decode/decode_thread.h"
#include "koriva_audio.h"
#include "net/network_thread.h"
#include "registry/registry.h"
#include "stream/stream.h"

namespace koriva::audio {
namespace {

// Starts a stream's threads in two stages: the network thread first, then, when run_network calls
// back, the decode thread and the event thread. Each thread's lambda owns a reference to the
// stream, and the event thread ends by freeing it if run_events() says so.
bool start_playback_threads(const std::shared_ptr<Stream>& stream)
{
    if (!start_engine_thread("koriva-decode", [stream] { run_decode(*stream); }))
        return false;
    return start_engine_thread("koriva-event", [stream] {
        if (stream->run_events())
            auto_free(*stream);
    });
}

}  // namespace

bool start_stream_threads(std::shared_ptr<Stream> stream, NetSettings settings, std::string url)
{
    return start_engine_thread(
        "koriva-net", [stream = std::move(stream), settings = std::move(settings), url = std::move(url)] {
            // The callback only borrows the stream from the enclosing lambda, which outlives this
            // call; the threads it starts take their own references.
            run_network(stream, settings, url, [&stream] { return start_playback_threads(stream); });
        });
}

void auto_free(const Stream& stream)
{
    if ((stream.flags & BASS_STREAM_AUTOFREE) != 0)
        free_stream(stream.handle);
}

}  // namespace koriva::audio
