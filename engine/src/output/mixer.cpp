// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/mixer.h"

#include "output/voice_flow.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace koriva::audio {
namespace {

// What the server holds for us, and how much of it is played before it asks
// for more: 90 ms queued, refilled about 22 times a second in one write
// each. A play call is heard once what is queued ahead of it has played
// (45 to 90 ms); the half still queued at each request is what a busy
// machine may delay the refill by without a gap. Writing through libpulse
// directly costs a third of what SDL's PulseAudio output did for the same
// number of wake-ups (each a poll, a socket write and a reply there, several
// times per period).
constexpr std::chrono::milliseconds kQueued{90};
constexpr std::chrono::milliseconds kRefill{45};
// A machine too busy for that (the server ran dry: a gap was heard) gets a
// queue half as long again after each gap, up to this, refilled at half of
// it; it stays so until the device is closed. A quiet machine keeps the
// short queue and its quick start.
constexpr std::chrono::milliseconds kLongestQueue{360};
// With the idle option a play starts the stream afresh (mixer_idle.cpp), so
// its first sound is not queued behind the rest: the queue can be long
// enough to leave the sink a period of its own. With ADJUST_LATENCY the
// server gives the sink (queue - 2 x refill) / 2, here 100 ms, where the
// short queue above leaves it nothing and it falls back to its shortest
// period (0.5 ms on PulseAudio's null sink: 2,000 wake-ups a second).
// Every wake-up costs, the server's and ours alike, and on a busy machine
// more than the work it does: against 200 ms refilled every 50 ms this
// takes the server from 0.50 to 0.32 s/min and our mixing thread from
// 0.30 to 0.19 (measured playing MP3 on the rig's PulseAudio). A volume
// change is heard up to this late; Stop is not, as it ends the stream.
constexpr std::chrono::milliseconds kIdleQueued{400};
constexpr std::chrono::milliseconds kIdleRefill{100};
// The largest write the server may ask for is the whole queue; mixing goes
// through the scratch buffer in pieces of this size.
constexpr std::size_t kScratchFrames = 2048;
// How long an open waits for the sound server to answer.
constexpr std::chrono::seconds kOpenLimit{5};

std::uint32_t bytes_for(std::chrono::milliseconds time, const pa_sample_spec& spec)
{
    return static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(time).count()), &spec));
}

}  // namespace

std::unique_ptr<Mixer> Mixer::open(int rate, DeviceOptions options)
{
    auto mixer = std::make_unique<Mixer>(Key{}, rate, options);
    if (!mixer->start())
        return nullptr;
    return mixer;
}

Mixer::Mixer(Key, int rate, DeviceOptions options)
    : rate_(rate), options_(options), ramp_frames_(static_cast<std::size_t>(rate / 100))
{
    voices_.reserve(16);
    scratch_.assign(kScratchFrames * 2, 0.0f);
}

// Connects to the server and starts the stream, which plays silence until a
// voice is added (corked instead, while idle, with the idle option). It does
// not wait for the server to take the stream's first sound: a new stream on
// an idle server may take that only after a while, which is no reason to
// hold up the caller; the stream runs on, and is steady long before a
// station has been reached and buffered.
bool Mixer::start()
{
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr)
        return false;
    if (!new_context())
        return false;
    if (pa_threaded_mainloop_start(loop_) < 0)
        return false;

    pa_threaded_mainloop_lock(loop_);
    // Woken by the state callbacks, and once by a timer: a server that
    // accepts the connection and then never answers fails the open.
    bool timed_out = false;
    struct Alarm {
        Mixer* mixer;
        bool* timed_out;
    } alarm{this, &timed_out};
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(std::chrono::microseconds(kOpenLimit).count()),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
            auto* a = static_cast<Alarm*>(user);
            *a->timed_out = true;
            pa_threaded_mainloop_signal(a->mixer->loop_, 0);
        },
        &alarm);
    const auto wait = [&](auto ready) {
        while (!ready()) {
            if (timed_out)
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
        return true;
    };

    bool ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 && wait([&] {
                  const pa_context_state_t state = pa_context_get_state(context_);
                  return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
              }) &&
              pa_context_get_state(context_) == PA_CONTEXT_READY;

    ok = ok && connect_stream() && wait([&] {
             const pa_stream_state_t state = pa_stream_get_state(stream_);
             return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
         }) &&
         pa_stream_get_state(stream_) == PA_STREAM_READY;
    if (ok) {
        take_granted_latency();
        stream_ready_ = true;
        started_ = true;
        // The stream proved the device; an idle engine holds none.
        apply_idle_policy();
        if (options_.recover)
            socket_watch_ = SocketWatch::start(pa_threaded_mainloop_get_api(loop_), [this] {
                // Tried now; a try already under way is left to finish.
                // The socket appears when the server binds it, before it
                // listens (pipewire-pulse takes a while between the two):
                // a try refused now is made again at the backoff's first
                // steps, not after the long wait it had reached.
                backoff_.reset();
                if (retry_pending_)
                    attempt_reconnect();
            });
    }
    if (timer != nullptr)
        pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    pa_threaded_mainloop_unlock(loop_);
    return ok;
}

