// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/adts_aac_backend.h"

#include "protocol/format_sniff.h"

#include <neaacdec.h>

namespace koriva::audio {

AdtsAacBackend::AdtsAacBackend(Decoder::Reader reader, int out_rate)
    : frames_(std::move(reader), protocol::read_adts_header, protocol::kAdtsHeaderSize), resampler_(out_rate)
{
}

AdtsAacBackend::~AdtsAacBackend()
{
    close_decoder();
}

bool AdtsAacBackend::start_decoder(const FrameReader::Frame& frame)
{
    close_decoder();
    NeAACDecHandle decoder = NeAACDecOpen();
    if (decoder == nullptr)
        return false;
    decoder_ = decoder;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
    config->outputFormat = FAAD_FMT_FLOAT;
    // More than two channels are mixed down to the two the device plays.
    config->downMatrix = 1;
    if (NeAACDecSetConfiguration(decoder, config) == 0)
        return false;
    unsigned long rate = 0;
    unsigned char channels = 0;
    // Reads the header only; the frame is still to be decoded.
    if (NeAACDecInit(decoder, const_cast<unsigned char*>(frame.data), frame.length, &rate, &channels) < 0)
        return false;
    decoder_kind_ = frame.kind;
    return true;
}

void AdtsAacBackend::close_decoder()
{
    if (decoder_ != nullptr)
        NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
    decoder_ = nullptr;
}

bool AdtsAacBackend::open()
{
    first_ = frames_.next();
    return first_ && start_decoder(*first_);
}

bool AdtsAacBackend::step(const Decoder::FrameSink& sink)
{
    const std::optional<FrameReader::Frame> frame = first_ ? first_ : frames_.next();
    first_.reset();
    if (!frame)
        return false;
    // A station that changes its encoder's rate or channels mid-way: the
    // decoder is set up again for the new frames.
    if ((frame->kind != decoder_kind_ || decoder_ == nullptr) && !start_decoder(*frame))
        return ++bad_in_a_row_ <= kMaxBadFramesInARow;
    NeAACDecFrameInfo info{};
    void* pcm = NeAACDecDecode(static_cast<NeAACDecHandle>(decoder_), &info, const_cast<unsigned char*>(frame->data),
                               frame->length);
    packet_position_ = static_cast<std::int64_t>(frame->position);
    if (info.error != 0)
        return ++bad_in_a_row_ <= kMaxBadFramesInARow;
    bad_in_a_row_ = 0;
    // The first frame only primes the decoder and gives no samples.
    if (pcm != nullptr && info.channels > 0 && info.samples >= info.channels)
        resampler_.convert_interleaved(static_cast<const float*>(pcm), static_cast<int>(info.samples / info.channels),
                                       static_cast<int>(info.samplerate), info.channels, sink);
    return true;
}

void AdtsAacBackend::flush(const Decoder::FrameSink& sink)
{
    resampler_.flush(sink);
}

}  // namespace koriva::audio
