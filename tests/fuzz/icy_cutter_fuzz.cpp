// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the ICY metadata cutter with a metaint and piece sizes taken
// from the input, checked against a plain byte-at-a-time model of the
// stream layout.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "protocol/icy_metadata_cutter.h"

using koriva::fuzz::check;

namespace {

struct Received {
    std::vector<std::uint8_t> audio;
    std::vector<std::string> texts;
};

// The layout written out as simply as possible: metaint audio bytes, a
// length byte, length * 16 metadata bytes, again.
Received model(std::uint32_t metaint, const std::uint8_t* data, std::size_t size)
{
    Received r;
    std::size_t i = 0;
    while (i < size) {
        for (std::uint32_t k = 0; (metaint == 0 || k < metaint) && i < size; ++k)
            r.audio.push_back(data[i++]);
        if (i >= size)
            break;
        const std::size_t length = data[i++] * 16u;
        if (size - i < length)
            break;
        std::string block(reinterpret_cast<const char*>(data + i), length);
        i += length;
        block = block.substr(0, block.find('\0'));
        if (!block.empty())
            r.texts.push_back(block);
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    koriva::fuzz::FuzzInput in(data, size);
    // Mostly small intervals, so that many blocks fit in one input; 0 now
    // and then (no metadata at all).
    const std::uint16_t raw = in.u16();
    const std::uint32_t metaint = (raw & 0x8000) ? (raw & 0x7FFF) : (raw & 0x3F);
    const auto sizes = in.piece_sizes();

    koriva::protocol::IcyMetadataCutter cutter(metaint);
    Received got;
    koriva::fuzz::feed_in_pieces(in.rest(), in.rest_size(), sizes, [&](const std::uint8_t* piece, std::size_t n) {
        cutter.feed(
            piece, n,
            [&](const std::uint8_t* audio, std::size_t audio_size) {
                check(audio_size > 0 && audio_size <= n, "audio run outside its piece");
                check(audio >= piece && audio + audio_size <= piece + n, "audio points outside its piece");
                got.audio.insert(got.audio.end(), audio, audio + audio_size);
            },
            [&](std::string_view text) {
                check(!text.empty() && text.size() <= 255 * 16, "metadata text size");
                check(text.find('\0') == std::string_view::npos, "metadata text holds a NUL");
                got.texts.emplace_back(text);
            });
    });

    const Received expected = model(metaint, in.rest(), in.rest_size());
    check(got.audio == expected.audio, "audio differs from the layout");
    check(got.texts == expected.texts, "texts differ from the layout");
    return 0;
}
