// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a server's response head, fed in pieces whose sizes come
// from the input. The pieces must not change the outcome.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "protocol/response_head.h"

using koriva::fuzz::check;
using koriva::protocol::ResponseHeadParser;

namespace {

// The same bytes go through a new parser twice, once whole and once cut up, and each run leaves
// its last state, the bytes it consumed and its head in one of these for comparison. State, lines
// and status line must agree however the head ended; the byte count is compared when the head is
// complete. The raw bytes then also go straight to the helpers that read a status line and a
// metaint.
struct Outcome {
    ResponseHeadParser::State state = ResponseHeadParser::State::NeedMore;
    std::size_t head_bytes = 0;
    koriva::protocol::ResponseHead head;
};

Outcome run(const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& sizes, std::size_t max_bytes)
{
    ResponseHeadParser parser(max_bytes);
    Outcome out;
    bool done = false;
    koriva::fuzz::feed_in_pieces(data, size, sizes, [&](const std::uint8_t* piece, std::size_t n) {
        // Starts at a value that is out of range, so a feed() that leaves it unset fails the check
        // below.
        std::size_t consumed = n + 1;
        const auto state = parser.feed(piece, n, consumed);
        check(consumed <= n, "consumed more than the piece");
        // Pieces keep coming after the head has ended or failed. The parser must then repeat its
        // state and consume nothing, which keeps head_bytes at the end of the head.
        if (done) {
            check(state == out.state && consumed == 0, "state changed after the end");
            return;
        }
        // A head of 14 bytes in pieces of 10 adds 10 and then 4, the same sum as one piece that
        // stops at 14.
        out.head_bytes += consumed;
        out.state = state;
        done = state != ResponseHeadParser::State::NeedMore;
    });
    out.head = parser.head();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    koriva::fuzz::FuzzInput in(data, size);
    // Small limits too, so that the limit itself gets hit often.
    const std::size_t max_bytes = (in.byte() & 1) ? 64 * 1024 : 1 + in.byte();
    const auto sizes = in.piece_sizes();
    const std::uint8_t* body = in.rest();
    const std::size_t body_size = in.rest_size();

    // With no sizes the body goes over in one piece. An empty body is not fed at all, so both runs
    // stay at NeedMore with 0 bytes.
    const Outcome whole = run(body, body_size, {}, max_bytes);
    const Outcome pieces = run(body, body_size, sizes, max_bytes);
    check(whole.state == pieces.state, "pieces changed the state");
    check(whole.head.lines == pieces.head.lines, "pieces changed the lines");
    check(whole.head.status_line == pieces.head.status_line, "pieces changed the status line");
    check(whole.head_bytes <= max_bytes, "head over its limit");

    if (whole.state == ResponseHeadParser::State::Complete) {
        check(whole.head_bytes == pieces.head_bytes, "pieces moved the end of the head");
        check(whole.head.status_code >= 100 && whole.head.status_code <= 999, "status code out of range");
        // The search set starts with a NUL, at which a plain C string would end, leaving nothing
        // to search for; hence the explicit length of 3.
        for (const std::string& line : whole.head.lines)
            check(line.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos, "line holds NUL/CR/LF");
        for (const char* name : {"icy-name", "icy-br", "icy-metaint", "content-type", "location"}) {
            // A header that is absent or does not parse is accepted; a value that parses must lie
            // in 1 to 1048576, whichever header it came from.
            if (const auto value = koriva::protocol::header_value(whole.head.lines, name)) {
                if (const auto metaint = koriva::protocol::parse_metaint(*value))
                    check(*metaint >= 1 && *metaint <= (1u << 20), "metaint out of range");
            }
        }
    }

    // A head of its own, so that the code checked comes from this call and not from the runs
    // above.
    koriva::protocol::ResponseHead head;
    const std::string_view as_line(reinterpret_cast<const char*>(body), body_size);
    if (koriva::protocol::parse_status_line(as_line, head))
        check(head.status_code >= 100 && head.status_code <= 999, "status line code out of range");
    (void)koriva::protocol::parse_metaint(as_line);
    return 0;
}
