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

    FrameReader frames_;
    Resampler resampler_;
    mpg123_handle_struct* handle_ = nullptr;
    std::uint64_t fed_position_ = 0;  // of the frame given to the library last
    long rate_ = 0;
    int channels_ = 0;
    int bad_in_a_row_ = 0;
    std::int64_t packet_position_ = -1;  // of the frame being decoded
};

}  // namespace koriva::audio
