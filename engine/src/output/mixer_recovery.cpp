// SPDX-License-Identifier: GPL-3.0-or-later
// The output outliving its sound server (KORIVA_CONFIG_DEVICE_RECOVER).
//
// A desktop's sound server may be restarted, or crash, at any time. When the
// context or the stream fails, the voices stay as they are: their streams
// go on downloading and decoding until their buffers are full, and then wait
// as a stopped stream does. The mixer makes a new context and stream (at
// once, then after the backoff's waits, and at once when the server's socket
// appears) and mixes the voices from where their rings stand as soon as the
// new stream takes sound. Everything here runs on the mainloop's thread,
// under its lock, so no API call ever waits for the server.
#include "output/mixer.h"

#include <pulse/pulseaudio.h>

namespace koriva::audio {

void Mixer::context_changed(pa_context* context)
{
    if (context != context_)
        return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        // An idle engine makes its stream only at the next play.
        if (stream_ == nullptr && (!options_.idle || any_voice_playing()) && !connect_stream())
            server_lost();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        server_lost();
    }
}

void Mixer::stream_changed(pa_stream* stream)
{
    if (stream != stream_)
        return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        if (!stream_ready_) {
            stream_ready_ = true;
            take_granted_latency();
            backoff_.reset();
            apply_idle_policy();
        }
    } else if (!PA_STREAM_IS_GOOD(state)) {
        if (options_.recover)
            server_lost();
        else
            drop_stream();  // not asked for again: the device is gone for good
    }
}

// Nothing is heard from now on: the level bars fall to 0. The dead objects
// are let go of by the next try, not here inside their own callbacks.
void Mixer::server_lost()
{
    stream_ready_ = false;
    for (const auto& voice : voices_) {
        voice->level.store(0, std::memory_order_relaxed);
        voice->meter.reset();
    }
    if (!retry_pending_)
        retry_later();
}

void Mixer::retry_later()
{
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval due{};
    pa_gettimeofday(&due);
    pa_timeval_add(&due, static_cast<pa_usec_t>(std::chrono::microseconds(backoff_.next()).count()));
    if (retry_timer_ != nullptr) {
        api->time_restart(retry_timer_, &due);
    } else {
        retry_timer_ = api->time_new(
            api, &due, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) { on_retry_due(self); }, this);
    }
    retry_pending_ = retry_timer_ != nullptr;
}

void Mixer::on_retry_due(void* self)
{
    auto* mixer = static_cast<Mixer*>(self);
    if (mixer->started_)
        mixer->attempt_reconnect();
}

void Mixer::attempt_reconnect()
{
    if (retry_pending_ && retry_timer_ != nullptr)
        pa_threaded_mainloop_get_api(loop_)->time_restart(retry_timer_, nullptr);
    retry_pending_ = false;
    drop_server();
    // The context's state callback goes on from here (context_changed); a
    // connect refused at once is a failed try like any other.
    if (!new_context() || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        server_lost();
}

}  // namespace koriva::audio
