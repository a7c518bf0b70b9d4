// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing of a server's response head: the status line and the header lines.
//
// Radio servers answer in two dialects: Icecast sends "HTTP/1.x 200 OK",
// Shoutcast sends "ICY 200 OK". libcurl parses HTTP itself and hands us the
// header lines one by one; an ICY answer arrives as raw bytes (libcurl treats
// it as an HTTP/0.9 body), so the head is cut out of the byte stream here.
// Pure code: no I/O, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koriva::protocol {

struct ResponseHead {
    std::string status_line;         // first line without CR/LF, e.g. "ICY 200 OK"
    bool icy = false;                // true for "ICY ..." status lines
    int status_code = 0;             // 100..999, 0 until parsed
    std::vector<std::string> lines;  // header lines in order, without CR/LF, as sent
};

// Parses "ICY 200 OK", "HTTP/1.0 200 OK", "HTTP/1.1 302 Found"...
// Returns false for anything else (junk, three-digit code missing or out of
// range such as "HTTP/1.1 2000").
bool parse_status_line(std::string_view line, ResponseHead& head);

// Cuts a head out of a byte stream fed in pieces of any size. Accepts CRLF
// and bare LF line ends. Bounded: a head larger than max_bytes is an error.
class ResponseHeadParser {
public:
    enum class State { NeedMore, Complete, Malformed, TooLarge };

    explicit ResponseHeadParser(std::size_t max_bytes = 64 * 1024);

    // Feeds the next piece. On Complete, `consumed` is the number of bytes of
    // this piece that belonged to the head; the rest is body. Feeding after
    // Complete/Malformed/TooLarge returns the same state and consumes 0.
    State feed(const std::uint8_t* data, std::size_t size, std::size_t& consumed);

    [[nodiscard]] State state() const { return state_; }
    [[nodiscard]] const ResponseHead& head() const { return head_; }

private:
    std::size_t max_bytes_;
    std::size_t seen_ = 0;
    std::string line_;
    bool have_status_ = false;
    State state_ = State::NeedMore;
    ResponseHead head_;
};

// The value of the first header `name` (case-insensitive), leading and
// trailing blanks removed. Lines without a colon are skipped.
std::optional<std::string_view> header_value(const std::vector<std::string>& lines, std::string_view name);

// "icy-metaint" value: a decimal number 1..(1 << 20) with nothing else.
// 0, negatives, letters, overflow and huge values give nullopt.
std::optional<std::uint32_t> parse_metaint(std::string_view value);

}  // namespace koriva::protocol
