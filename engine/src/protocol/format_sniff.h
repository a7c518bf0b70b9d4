// Tells from the first bytes of a body what it is, before any decoder sees
// it: so that an HTML page is refused at once and the download buffer can be
// sized from the stream's real bitrate. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace koriva::protocol
