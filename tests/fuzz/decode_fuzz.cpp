// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the MP3 and AAC decoders on any bytes, read in pieces of the
// sizes the input gives, as the download buffer hands them over. Whatever
// comes out is whole stereo frames.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decode/decoder.h"
#include "fuzz_input.h"

using koriva::fuzz::check;
using koriva::protocol::Container;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    koriva::fuzz::FuzzInput in(data, size);
    const Container container = in.byte() % 2 == 0 ? Container::Mp3 : Container::Adts;
    const std::vector<std::size_t> sizes = in.piece_sizes();
    const std::uint8_t* bytes = in.rest();
    std::size_t left = in.rest_size();
    std::size_t piece = 0;
    koriva::audio::Decoder decoder(
        container,
        [&](std::uint8_t* out, int room) {
            std::size_t n = std::min(left, static_cast<std::size_t>(room));
            if (!sizes.empty())
                n = std::min(n, sizes[piece++ % sizes.size()]);
            std::memcpy(out, bytes, n);
            bytes += n;
            left -= n;
            return static_cast<int>(n);
        },
        44100);
    const koriva::audio::Decoder::FrameSink sink = [](const float* frames, std::size_t count) {
        check(frames != nullptr && count > 0, "an empty handover of frames");
    };
    if (decoder.open()) {
        while (decoder.step(sink)) {
        }
        decoder.flush(sink);
    }
    return 0;
}
