// SPDX-License-Identifier: GPL-3.0-or-later
// Brings decoded sound of any rate, sample format and channel layout to the
// device's interleaved stereo float. Sound already in that form passes
// straight through; anything else goes through libswresample, rebuilt
// whenever the stream changes its rate or channels mid-way, after handing
// over what the old one still held.
#pragma once

#include "decode/decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

namespace koriva::audio {

class Resampler {
public:
    explicit Resampler(int out_rate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // `samples` frames, one plane per channel for a planar `format`, else one.
    // False when no resampler can be made for this input.
    bool convert(const std::uint8_t* const* planes, int samples, int rate, AVSampleFormat format,
                 const AVChannelLayout& layout, const Decoder::FrameSink& sink);
    // Interleaved float frames of `channels` channels.
    bool convert_interleaved(const float* frames, int samples, int rate, int channels, const Decoder::FrameSink& sink);
    // Hands over what the resampler still holds.
    void flush(const Decoder::FrameSink& sink);

private:
    struct SwrFreer {
        void operator()(SwrContext* s) const;
    };
    bool configure(int rate, AVSampleFormat format, const AVChannelLayout& layout, const Decoder::FrameSink& sink);
    void resample(const std::uint8_t** in, int samples, const Decoder::FrameSink& sink);

    int out_rate_;
    std::unique_ptr<SwrContext, SwrFreer> swr_;
    bool passthrough_ = false;  // the input is already what the device takes
    // What the current path was set up for.
    int in_rate_ = 0;
    AVSampleFormat in_format_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout in_layout_{};
    std::vector<float> out_;
};

}  // namespace koriva::audio
