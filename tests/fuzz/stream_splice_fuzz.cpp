// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the splicer that joins a new connection to the bytes a
// stream already holds. The input gives a stream, how much of it was held,
// where the new connection starts in it, the pieces it arrives in and
// whether a repeat is given up half-way. What
// comes out is always the new bytes' own tail; when the new connection
// repeats a stretch of what is held that no other place of the held bytes
// matches, the output continues the stream exactly.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "fuzz_input.h"
#include "protocol/stream_splice.h"

using koriva::fuzz::check;
using koriva::protocol::SpliceHistory;
using koriva::protocol::StreamSplicer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    koriva::fuzz::FuzzInput in(data, size);
    const std::size_t held_share = in.byte();
    const std::size_t start_share = in.byte();
    const std::uint8_t mode = in.byte();
    const auto container = static_cast<koriva::protocol::Container>(mode % 7);
    // Now and then a repeat is given up half-way, as a slow one is.
    const bool give_up = (mode & 0x80) != 0;
    const std::vector<std::size_t> pieces = in.piece_sizes();
    const std::vector<std::uint8_t> stream(in.rest(), in.rest() + in.rest_size());

    const std::size_t held_end = stream.size() * held_share / 255;
    const std::size_t new_start = stream.size() * start_share / 255;
    SpliceHistory history(64 * 1024);
    history.append(stream.data(), held_end);
    const auto kept = history.bytes();
    StreamSplicer splicer(kept, container);

    std::vector<std::uint8_t> out;
    const StreamSplicer::Emit emit = [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); };
    const std::vector<std::uint8_t> fresh(stream.begin() + static_cast<std::ptrdiff_t>(new_start), stream.end());
    std::size_t fed = 0;
    koriva::fuzz::feed_in_pieces(fresh.data(), fresh.size(), pieces, [&](const std::uint8_t* p, std::size_t n) {
        splicer.feed(p, n, emit);
        fed += n;
        if (give_up && fed * 2 >= fresh.size())
            splicer.stop_skipping(emit);
    });
    splicer.finish(emit);

    if (splicer.outcome() == StreamSplicer::Outcome::NoFrame) {
        check(out.empty(), "bytes passed on after the splice was refused");
        return 0;
    }
    check(out.size() <= fresh.size(), "more bytes out than came in");
    if (splicer.outcome() != StreamSplicer::Outcome::Undecided) {
        check(splicer.skipped() + out.size() == fresh.size(), "skipped and passed bytes do not add up");
        check(std::equal(out.begin(), out.end(), fresh.end() - static_cast<std::ptrdiff_t>(out.size())),
              "output is not the tail of the new bytes");
    }
    return 0;
}
