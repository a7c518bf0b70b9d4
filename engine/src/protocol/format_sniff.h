// SPDX-License-Identifier: GPL-3.0-or-later
// Tells from the first bytes of a body what it is, before any decoder sees
// it: so that an HTML page is refused at once and the download buffer can be
// sized from the stream's real bitrate. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace koriva::protocol {

enum class Container { Unknown, NeedMore, Mp3, Adts, Ogg, Flac, Text };

struct SniffResult {
    Container container = Container::NeedMore;
    std::uint32_t bitrate_kbps = 0;  // 0 when the frames do not tell
    std::size_t offset = 0;          // where the first frame starts
};

// Looks for two or more consecutive valid MP3 or ADTS frame headers (so that
// a stray sync word in junk does not count), "OggS", "fLaC", or text that
// looks like HTML/XML/JSON. NeedMore while the bytes are not enough to tell;
// Unknown when `size` is at least `give_up_after` and nothing was found.
SniffResult sniff_audio(const std::uint8_t* data, std::size_t size, std::size_t give_up_after = 64 * 1024);

// What a frame header of MPEG audio or ADTS says about its frame.
struct FrameHeader {
    std::size_t length = 0;  // of the whole frame, header included
    std::uint32_t kind = 0;  // version, layer or profile, rate, channels: the same from frame to frame of one stream
};

// Read the frame header at `p`, of which the format's header size must be
// readable. Nothing when no valid header starts there.
inline constexpr std::size_t kMpegAudioHeaderSize = 4;
inline constexpr std::size_t kAdtsHeaderSize = 7;
std::optional<FrameHeader> read_mpeg_audio_header(const std::uint8_t* p);
std::optional<FrameHeader> read_adts_header(const std::uint8_t* p);

// The whole length of the ID3v2 tag starting at `p` (kId3HeaderSize bytes
// readable), or 0 when none starts there.
inline constexpr std::size_t kId3HeaderSize = 10;
std::size_t id3v2_tag_length(const std::uint8_t* p);

}  // namespace koriva::protocol
