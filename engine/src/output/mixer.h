// SPDX-License-Identifier: GPL-3.0-or-later
// The output device and the mix of every playing stream.
//
// The device is a playback stream of the PulseAudio server, written from
// libpulse's own thread ("threaded-ml"): the server asks for sound when
// about half of what it holds has been played, and `mix` fills that in one
// write, summing the playing voices with their volume ramps and measuring
// their levels. That thread never runs user code, never allocates and takes
// no engine lock; other threads change the voice list only under the
// mainloop's lock, which the thread holds while it mixes, so a removed voice
// is never touched again.
//
// By default the stream runs from the open to the close, silent while
// nothing plays, so a play call only joins a stream that is already running.
// Its queue is short and grows only after the server ran dry (a machine too
// busy for it). Two options change that for a desktop (see DeviceOptions):
// the output may outlive the sound server (mixer_recovery.cpp), and it may
// hold no stream at the server while nothing plays (mixer_idle.cpp).
#pragma once

#include "output/device_settings.h"
#include "output/reconnect_backoff.h"
#include "output/socket_watch.h"
#include "output/voice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace koriva::audio {

class Mixer {
    struct Key {
        explicit Key() = default;
    };

public:
    // Opens the default device at `rate` Hz, stereo float. Null when there is
    // no usable device (no sound server, or it refuses the stream), whatever
    // the options say: recovery starts only from a device that was there.
    static std::unique_ptr<Mixer> open(int rate, DeviceOptions options);
    Mixer(Key, int rate, DeviceOptions options);
    ~Mixer();  // closes the device; the mix has run for the last time after it
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    void add(const std::shared_ptr<Voice>& voice);
    void remove(const std::shared_ptr<Voice>& voice);
    // A voice started or stopped playing (any thread but the mixing one).
    void voices_changed();

    [[nodiscard]] int rate() const { return rate_; }

private:
    bool start();
    bool new_context();
    bool connect_stream();
    void drop_stream();
    void drop_server();
    // Sound server recovery (mixer_recovery.cpp); on the mainloop's thread.
    void context_changed(pa_context* context);
    void stream_changed(pa_stream* stream);
    void server_lost();  // the stream or context failed
    void retry_later();
    void attempt_reconnect();
    static void on_retry_due(void* self);
    // No stream while nothing plays (mixer_idle.cpp); under the loop's lock.
    [[nodiscard]] bool any_voice_playing() const;
    void apply_idle_policy();
    static void on_context_state(pa_context* context, void* self);
    static void on_stream_state(pa_stream* stream, void* self);
    static void on_writable(pa_stream* stream, std::size_t bytes, void* self);
    static void on_underflow(pa_stream* stream, void* self);
    static void on_queue_changed(pa_stream* stream, int success, void* self);
    void take_granted_latency();
    void write(std::size_t bytes);
    void mix(float* out, std::size_t frames);
    void mix_voice(Voice& voice, float* out, std::size_t frames);
    // Where in this mix a held successor starts: where its predecessor began
    // to fade out, at once when there is none to wait for, nullopt while it waits.
    [[nodiscard]] std::optional<std::size_t> successor_start(const Voice& successor) const;
    [[nodiscard]] std::size_t crossfade_frames() const { return ramp_frames_ * 5; }

    pa_threaded_mainloop* loop_ = nullptr;        // immutable once started
    pa_context* context_ = nullptr;               // under the loop's lock (replaced only by recovery)
    pa_stream* stream_ = nullptr;                 // under the loop's lock (replaced only by recovery)
    int rate_ = 0;                                // immutable
    DeviceOptions options_;                       // immutable
    bool started_ = false;                        // under the loop's lock: the first open succeeded
    bool stream_ready_ = false;                   // under the loop's lock: stream_ takes sound
    ReconnectBackoff backoff_;                    // under the loop's lock
    pa_time_event* retry_timer_ = nullptr;        // under the loop's lock
    bool retry_pending_ = false;                  // under the loop's lock: retry_timer_ is due
    std::unique_ptr<SocketWatch> socket_watch_;   // under the loop's lock
    std::uint32_t latency_frames_ = 0;            // frames the server holds; under the loop's lock
    std::size_t ramp_frames_ = 441;               // immutable: about 10 ms
    std::vector<std::shared_ptr<Voice>> voices_;  // protected by the mainloop's lock
    std::vector<float> scratch_;                  // mixing thread only (sized before the stream runs)
    bool prioritised_ = false;                    // mixing thread only
};

}  // namespace koriva::audio
