#include "decode/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <mutex>

namespace koriva::audio {
namespace {

constexpr int kReadChunk = 4096;
constexpr int kMaxBadPacketsInARow = 200;
// Bytes that may go in without a single sample coming out. A stream that
// turns into another format (MP3 into AAC) or into noise is read on and on
// by the demuxer's resync, packets that never decode, and would sit silent
// for as long as the server sends; past this it ends instead. A working
// stream gives sound every few hundred bytes.
constexpr std::size_t kMaxBytesWithoutSound = 64 * 1024;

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
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

const char* demuxer_name(protocol::Container c)
{
    switch (c) {
    case protocol::Container::Mp3:
        return "mp3";
    case protocol::Container::Adts:
        return "aac";
    case protocol::Container::Ogg:
        return "ogg";
    case protocol::Container::Flac:
        return "flac";
    default:
        return nullptr;
    }
}

}  // namespace

struct Decoder::Impl {
    protocol::Container container;
    Reader reader;
    int out_rate;

    std::unique_ptr<AVIOContext, IoCloser> io;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<SwrContext, SwrFreer> swr;
    int stream_index = -1;
    int bad_in_a_row = 0;
    std::size_t bytes_without_sound = 0;  // read since the last samples came out
    std::int64_t packet_position = -1;    // of the packet being decoded

    // What the resampler was built for.
    int in_rate = 0;
    int in_format = -1;
    AVChannelLayout in_layout{};

    std::vector<float> out;

    static int read_packet(void* opaque, std::uint8_t* buf, int size)
    {
        Impl& d = *static_cast<Impl*>(opaque);
        if (d.bytes_without_sound > kMaxBytesWithoutSound)
            return AVERROR_EOF;
        const int n = d.reader(buf, size);
        if (n <= 0)
            return AVERROR_EOF;
        d.bytes_without_sound += static_cast<std::size_t>(n);
        return n;
    }

    bool ensure_resampler(const AVFrame& f)
    {
        AVChannelLayout layout{};
        if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f.ch_layout.nb_channels <= 0)
            av_channel_layout_default(&layout, f.ch_layout.nb_channels > 0 ? f.ch_layout.nb_channels : 2);
        else
            av_channel_layout_copy(&layout, &f.ch_layout);
        const bool same = swr && f.sample_rate == in_rate && f.format == in_format &&
                          av_channel_layout_compare(&layout, &in_layout) == 0;
        if (same) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        swr.reset();
        av_channel_layout_uninit(&in_layout);
        in_layout = layout;
        in_rate = f.sample_rate;
        in_format = f.format;
        SwrContext* raw = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, out_rate, &in_layout,
                                static_cast<AVSampleFormat>(in_format), in_rate, 0, nullptr) < 0)
            return false;
        swr.reset(raw);
        if (in_layout.nb_channels == 1) {
            // A mono station plays at full level on both sides, not 3 dB down.
            const double both[2] = {1.0, 1.0};
            swr_set_matrix(swr.get(), both, 1);
        }
        if (swr_init(swr.get()) < 0) {
            swr.reset();
            return false;
        }
        return true;
    }

    // Resamples `samples` frames of `in` into `sink`; with none, hands over
    // what the resampler still holds.
    void resample(const std::uint8_t** in, int samples, const FrameSink& sink)
    {
        const int room = swr_get_out_samples(swr.get(), samples);
        if (room <= 0)
            return;
        out.resize(static_cast<std::size_t>(room) * 2);
        std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data());
        const int got = swr_convert(swr.get(), &dst, room, in, samples);
        if (got > 0) {
            bytes_without_sound = 0;
            sink(out.data(), static_cast<std::size_t>(got));
        }
    }

    void emit(const AVFrame& f, const FrameSink& sink)
    {
        if (f.sample_rate <= 0 || !ensure_resampler(f))
            return;
        resample(const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples, sink);
    }

    void drain_frames(const FrameSink& sink)
    {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            emit(*frame, sink);
            av_frame_unref(frame.get());
        }
    }
};

Decoder::Decoder(protocol::Container container, Reader reader, int out_rate)
    : impl_(std::make_unique<Impl>())
{
    impl_->container = container;
    impl_->reader = std::move(reader);
    impl_->out_rate = out_rate;
}

Decoder::~Decoder()
{
    if (impl_)
        av_channel_layout_uninit(&impl_->in_layout);
}

bool Decoder::open()
{
    Impl& d = *impl_;
    static std::once_flag quiet;
    // FFmpeg would otherwise print every resync in a radio stream to stderr.
    std::call_once(quiet, [] { av_log_set_level(getenv("KORIVA_AV_DEBUG") ? AV_LOG_DEBUG : AV_LOG_QUIET); });

    const char* name = demuxer_name(d.container);
    const AVInputFormat* input = name != nullptr ? av_find_input_format(name) : nullptr;
    if (input == nullptr || !d.packet || !d.frame)
        return false;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadChunk));
    if (buffer == nullptr)
        return false;
    AVIOContext* io = avio_alloc_context(buffer, kReadChunk, 0, &d, &Impl::read_packet, nullptr, nullptr);
    if (io == nullptr) {
        av_free(buffer);
        return false;
    }
    d.io.reset(io);
    d.io->seekable = 0;

    AVFormatContext* ctx = avformat_alloc_context();
    if (ctx == nullptr)
        return false;
    ctx->pb = d.io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->probesize = 32 * 1024;
    // The demuxer is known from the first bytes already; no probing, and no
    // stream-info pass that would read seconds of a live stream.
    if (avformat_open_input(&ctx, nullptr, input, nullptr) < 0)
        return false;  // ctx is freed by avformat_open_input on failure
    d.format.reset(ctx);

    // Not av_find_best_stream: without a stream-info pass the rate and
    // channels are still unknown here, and it would pass the stream over.
    for (unsigned i = 0; i < ctx->nb_streams && d.stream_index < 0; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            d.stream_index = static_cast<int>(i);
    }
    if (d.stream_index < 0)
        return false;
    const AVCodecParameters* par = ctx->streams[d.stream_index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr)
        return false;
    d.codec.reset(avcodec_alloc_context3(codec));
    if (!d.codec || avcodec_parameters_to_context(d.codec.get(), par) < 0)
        return false;
    // The head (ID3 tags and the like) gives no sound of its own.
    d.bytes_without_sound = 0;
    return avcodec_open2(d.codec.get(), codec, nullptr) == 0;
}

bool Decoder::step(const FrameSink& sink)
{
    Impl& d = *impl_;
    const int r = av_read_frame(d.format.get(), d.packet.get());
    if (r < 0)
        return false;
    if (d.packet->stream_index == d.stream_index) {
        d.packet_position = d.packet->pos;
        if (avcodec_send_packet(d.codec.get(), d.packet.get()) == 0) {
            d.bad_in_a_row = 0;
            d.drain_frames(sink);
        } else if (++d.bad_in_a_row > kMaxBadPacketsInARow) {
            av_packet_unref(d.packet.get());
            return false;
        }
    }
    av_packet_unref(d.packet.get());
    return true;
}

std::int64_t Decoder::packet_position() const { return impl_->packet_position; }

void Decoder::flush(const FrameSink& sink)
{
    Impl& d = *impl_;
    if (d.codec && avcodec_send_packet(d.codec.get(), nullptr) == 0)
        d.drain_frames(sink);
    if (d.swr)
        d.resample(nullptr, 0, sink);
}

}  // namespace koriva::audio
