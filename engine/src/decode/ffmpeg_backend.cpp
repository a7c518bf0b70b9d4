// SPDX-License-Identifier: GPL-3.0-or-later
// The library beside the engine that holds FFmpeg: a demuxer over the
// engine's reader and the decoder, for the containers the engine's own
// backends do not take.
#include "decode/ffmpeg_backend.h"

#include "decode/resampler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdlib>
#include <mutex>

namespace koriva::audio {
namespace {

constexpr int kReadChunk = 4096;

struct FormatCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecCloser {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct IoCloser {
    void operator()(AVIOContext* io) const
    {
        if (io != nullptr)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

const char* demuxer_name(protocol::Container c)
{
    switch (c) {
    case protocol::Container::Ogg:
        return "ogg";
    case protocol::Container::Flac:
        return "flac";
    default:
        return nullptr;
    }
}

class FfmpegBackend final : public DecoderBackend {
public:
    FfmpegBackend(protocol::Container container, Decoder::Reader reader, int out_rate)
        : container_(container), reader_(std::move(reader)), resampler_(out_rate)
    {
    }

    bool open() override;
    bool step(const Decoder::FrameSink& sink) override;
    void flush(const Decoder::FrameSink& sink) override;
    [[nodiscard]] std::int64_t packet_position() const override { return packet_position_; }

private:
    static int read_packet(void* opaque, std::uint8_t* buf, int size)
    {
        auto& self = *static_cast<FfmpegBackend*>(opaque);
        const int n = self.reader_(buf, size);
        return n > 0 ? n : AVERROR_EOF;
    }

    void drain_frames(const Decoder::FrameSink& sink)
    {
        while (avcodec_receive_frame(codec_.get(), frame_.get()) == 0) {
            resampler_.convert(frame_->extended_data, frame_->nb_samples, frame_->sample_rate,
                               static_cast<AVSampleFormat>(frame_->format), frame_->ch_layout, sink);
            av_frame_unref(frame_.get());
        }
    }

    protocol::Container container_;
    Decoder::Reader reader_;
    Resampler resampler_;
    std::unique_ptr<AVIOContext, IoCloser> io_;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecCloser> codec_;
    std::unique_ptr<AVPacket, PacketFreer> packet_{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFreer> frame_{av_frame_alloc()};
    int stream_index_ = -1;
    int bad_in_a_row_ = 0;
    std::int64_t packet_position_ = -1;  // of the packet being decoded
};

bool FfmpegBackend::open()
{
    static std::once_flag quiet;
    // FFmpeg would otherwise print every resync in a radio stream to stderr.
    std::call_once(quiet, [] { av_log_set_level(getenv("KORIVA_AV_DEBUG") ? AV_LOG_DEBUG : AV_LOG_QUIET); });

    const char* name = demuxer_name(container_);
    const AVInputFormat* input = name != nullptr ? av_find_input_format(name) : nullptr;
    if (input == nullptr || !packet_ || !frame_)
        return false;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadChunk));
    if (buffer == nullptr)
        return false;
    AVIOContext* io = avio_alloc_context(buffer, kReadChunk, 0, this, &FfmpegBackend::read_packet, nullptr, nullptr);
    if (io == nullptr) {
        av_free(buffer);
        return false;
    }
    io_.reset(io);
    io_->seekable = 0;

    AVFormatContext* ctx = avformat_alloc_context();
    if (ctx == nullptr)
        return false;
    ctx->pb = io_.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->probesize = 32 * 1024;
    // A demuxer such as MP3's notes every frame in a seek index, up to a
    // megabyte per stream by default: a live stream is never sought, and
    // over hours of radio that index would be most of what the engine
    // holds.
    ctx->max_index_size = 1024;
    // The demuxer is known from the first bytes already; no probing, and no
    // stream-info pass that would read seconds of a live stream.
    if (avformat_open_input(&ctx, nullptr, input, nullptr) < 0)
        return false;  // ctx is freed by avformat_open_input on failure
    format_.reset(ctx);

    // Not av_find_best_stream: without a stream-info pass the rate and
    // channels are still unknown here, and it would pass the stream over.
    for (unsigned i = 0; i < ctx->nb_streams && stream_index_ < 0; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            stream_index_ = static_cast<int>(i);
    }
    if (stream_index_ < 0)
        return false;
    const AVCodecParameters* par = ctx->streams[stream_index_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr)
        return false;
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), par) < 0)
        return false;
    return avcodec_open2(codec_.get(), codec, nullptr) == 0;
}

bool FfmpegBackend::step(const Decoder::FrameSink& sink)
{
    const int r = av_read_frame(format_.get(), packet_.get());
    if (r < 0)
        return false;
    if (packet_->stream_index == stream_index_) {
        packet_position_ = packet_->pos;
        if (avcodec_send_packet(codec_.get(), packet_.get()) == 0) {
            bad_in_a_row_ = 0;
            drain_frames(sink);
        } else if (++bad_in_a_row_ > kMaxBadFramesInARow) {
            av_packet_unref(packet_.get());
            return false;
        }
    }
    av_packet_unref(packet_.get());
    return true;
}

void FfmpegBackend::flush(const Decoder::FrameSink& sink)
{
    if (codec_ && avcodec_send_packet(codec_.get(), nullptr) == 0)
        drain_frames(sink);
    resampler_.flush(sink);
}

}  // namespace
}  // namespace koriva::audio

extern "C" __attribute__((visibility("default"))) koriva::audio::DecoderBackend*
koriva_audio_make_ffmpeg_backend(koriva::protocol::Container container, koriva::audio::Decoder::Reader reader,
                                 int out_rate)
{
    if (koriva::audio::demuxer_name(container) == nullptr)
        return nullptr;
    // Ownership passes to the engine, which holds it in a unique_ptr.
    return std::make_unique<koriva::audio::FfmpegBackend>(container, std::move(reader), out_rate).release();
}
