// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/format_sniff.h"

#include "text_util.h"

#include <array>
#include <optional>

namespace koriva::protocol {
namespace {

// How many frame headers in a row must check out before the bytes count as
// MP3 or ADTS. A sync word alone turns up every few kilobytes of noise; a
// chain of three consistent headers practically never does.
constexpr int kChainLength = 3;
// The bitrate is averaged over at most this many frames.
constexpr int kMaxFramesForBitrate = 4096;
// Printable bytes looked at before a body counts as text.
constexpr std::size_t kTextProbe = 256;
constexpr std::size_t kTextMinimum = 16;

struct Frame {
    std::size_t length = 0;
    std::uint32_t bitrate_kbps = 0;  // MP3 only
    std::uint32_t sample_rate = 0;
    std::uint32_t samples = 0;
    std::uint32_t kind = 0;  // the bits that must stay the same from frame to frame
};

std::optional<Frame> mp3_frame(const std::uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = (p[1] >> 1) & 3;    // 0 reserved, 1 III, 2 II, 3 I
    const int bitrate_index = p[2] >> 4;
    const int rate_index = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    const int emphasis = p[3] & 3;
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 || emphasis == 2)
        return std::nullopt;

    static constexpr std::uint16_t kBitrates[5][14] = {
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layer II, III
    };
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? (3 - layer) : (layer == 3 ? 3 : 4);

    Frame f;
    f.bitrate_kbps = kBitrates[table][bitrate_index - 1];
    f.sample_rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const std::uint32_t bps = f.bitrate_kbps * 1000;
    if (layer == 3) {
        f.samples = 384;
        f.length = (12 * bps / f.sample_rate + static_cast<std::uint32_t>(padding)) * 4;
    } else {
        const bool short_frame = layer == 1 && !mpeg1;
        f.samples = short_frame ? 576 : 1152;
        f.length = (short_frame ? 72 : 144) * bps / f.sample_rate + static_cast<std::uint32_t>(padding);
    }
    f.kind = static_cast<std::uint32_t>((version << 4) | (layer << 2) | rate_index);
    return f;
}

std::optional<Frame> adts_frame(const std::uint8_t* p)
{
    // 12-bit sync, then the MPEG id, a layer of 00 and the CRC flag.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return std::nullopt;
    const bool has_crc = (p[1] & 1) == 0;
    const int rate_index = (p[2] >> 2) & 0xF;
    if (rate_index >= 13)
        return std::nullopt;
    static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};
    Frame f;
    f.length = (static_cast<std::size_t>(p[3] & 3) << 11) | (static_cast<std::size_t>(p[4]) << 3) | (p[5] >> 5);
    if (f.length < kAdtsHeaderSize + (has_crc ? 2 : 0))
        return std::nullopt;
    f.sample_rate = kRates[rate_index];
    f.samples = 1024 * (static_cast<std::uint32_t>(p[6] & 3) + 1);
    const auto channels = static_cast<std::uint32_t>(((p[2] & 1) << 2) | (p[3] >> 6));
    // The MPEG id, the profile, the rate and the channels.
    f.kind = static_cast<std::uint32_t>(p[1] & 0x08) | (static_cast<std::uint32_t>(p[2] >> 6) << 8) |
             (static_cast<std::uint32_t>(rate_index) << 12) | (channels << 16);
    return f;
}

enum class Chain { No, Yes, Short };

using FrameReader = std::optional<Frame> (*)(const std::uint8_t*);

// Whether kChainLength consistent frames start at `pos`.
Chain check_chain(const std::uint8_t* data, std::size_t size, std::size_t pos, FrameReader read, std::size_t header)
{
    std::uint32_t kind = 0;
    for (int i = 0; i < kChainLength; ++i) {
        if (size - pos < header)
            return Chain::Short;
        const auto f = read(data + pos);
        if (!f || (i > 0 && f->kind != kind))
            return Chain::No;
        kind = f->kind;
        pos += f->length;
        if (pos > size)
            return Chain::Short;
    }
    return Chain::Yes;
}

// The mean bitrate over the frames present from `pos` on.
std::uint32_t mean_bitrate(const std::uint8_t* data, std::size_t size, std::size_t pos, FrameReader read,
                           std::size_t header, bool from_lengths)
{
    std::uint64_t bytes = 0;
    std::uint64_t bitrate_sum = 0;
    std::uint64_t samples = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t kind = 0;
    std::uint64_t frames = 0;
    while (frames < kMaxFramesForBitrate && size - pos >= header) {
        const auto f = read(data + pos);
        if (!f || (frames > 0 && f->kind != kind) || f->length > size - pos)
            break;
        kind = f->kind;
        sample_rate = f->sample_rate;
        bytes += f->length;
        bitrate_sum += f->bitrate_kbps;
        samples += f->samples;
        ++frames;
        pos += f->length;
    }
    if (frames == 0)
        return 0;
    if (!from_lengths)
        return static_cast<std::uint32_t>((bitrate_sum + frames / 2) / frames);
    // bits / seconds / 1000, rounded.
    const std::uint64_t numerator = bytes * 8 * sample_rate;
    const std::uint64_t denominator = samples * 1000;
    return static_cast<std::uint32_t>((numerator + denominator / 2) / denominator);
}

