// SPDX-License-Identifier: GPL-3.0-or-later
// A stream's bytes in, the device's interleaved stereo float out, at one
// rate: MP3 through libmpg123, ADTS AAC through libfaad2, Ogg and FLAC
// through FFmpeg, each behind the same small interface, and a resampler
// that follows the stream when it changes its rate or channels mid-way.
#pragma once

#include "protocol/format_sniff.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace koriva::audio {

class Decoder {
public:
    // Fills `out` with up to `size` bytes; returns the count, 0 at the end.
    using Reader = std::function<int(std::uint8_t* out, int size)>;
    // Gets interleaved stereo frames.
    using FrameSink = std::function<void(const float* frames, std::size_t count)>;

    Decoder(protocol::Container container, Reader reader, int out_rate);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Reads the container's head. False when the data cannot be decoded.
    bool open();
    // Decodes the next packet into `sink`. False at the end of the data (or
    // after too many bad packets in a row).
    bool step(const FrameSink& sink);
    // Hands over what the decoder and the resampler still hold.
    void flush(const FrameSink& sink);
    // Where the packet being decoded starts among the bytes the reader gave
    // (-1 when the demuxer does not say): the frames a sink gets during
    // step() come from about there.
    [[nodiscard]] std::int64_t packet_position() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace koriva::audio