// Under the loop's lock (or before the loop runs).
bool Mixer::new_context()
{
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "KORIVA FM PLAYER", props);
    pa_proplist_free(props);
    if (context_ == nullptr)
        return false;
    pa_context_set_state_callback(context_, &Mixer::on_context_state, this);
    return true;
}

// Under the loop's lock, on a ready context: asks for the playback stream.
// Its state callback tells when it is ready.
bool Mixer::connect_stream()
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), 2};
    stream_ = pa_stream_new(context_, "KORIVA FM PLAYER", &spec, nullptr);
    if (stream_ == nullptr)
        return false;
    pa_stream_set_state_callback(stream_, &Mixer::on_stream_state, this);
    pa_stream_set_write_callback(stream_, &Mixer::on_writable, this);
    pa_stream_set_underflow_callback(stream_, &Mixer::on_underflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes_for(options_.idle ? kIdleQueued : kQueued, spec);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = bytes_for(options_.idle ? kIdleRefill : kRefill, spec);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // ADJUST_LATENCY: the queue above is the whole latency, the device's own
    // buffer included.
    return pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0;
}

// Under the loop's lock: lets go of the stream, whatever state it is in;
// its callbacks run no more.
void Mixer::drop_stream()
{
    stream_ready_ = false;
    if (stream_ != nullptr) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
            pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
}

