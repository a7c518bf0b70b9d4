// The output device and the mix of every playing stream.
//
// Thread "SDLAudioP2" (SDL's own, real-time): runs `mix`, which sums the
// playing voices with their volume ramps and measures their levels. It never
// runs user code, never allocates and takes no engine lock; other threads
// change the voice list only under SDL's device lock, which the callback holds
// while it runs, so a removed voice is never touched again.
#pragma once

#include "output/voice.h"

#include <SDL.h>

#include <atomic>
#include <memory>
#include <vector>

namespace koriva::audio {

class Mixer {
    struct Key {
        explicit Key() = default;
    };

public:
    // Opens the default device at `rate` Hz, stereo float. Null when there is
    // no usable device.
    static std::unique_ptr<Mixer> open(int rate);
    Mixer(Key, int rate);
    ~Mixer();  // closes the device; the callback has returned for good after it
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    void add(const std::shared_ptr<Voice>& voice);
    void remove(const std::shared_ptr<Voice>& voice);

    [[nodiscard]] int rate() const { return rate_; }

private:
    bool start();
    static void SDLCALL callback(void* self, Uint8* stream, int len);
    void mix(float* out, std::size_t frames);
    void mix_voice(Voice& voice, float* out, std::size_t frames);

    SDL_AudioDeviceID device_ = 0;              // immutable once started
    int rate_ = 0;                              // immutable
    std::size_t ramp_frames_ = 441;             // immutable: about 10 ms
    std::size_t level_block_frames_ = 221;      // immutable: about 5 ms
    std::vector<std::shared_ptr<Voice>> voices_;  // protected by SDL's device lock
    std::atomic<int> callbacks_{0};             // counted by the audio callback, read by start()
    std::vector<float> scratch_;                // audio callback only (sized before the device runs)
};

}  // namespace koriva::audio
