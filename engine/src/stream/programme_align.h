// SPDX-License-Identifier: GPL-3.0-or-later
// Where two streams of one station carry the same programme. The station's
// two encoders delay it by different amounts, and each connection starts
// with its own burst of the recent past, so a switch that simply starts the
// new stream is heard as a jump or a repeat of a few seconds. Both streams'
// decoded sound is traced (downmixed to mono and decimated, which keeps the
// waveform below about 5 kHz, where both codecs code it faithfully) and the
// start of the new one is looked for in the recent past of the old one by
// normalised cross-correlation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace koriva::audio {

// Device frames per trace sample: 44100 Hz traced at 11025 Hz.
constexpr std::size_t kTraceDecimation = 4;

// What a stream decoded, as a trace of its last `capacity` samples. One
// thread appends (the decode thread), others take copies.
class ProgrammeTrace {
public:
    explicit ProgrammeTrace(std::size_t capacity);

    // Interleaved stereo frames, in the order they go to the voice's ring.
    void append(const float* frames, std::size_t count);

    struct Copy {
        std::vector<float> samples;
        std::uint64_t first_frame = 0;  // the device frame the first sample starts at
    };
    // The last `max_samples` samples held at most.
    [[nodiscard]] Copy latest(std::size_t max_samples) const;
    // The oldest `max_samples` samples held at most.
    [[nodiscard]] Copy oldest(std::size_t max_samples) const;

private:
    mutable std::mutex mutex_;
    std::vector<float> ring_;    // protected by mutex_
    std::uint64_t samples_ = 0;  // samples ever traced; protected by mutex_
    float partial_ = 0.0f;       // the sum of the frames of the sample under way; protected by mutex_
    std::size_t partial_n_ = 0;  // frames in it; protected by mutex_

    Copy copy_from(std::uint64_t first, std::size_t count) const;  // with mutex_ held
};

struct Alignment {
    std::size_t offset = 0;  // the reference's sample at which the probe's first sample lines up
    float score = 0.0f;      // its normalised correlation, up to 1
};

// Where `probe` best lines up inside `reference`, when it does so clearly:
// the normalised correlation there is high and no other local peak comes
// near it (a steady tone lines up every period, silence and unrelated
// sound nowhere). Nullopt otherwise, and when the probe is longer than the
// reference.
std::optional<Alignment> find_alignment(std::span<const float> reference, std::span<const float> probe);

}  // namespace koriva::audio
