// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/resampler.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace koriva::audio {

// Converts blocks of sound to stereo float at the output rate and hands them to the caller's sink.
// Each block passes through configure(), which keeps the current path while rate, format and
// layout stay the same, and otherwise drains the old resampler into the sink before it sets up a
// new path. The block then goes to the sink untouched or through resample(), whose output buffer
// is reused by the next call. At the end of the stream flush() has to be called to get the last
// samples out.
void Resampler::SwrFreer::operator()(SwrContext* s) const
{
    swr_free(&s);
}

Resampler::Resampler(int out_rate) : out_rate_(out_rate) {}

Resampler::~Resampler()
{
    av_channel_layout_uninit(&in_layout_);
}

bool Resampler::configure(int rate, AVSampleFormat format, const AVChannelLayout& given, const Decoder::FrameSink& sink)
{
    AVChannelLayout layout{};
    // An input without a channel order gets the default layout for its channel count, or stereo if
    // it has no count either.
    if (given.order == AV_CHANNEL_ORDER_UNSPEC || given.nb_channels <= 0)
        av_channel_layout_default(&layout, given.nb_channels > 0 ? given.nb_channels : 2);
    else
        av_channel_layout_copy(&layout, &given);
    // After a failed setup there is neither a resampler nor a passthrough, so the next block tries
    // again even with the same input.
    const bool same = (swr_ || passthrough_) && rate == in_rate_ && format == in_format_ &&
                      av_channel_layout_compare(&layout, &in_layout_) == 0;
    if (same) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    // What the old resampler holds is sound of the stream before the change.
    flush(sink);
    swr_.reset();
    av_channel_layout_uninit(&in_layout_);
    // The plain copy moves ownership of whatever the layout holds to in_layout_, so the local one
    // must not be uninitialised after this.
    in_layout_ = layout;
    in_rate_ = rate;
    in_format_ = format;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    passthrough_ = rate == out_rate_ && format == AV_SAMPLE_FMT_FLT && av_channel_layout_compare(&layout, &stereo) == 0;
    if (passthrough_)
        return true;
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, out_rate_, &in_layout_, format, rate, 0, nullptr) < 0)
        return false;
    swr_.reset(raw);
    if (in_layout_.nb_channels == 1) {
        // A mono station plays at full level on both sides, not 3 dB down.
        const double both[2] = {1.0, 1.0};
        // Has to come before swr_init. The matrix has one row per output side and one column for
        // the single input, hence the stride of 1.
        swr_set_matrix(swr_.get(), both, 1);
    }
    if (swr_init(swr_.get()) < 0) {
        // A context that failed to start must not stay, or the next block would take it for a
        // ready one.
        swr_.reset();
        return false;
    }
    return true;
}

bool Resampler::convert(const std::uint8_t* const* planes, int samples, int rate, AVSampleFormat format,
                        const AVChannelLayout& layout, const Decoder::FrameSink& sink)
{
    if (rate <= 0 || samples <= 0 || !configure(rate, format, layout, sink))
        return false;
    if (passthrough_) {
        sink(reinterpret_cast<const float*>(planes[0]), static_cast<std::size_t>(samples));
        return true;
    }
    resample(const_cast<const std::uint8_t**>(planes), samples, sink);
    return true;
}

bool Resampler::convert_interleaved(const float* frames, int samples, int rate, int channels,
                                    const Decoder::FrameSink& sink)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    const auto* plane = reinterpret_cast<const std::uint8_t*>(frames);
    const bool ok = convert(&plane, samples, rate, AV_SAMPLE_FMT_FLT, layout, sink);
    av_channel_layout_uninit(&layout);
    return ok;
}

void Resampler::resample(const std::uint8_t** in, int samples, const Decoder::FrameSink& sink)
{
    // An upper bound that counts samples still held from earlier calls. Room for 480 frames, say,
    // needs 960 floats.
    const int room = swr_get_out_samples(swr_.get(), samples);
    if (room <= 0)
        return;
    out_.resize(static_cast<std::size_t>(room) * 2);
    auto* dst = reinterpret_cast<std::uint8_t*>(out_.data());
    const int got = swr_convert(swr_.get(), &dst, room, in, samples);
    if (got > 0)
        sink(out_.data(), static_cast<std::size_t>(got));
}

void Resampler::flush(const Decoder::FrameSink& sink)
{
    // Null input makes libswresample give out its delayed tail; a passthrough has no resampler and
    // holds nothing back.
    if (swr_)
        resample(nullptr, 0, sink);
}

}  // namespace koriva::audio
