// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/mpeg_audio_backend.h"

#include <mpg123.h>

#include <algorithm>

namespace koriva::audio {
namespace {

// A layer III frame may take the start of its data from the frames before
// it, up to this far back (the 9-bit main_data_begin of MPEG-1).
constexpr std::size_t kLargestReservoir = 511;

}  // namespace

// Sets up only the frame reader and the resampler. The library handle stays null until open(),
// which has to succeed before the first step().
MpegAudioBackend::MpegAudioBackend(Decoder::Reader reader, int out_rate)
    : frames_(std::move(reader), protocol::read_mpeg_audio_header, protocol::kMpegAudioHeaderSize), resampler_(out_rate)
{
}

MpegAudioBackend::~MpegAudioBackend()
{
    // mpg123_delete accepts null, so a backend that was never opened needs no check.
    mpg123_delete(handle_);
}

bool MpegAudioBackend::open()
{
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (handle_ == nullptr)
        return false;
    // Quiet, since a radio stream's damaged frames are no news; mono comes
    // out on both sides at full level; and no gapless trimming, which is
    // for files that say their own length.
    const long flags = MPG123_QUIET | MPG123_FORCE_STEREO;
    // Clearing the accepted formats first leaves only those that the loop below allows.
    if (mpg123_param(handle_, MPG123_FLAGS, flags, 0) != MPG123_OK || mpg123_format_none(handle_) != MPG123_OK)
        return false;
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    // Every rate the library knows is allowed, but only as stereo float, so the library keeps the
    // stream's own rate and the resampler does the conversion.
    for (std::size_t i = 0; i < rate_count; ++i) {
        if (mpg123_format(handle_, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK)
            return false;
    }
    if (mpg123_open_feed(handle_) != MPG123_OK)
        return false;
    // The head is read once the first frame has told its format.
    for (;;) {
        // Without a sink any sound is dropped. Sound also stands for a damaged frame, so the loop
        // goes on until a format, the end of the data or too many bad frames.
        switch (decode_next(nullptr)) {
        case Next::Format:
            return true;
        case Next::NeedMore:
            if (!feed())
                return false;
            break;
        case Next::End:
            return false;
        case Next::Sound:
            break;
        }
    }
}

MpegAudioBackend::Next MpegAudioBackend::decode_next(const Decoder::FrameSink* sink)
{
    off_t frame_number = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(handle_, &frame_number, &audio, &bytes);
    switch (result) {
    // No samples come with this result: the frame that brought the new format is decoded by the
    // next call.
    case MPG123_NEW_FORMAT: {
        int encoding = 0;
        if (mpg123_getformat(handle_, &rate_, &channels_, &encoding) != MPG123_OK || channels_ <= 0)
            return Next::End;
        return Next::Format;
    }
    case MPG123_OK: {
        bad_in_a_row_ = 0;
        // feed() runs only when the library asks for more, so the frame fed last is taken as the
        // source of this sound.
        packet_position_ = static_cast<std::int64_t>(fed_position_);
        const std::size_t frame_bytes = sizeof(float) * static_cast<std::size_t>(channels_);
        // For example, 9216 bytes of stereo float at 8 bytes a frame are 1152 frames.
        if (sink != nullptr && bytes >= frame_bytes && !silent_for_want_of_a_reservoir(audio, bytes))
            resampler_.convert_interleaved(reinterpret_cast<const float*>(audio), static_cast<int>(bytes / frame_bytes),
                                           static_cast<int>(rate_), channels_, *sink);
        return Next::Sound;
    }
    case MPG123_NEED_MORE:
        return Next::NeedMore;
    case MPG123_DONE:
        return Next::End;
    default:
        // The count goes up before the comparison, so kMaxBadFramesInARow failures are passed over
        // and the next one ends the stream. Only a good frame resets it.
        return ++bad_in_a_row_ > kMaxBadFramesInARow ? Next::End : Next::Sound;
    }
}

bool MpegAudioBackend::silent_for_want_of_a_reservoir(const unsigned char* audio, std::size_t bytes) const
{
    // With 417-byte frames the bytes before the first, second and third frame are 0, 417 and 511
    // (834 capped), so only the first two can be left out as silence.
    if (joined_bytes_before_last_ >= kLargestReservoir)
        return false;
    const auto* samples = reinterpret_cast<const float*>(audio);
    return std::all_of(samples, samples + bytes / sizeof(float), [](float s) { return s == 0.0f; });
}

bool MpegAudioBackend::feed()
{
    const std::optional<FrameReader::Frame> frame = frames_.next();
    if (!frame)
        return false;
    if (frame->joins)
        joined_bytes_ = 0;
    // Taken before this frame's length is added, since a frame's own bytes are not part of what it
    // can borrow from earlier ones.
    joined_bytes_before_last_ = joined_bytes_;
    joined_bytes_ = std::min(joined_bytes_ + frame->length, kLargestReservoir);
    fed_position_ = frame->position;
    return mpg123_feed(handle_, frame->data, frame->length) == MPG123_OK;
}

// Does one decode or one feed per call, so true means "call again", not that the sink got sound.
bool MpegAudioBackend::step(const Decoder::FrameSink& sink)
{
    switch (decode_next(&sink)) {
    case Next::NeedMore:
        return feed();
    case Next::End:
        return false;
    case Next::Sound:
    case Next::Format:
        return true;
    }
    return false;
}

void MpegAudioBackend::flush(const Decoder::FrameSink& sink)
{
    resampler_.flush(sink);
}

}  // namespace koriva::audio