// Size of an ID3v2 tag at the start (some servers relay files that begin
// with one), 0 when there is none.
std::size_t id3v2_size(const std::uint8_t* data, std::size_t size)
{
    return size < kId3HeaderSize ? 0 : id3v2_tag_length(data);
}

bool is_text_byte(std::uint8_t c)
{
    return c >= 0x20 || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// HTML, XML or JSON: an error page or an API answer instead of sound.
// Yes/No, or Short while too few bytes are in to tell.
Chain looks_like_text(const std::uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        i = 3;
    while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    if (i >= size)
        return Chain::Short;
    const std::uint8_t first = data[i];
    if (first != '<' && first != '{' && first != '[')
        return Chain::No;
    const std::size_t end = size - i < kTextProbe ? size : i + kTextProbe;
    for (std::size_t k = i; k < end; ++k) {
        if (!is_text_byte(data[k]))
            return Chain::No;
    }
    if (first == '<' && i + 1 < size) {
        const std::uint8_t second = data[i + 1];
        const bool tag_start = detail::is_alpha(static_cast<char>(second)) || second == '!' || second == '?';
        if (!tag_start)
            return Chain::No;
    }
    return end - i >= kTextMinimum ? Chain::Yes : Chain::Short;
}

bool is_ogg_page(const std::uint8_t* p, std::size_t left)
{
    return left >= 5 && p[0] == 'O' && p[1] == 'g' && p[2] == 'g' && p[3] == 'S' && p[4] == 0;
}

}  // namespace

SniffResult sniff_audio(const std::uint8_t* data, std::size_t size, std::size_t give_up_after)
{
    SniffResult result;
    const SniffResult need_more{size >= give_up_after ? Container::Unknown : Container::NeedMore, 0, 0};
    if (data == nullptr || size == 0)
        return need_more;

    switch (looks_like_text(data, size)) {
    case Chain::Yes:
        result.container = Container::Text;
        return result;
    case Chain::Short:
        return need_more;
    case Chain::No:
        break;
    }

    std::size_t start = id3v2_size(data, size);
    if (start == 0 && size < 10 && size >= 3 && data[0] == 'I' && data[1] == 'D' && data[2] == '3')
        return need_more;
    if (start >= size)
        return need_more;

    if (size - start >= 4 && data[start] == 'f' && data[start + 1] == 'L' && data[start + 2] == 'a' &&
        data[start + 3] == 'C') {
        result.container = Container::Flac;
        result.offset = start;
        return result;
    }

    const std::size_t scan_end = size < give_up_after ? size : give_up_after;
    for (std::size_t pos = start; pos < scan_end; ++pos) {
        if (is_ogg_page(data + pos, size - pos)) {
            result.container = Container::Ogg;
            result.offset = pos;
            return result;
        }
        if (data[pos] != 0xFF)
            continue;
        const Chain mp3 = check_chain(data, size, pos, mp3_frame, kMpegAudioHeaderSize);
        if (mp3 == Chain::Yes) {
            result.container = Container::Mp3;
            result.offset = pos;
            result.bitrate_kbps = mean_bitrate(data, size, pos, mp3_frame, kMpegAudioHeaderSize, false);
            return result;
        }
        const Chain adts = check_chain(data, size, pos, adts_frame, kAdtsHeaderSize);
        if (adts == Chain::Yes) {
            result.container = Container::Adts;
            result.offset = pos;
            result.bitrate_kbps = mean_bitrate(data, size, pos, adts_frame, kAdtsHeaderSize, true);
            return result;
        }
    }
    return need_more;
}

std::optional<FrameHeader> read_mpeg_audio_header(const std::uint8_t* p)
{
    const std::optional<Frame> f = mp3_frame(p);
    if (!f)
        return std::nullopt;
    return FrameHeader{f->length, f->kind};
}

std::optional<FrameHeader> read_adts_header(const std::uint8_t* p)
{
    const std::optional<Frame> f = adts_frame(p);
    if (!f)
        return std::nullopt;
    return FrameHeader{f->length, f->kind};
}

std::size_t id3v2_tag_length(const std::uint8_t* p)
{
    if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF)
        return 0;
    std::size_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (p[i] & 0x80)
            return 0;
        body = (body << 7) | p[i];
    }
    const bool footer = (p[5] & 0x10) != 0;
    return kId3HeaderSize + body + (footer ? kId3HeaderSize : 0);
}

}  // namespace koriva::protocol
