// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/decoder.h"

#include "decode/adts_aac_backend.h"
#include "decode/ffmpeg_backend.h"
#include "decode/mpeg_audio_backend.h"

namespace koriva::audio {
namespace {

// Bytes that may go in without a single sample coming out. A stream that
// turns into another format (MP3 into AAC) or into noise is read on and on
// by the decoder's resync, frames that never decode, and would sit silent
// for as long as the server sends; past this it ends instead. A working
// stream gives sound every few hundred bytes.
constexpr std::size_t kMaxBytesWithoutSound = 64 * 1024;

}  // namespace

struct Decoder::Impl {
    protocol::Container container;
    Reader reader;
    int out_rate;
    std::unique_ptr<DecoderBackend> backend;
    std::size_t bytes_without_sound = 0;  // read since the last samples came out

    // The reader as the backend sees it: it ends once too much has gone in
    // without sound.
    int read(std::uint8_t* out, int size)
    {
        if (bytes_without_sound > kMaxBytesWithoutSound)
            return 0;
        const int n = reader(out, size);
        if (n > 0)
            bytes_without_sound += static_cast<std::size_t>(n);
        return n;
    }

    FrameSink counting(const FrameSink& sink)
    {
        return [this, &sink](const float* frames, std::size_t count) {
            bytes_without_sound = 0;
            sink(frames, count);
        };
    }
};

Decoder::Decoder(protocol::Container container, Reader reader, int out_rate) : impl_(std::make_unique<Impl>())
{
    impl_->container = container;
    impl_->reader = std::move(reader);
    impl_->out_rate = out_rate;
}

Decoder::~Decoder() = default;

bool Decoder::open()
{
    Impl& d = *impl_;
    Reader read = [&d](std::uint8_t* out, int size) { return d.read(out, size); };
    switch (d.container) {
    case protocol::Container::Mp3:
        d.backend = std::make_unique<MpegAudioBackend>(std::move(read), d.out_rate);
        break;
    case protocol::Container::Adts:
        d.backend = std::make_unique<AdtsAacBackend>(std::move(read), d.out_rate);
        break;
    default:
        d.backend = make_ffmpeg_backend(d.container, std::move(read), d.out_rate);
        break;
    }
    if (!d.backend || !d.backend->open())
        return false;
    // The head (ID3 tags and the like) gives no sound of its own.
    d.bytes_without_sound = 0;
    return true;
}

bool Decoder::step(const FrameSink& sink)
{
    return impl_->backend->step(impl_->counting(sink));
}

std::int64_t Decoder::packet_position() const
{
    return impl_->backend ? impl_->backend->packet_position() : -1;
}

void Decoder::flush(const FrameSink& sink)
{
    if (impl_->backend)
        impl_->backend->flush(impl_->counting(sink));
}

}  // namespace koriva::audio
