// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the format sniffer on any bytes, with several give-up limits.
#include <cstdint>

#include "fuzz_input.h"
#include "protocol/format_sniff.h"

using koriva::fuzz::check;
using koriva::protocol::Container;

// Sniffs each input under four limits, 64 KiB, its own size, just over half of it and one byte, so
// that the same data is judged from both sides of the limit. The container that comes back decides
// which promise about offset, bitrate or size is checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t give_up : {std::size_t{64} * 1024, size, size / 2 + 1, std::size_t{1}}) {
        const auto r = koriva::protocol::sniff_audio(data, size, give_up);
        switch (r.container) {
        case Container::Mp3:
        case Container::Adts:
            // Four bytes must still be there at the offset: with 10 bytes of data it can be 6 at
            // most.
            check(r.offset + 4 <= size, "frame offset past the data");
            check(r.bitrate_kbps > 0, "frames without a bitrate");
            break;
        case Container::Ogg:
        case Container::Flac:
            check(r.offset + 4 <= size, "offset past the data");
            break;
        case Container::NeedMore:
            // For 100 undecided bytes, NeedMore is right under the 64 KiB limit, while limits of
            // 100, 51 and 1 are reached and call for Unknown.
            check(size < give_up, "NeedMore past the limit");
            break;
        case Container::Unknown:
            check(size >= give_up, "Unknown before the limit");
            break;
        case Container::Text:
            break;
        }
    }
    (void)koriva::protocol::sniff_audio(nullptr, 0);
    return 0;
}