// Under the loop's lock: lets go of the stream and the context.
void Mixer::drop_server()
{
    drop_stream();
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

Mixer::~Mixer()
{
    if (loop_ == nullptr)
        return;
    pa_threaded_mainloop_lock(loop_);
    started_ = false;  // a callback still to come starts nothing
    socket_watch_.reset();
    if (retry_timer_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(retry_timer_);
        retry_timer_ = nullptr;
    }
    drop_server();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void Mixer::add(const std::shared_ptr<Voice>& voice)
{
    pa_threaded_mainloop_lock(loop_);
    // What the server holds, queued behind the write being mixed.
    voice->latency_frames.store(latency_frames_);
    // Not yet mixed: the mixing thread first sees the voice after the lock.
    voice->meter = LevelMeter::for_rate(rate_);
    voices_.push_back(voice);
    apply_idle_policy();
    pa_threaded_mainloop_unlock(loop_);
}

void Mixer::voices_changed()
{
    pa_threaded_mainloop_lock(loop_);
    apply_idle_policy();
    pa_threaded_mainloop_unlock(loop_);
}

void Mixer::remove(const std::shared_ptr<Voice>& voice)
{
    std::shared_ptr<Voice> released;  // dropped after the lock, never on the mixing thread
    pa_threaded_mainloop_lock(loop_);
    const auto it = std::find(voices_.begin(), voices_.end(), voice);
    if (it != voices_.end()) {
        released = std::move(*it);
        voices_.erase(it);
    }
    apply_idle_policy();
    pa_threaded_mainloop_unlock(loop_);
}

void Mixer::on_context_state(pa_context* context, void* self)
{
    auto* mixer = static_cast<Mixer*>(self);
    pa_threaded_mainloop_signal(mixer->loop_, 0);
    if (mixer->started_ && mixer->options_.recover)
        mixer->context_changed(context);
}

void Mixer::on_stream_state(pa_stream* stream, void* self)
{
    auto* mixer = static_cast<Mixer*>(self);
    pa_threaded_mainloop_signal(mixer->loop_, 0);
    if (mixer->started_)
        mixer->stream_changed(stream);
}

void Mixer::on_writable(pa_stream* stream, std::size_t bytes, void* self)
{
    auto* mixer = static_cast<Mixer*>(self);
    if (stream == mixer->stream_)
        mixer->write(bytes);
}

// Mixing thread, under the mainloop's lock: the server had nothing left to
// play. Asks for a longer queue; the server answers later (on_queue_changed).
void Mixer::on_underflow(pa_stream* stream, void* self)
{
    auto* mixer = static_cast<Mixer*>(self);
    if (stream != mixer->stream_)
        return;
    const pa_buffer_attr* now = pa_stream_get_buffer_attr(stream);
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
    if (now == nullptr || spec == nullptr)
        return;
    const std::uint32_t longest = bytes_for(kLongestQueue, *spec);
    if (now->tlength >= longest)
        return;
    pa_buffer_attr attr = *now;
    attr.tlength = std::min(longest, now->tlength + now->tlength / 2);
    attr.minreq = attr.tlength / 2;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.maxlength = static_cast<std::uint32_t>(-1);
    if (pa_operation* op = pa_stream_set_buffer_attr(stream, &attr, &Mixer::on_queue_changed, mixer))
        pa_operation_unref(op);
}

void Mixer::on_queue_changed(pa_stream* stream, int success, void* self)
{
    auto* mixer = static_cast<Mixer*>(self);
    if (success != 0 && stream == mixer->stream_)
        mixer->take_granted_latency();
}

// Under the mainloop's lock: what the server now holds is what every voice
// is heard behind.
void Mixer::take_granted_latency()
{
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
    latency_frames_ = granted != nullptr ? granted->tlength / (2 * sizeof(float)) : 0;
    for (const auto& voice : voices_)
        voice->latency_frames.store(latency_frames_);
}

// Mixing thread, under the mainloop's lock.
void Mixer::write(std::size_t bytes)
{
    if (!prioritised_) {
        // Ahead of every ordinary thread, as audio output threads are, so a
        // busy machine delays a refill by less than what is still queued.
        // Without the right to do so (no CAP_SYS_NICE) it stays as it is.
        prioritised_ = true;
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
    constexpr std::size_t kFrameBytes = 2 * sizeof(float);
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        // The server's own memory: no copy, and nothing allocated here.
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr)
            return;
        size = std::min(size, bytes) / kFrameBytes * kFrameBytes;
        if (size == 0) {
            pa_stream_cancel_write(stream_);
            return;
        }
        std::memset(data, 0, size);
        mix(static_cast<float*>(data), size / kFrameBytes);
        if (pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= size;
    }
}

void Mixer::mix(float* out, std::size_t frames)
{
    // Predecessors first, so that a successor starts where in this mix its
    // predecessor began to fade out.
    for (const auto& voice : voices_) {
        voice->handover_in_mix.reset();
        if (voice->playing.load(std::memory_order_acquire)) {
            if (is_held(*voice))
                continue;
            mix_voice(*voice, out, frames);
        } else {
            // A stream starts at its volume without a ramp, and its level
            // history starts afresh.
            voice->gain = voice->volume.load(std::memory_order_relaxed);
            voice->meter.reset();
            rest_voice(*voice, crossfade_frames());
        }
    }
    for (const auto& voice : voices_) {
        if (!voice->playing.load(std::memory_order_acquire) || !is_held(*voice))
            continue;
        const std::optional<std::size_t> start = successor_start(*voice);
        if (!start) {
            mix_voice(*voice, out, frames);  // silent, dropping what precedes its start
            continue;
        }
        voice->cue.store(static_cast<std::uint8_t>(Cue::Started), std::memory_order_release);
        const std::size_t from = std::min(*start, frames);
        mix_voice(*voice, out + from * 2, frames - from);
    }
    for (std::size_t i = 0; i < frames * 2; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

std::optional<std::size_t> Mixer::successor_start(const Voice& successor) const
{
    const std::uint64_t follows = successor.follows.load(std::memory_order_relaxed);
    for (const auto& voice : voices_) {
        if (voice->serial != follows)
            continue;
        if (voice->handover_in_mix)
            return voice->handover_in_mix;
        // A predecessor that stopped, or ran dry, has nothing to hand over.
        const bool flowing = static_cast<VoiceFlow>(voice->flow.load(std::memory_order_relaxed)) == VoiceFlow::Flowing;
        if (!voice->playing.load(std::memory_order_acquire) || !flowing)
            return 0;
        if (static_cast<Cue>(successor.cue.load(std::memory_order_acquire)) != Cue::Armed)
            return std::nullopt;
        // Armed, but the predecessor passed its frame already (it handed
        // over in an earlier mix, before this one was armed).
        return voice->handed_over.load(std::memory_order_acquire) ? std::optional<std::size_t>(0) : std::nullopt;
    }
    return 0;  // freed
}

void Mixer::mix_voice(Voice& voice, float* out, std::size_t frames)
{
    const float target = voice.volume.load(std::memory_order_relaxed);
    const float step = 1.0f / static_cast<float>(ramp_frames_);
    const std::size_t chunk_frames = scratch_.size() / 2;
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t want = std::min(chunk_frames, frames - done);
        // A dry ring plays silence for the rest of this chunk.
        take_sound(voice, scratch_.data(), want, ramp_frames_, crossfade_frames());
        if (voice.handover_in_take) {
            voice.handover_in_mix = done + *voice.handover_in_take;
            voice.handover_in_take.reset();
        }
        bool measured = false;
        std::size_t i = 0;
        // While the volume moves, frame by frame towards it.
        for (; i < want && voice.gain != target; ++i) {
            voice.gain =
                voice.gain < target ? std::min(target, voice.gain + step) : std::max(target, voice.gain - step);
            const float left = scratch_[i * 2] * voice.gain;
            const float right = scratch_[i * 2 + 1] * voice.gain;
            float* o = out + (done + i) * 2;
            o[0] += left;
            o[1] += right;
            measured = voice.meter.measure(left, right) || measured;
        }
        // The rest at the volume reached, in one pass each.
        const float gain = voice.gain;
        const float* in = scratch_.data() + i * 2;
        float* o = out + (done + i) * 2;
        for (std::size_t k = 0; k < (want - i) * 2; ++k)
            o[k] += in[k] * gain;
        measured = voice.meter.measure(in, want - i, gain) || measured;
        if (measured)
            voice.level.store(voice.meter.level(), std::memory_order_relaxed);
        done += want;
    }
}

}  // namespace koriva::audio
