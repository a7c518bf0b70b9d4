// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG audio (MP3, and layers I and II) through libmpg123, fed one whole
// frame at a time.
#pragma once

#include "decode/backend.h"
#include "decode/frame_reader.h"
#include "decode/resampler.h"

struct mpg123_handle_struct;

namespace koriva::audio {

class MpegAudioBackend final : public DecoderBackend {
public:
    MpegAudioBackend(Decoder::Reader reader, int out_rate);
    ~MpegAudioBackend() override;

    bool open() override;
    bool step(const Decoder::FrameSink& sink) override;
    void flush(const Decoder::FrameSink& sink) override;
    [[nodiscard]] std::int64_t packet_position() const override { return packet_position_; }

private:
    enum class Next { Sound, Format, NeedMore, End };
    Next decode_next(const Decoder::FrameSink* sink);
    bool feed();
    // Where the frames join (the start of a stream, after junk or a lost
    // piece), the first layer III frames may want data from frames that
    // were never given: the library then puts out a frame of zeros, heard as
    // a dropout of 26 ms each (two of them at the start of a 128k stream).
    // Such frames are left out; any later silence is the station's own.
    [[nodiscard]] bool silent_for_want_of_a_reservoir(const unsigned char* audio, std::size_t bytes) const;

    FrameReader frames_;
    Resampler resampler_;
    mpg123_handle_struct* handle_ = nullptr;
    std::uint64_t fed_position_ = 0;  // of the frame given to the library last
    long rate_ = 0;
    int channels_ = 0;
    int bad_in_a_row_ = 0;
    // Bytes of the frames given to the library since the frames joined, up
    // to the last one.
    std::size_t joined_bytes_before_last_ = 0;
    std::size_t joined_bytes_ = 0;
    std::int64_t packet_position_ = -1;  // of the frame being decoded
};

}  // namespace koriva::audio
