// SPDX-License-Identifier: GPL-3.0-or-later
// AAC in ADTS frames (AAC-LC and HE-AAC, with SBR and parametric stereo)
// through libfaad2, one whole frame at a time.
#pragma once

#include "decode/backend.h"
#include "decode/frame_reader.h"
#include "decode/resampler.h"

#include <cstdint>
#include <optional>

namespace koriva::audio {

class AdtsAacBackend final : public DecoderBackend {
public:
    AdtsAacBackend(Decoder::Reader reader, int out_rate);
    ~AdtsAacBackend() override;

    bool open() override;
    bool step(const Decoder::FrameSink& sink) override;
    void flush(const Decoder::FrameSink& sink) override;
    [[nodiscard]] std::int64_t packet_position() const override { return packet_position_; }

private:
    // A decoder set up for the stream whose frames start with `frame`.
    bool start_decoder(const FrameReader::Frame& frame);
    void close_decoder();

    FrameReader frames_;
    Resampler resampler_;
    std::optional<FrameReader::Frame> first_;  // read by open(), still to be decoded
    void* decoder_ = nullptr;                  // NeAACDecHandle
    std::uint32_t decoder_kind_ = 0;           // of the frames the decoder was set up for
    int bad_in_a_row_ = 0;
    std::int64_t packet_position_ = -1;  // of the frame being decoded
};

}  // namespace koriva::audio
