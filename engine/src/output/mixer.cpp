#include "output/mixer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>

namespace koriva::audio {
namespace {

// 2048 frames (46 ms) per device period: with 512 the sound server's
// thread woke 4,500 times a second, cost most of the process's CPU, and any
// stall of it longer than 11.6 ms was heard as a gap on a loaded machine.
constexpr int kDeviceFrames = 2048;
constexpr int kSettledCallbacks = 4;
constexpr std::chrono::milliseconds kSettleLimit{2500};

std::uint32_t to_level(float peak)
{
    const float scaled = std::min(peak, 1.0f) * 32768.0f;
    return static_cast<std::uint32_t>(std::lround(scaled));
}

}  // namespace

std::unique_ptr<Mixer> Mixer::open(int rate)
{
    auto mixer = std::make_unique<Mixer>(Key{}, rate);
    if (!mixer->start())
        return nullptr;
    return mixer;
}

Mixer::Mixer(Key, int rate)
    : rate_(rate), ramp_frames_(static_cast<std::size_t>(rate / 100)),
      level_block_frames_(static_cast<std::size_t>(rate / 200))
{
    voices_.reserve(16);
}

bool Mixer::start()
{
    SDL_AudioSpec want{};
    want.freq = rate_;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.callback = &Mixer::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The scratch buffer must exist before the callback can run; the device
    // starts paused, so sizing it after the open is still in time.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0)
        return false;
    const std::size_t frames = have.samples > 0 ? have.samples : kDeviceFrames;
    scratch_.assign(frames * 2, 0.0f);
    SDL_PauseAudioDevice(device_, 0);
    // A new PulseAudio stream often takes its first buffer and then stalls
    // for up to two seconds before it runs steadily. Waiting that out here
    // keeps the promise that a play call is heard at once.
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    while (callbacks_.load() < kSettledCallbacks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

Mixer::~Mixer()
{
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
}

void Mixer::add(const std::shared_ptr<Voice>& voice)
{
    SDL_LockAudioDevice(device_);
    voices_.push_back(voice);
    SDL_UnlockAudioDevice(device_);
}

void Mixer::remove(const std::shared_ptr<Voice>& voice)
{
    std::shared_ptr<Voice> released;  // dropped after the lock, never on the audio thread
    SDL_LockAudioDevice(device_);
    const auto it = std::find(voices_.begin(), voices_.end(), voice);
    if (it != voices_.end()) {
        released = std::move(*it);
        voices_.erase(it);
    }
    SDL_UnlockAudioDevice(device_);
}

void SDLCALL Mixer::callback(void* self, Uint8* stream, int len)
{
    auto* out = reinterpret_cast<float*>(stream);
    if (self != nullptr)
        static_cast<Mixer*>(self)->callbacks_.fetch_add(1, std::memory_order_relaxed);
    const std::size_t frames = static_cast<std::size_t>(len) / (2 * sizeof(float));
    std::memset(stream, 0, static_cast<std::size_t>(len));
    if (self != nullptr)
        static_cast<Mixer*>(self)->mix(out, frames);
}

void Mixer::mix(float* out, std::size_t frames)
{
    for (const auto& voice : voices_) {
        if (voice->playing.load(std::memory_order_acquire)) {
            mix_voice(*voice, out, frames);
        } else {
            // A stream starts at its volume without a ramp, and its level
            // history starts afresh.
            voice->gain = voice->volume.load(std::memory_order_relaxed);
            voice->history = {};
            voice->block_peak = {0.0f, 0.0f};
            voice->block_frames = 0;
        }
    }
    for (std::size_t i = 0; i < frames * 2; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void Mixer::mix_voice(Voice& voice, float* out, std::size_t frames)
{
    const float target = voice.volume.load(std::memory_order_relaxed);
    const float step = 1.0f / static_cast<float>(ramp_frames_);
    const std::size_t chunk_frames = scratch_.size() / 2;
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t want = std::min(chunk_frames, frames - done);
        const std::size_t got = voice.pcm.read(scratch_.data(), want);
        // A dry ring plays silence for the rest of this chunk.
        std::fill(scratch_.begin() + static_cast<std::ptrdiff_t>(got * 2),
                  scratch_.begin() + static_cast<std::ptrdiff_t>(want * 2), 0.0f);
        for (std::size_t i = 0; i < want; ++i) {
            if (voice.gain < target)
                voice.gain = std::min(target, voice.gain + step);
            else if (voice.gain > target)
                voice.gain = std::max(target, voice.gain - step);
            const float left = scratch_[i * 2] * voice.gain;
            const float right = scratch_[i * 2 + 1] * voice.gain;
            float* o = out + (done + i) * 2;
            o[0] += left;
            o[1] += right;
            voice.block_peak[0] = std::max(voice.block_peak[0], std::fabs(left));
            voice.block_peak[1] = std::max(voice.block_peak[1], std::fabs(right));
            if (++voice.block_frames >= level_block_frames_) {
                voice.history[voice.history_next] = voice.block_peak;
                voice.history_next = (voice.history_next + 1) % voice.history.size();
                voice.block_peak = {0.0f, 0.0f};
                voice.block_frames = 0;
                float peak_left = 0.0f;
                float peak_right = 0.0f;
                for (const auto& h : voice.history) {
                    peak_left = std::max(peak_left, h[0]);
                    peak_right = std::max(peak_right, h[1]);
                }
                voice.level.store(to_level(peak_left) | (to_level(peak_right) << 16), std::memory_order_relaxed);
            }
        }
        done += want;
    }
}

}  // namespace koriva::audio
