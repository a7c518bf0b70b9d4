// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/response_head.h"

#include "text_util.h"

namespace koriva::protocol {
namespace {

using detail::is_digit;

constexpr std::string_view kHttpPrefix = "HTTP/";
// The blank is part of the prefix, so "ICYX" is no match.
constexpr std::string_view kIcyPrefix = "ICY ";

// Control bytes have no business in a status line; binary junk that happens
// to start like one is refused here.
bool has_control_bytes(std::string_view s)
{
    for (char c : s) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could compare as below
        // 0x20 and 8-bit text in the reason phrase would be refused.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return true;
    }
    return false;
}

// True while `partial` can still grow into a status line.
bool could_be_status_line(std::string_view partial)
{
    // Only the length both strings share is compared: "HT" still fits "HTTP/", "HX" fits neither
    // prefix. Once the line is longer than a prefix, this just checks that it starts with it.
    auto compatible = [partial](std::string_view prefix) {
        const std::size_t n = partial.size() < prefix.size() ? partial.size() : prefix.size();
        return partial.substr(0, n) == prefix.substr(0, n);
    };
    return compatible(kHttpPrefix) || compatible(kIcyPrefix);
}

}  // namespace

bool parse_status_line(std::string_view line, ResponseHead& head)
{
    line = detail::without_line_end(line);
    if (has_control_bytes(line))
        return false;

    std::string_view rest;
    bool icy = false;
    if (line.starts_with(kIcyPrefix)) {
        icy = true;
        rest = line.substr(kIcyPrefix.size());
    } else if (line.starts_with(kHttpPrefix)) {
        // "HTTP/1.1", "HTTP/1.0", also "HTTP/2" as some servers write it.
        rest = line.substr(kHttpPrefix.size());
        // Major and minor version are one digit each; "HTTP/1.10 200" fails at the blank expected
        // after the first minor digit.
        if (rest.empty() || !is_digit(rest.front()))
            return false;
        rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '.') {
            rest.remove_prefix(1);
            if (rest.empty() || !is_digit(rest.front()))
                return false;
            rest.remove_prefix(1);
        }
        if (rest.empty() || rest.front() != ' ')
            return false;
    } else {
        return false;
    }

    // Several blanks before the code are accepted.
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2]))
        return false;
    // Exactly three digits: "2000" is not a status code.
    if (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\t')
        return false;
    const int code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    // Three digits can still be too small: "099" gives 99 and is refused.
    if (code < 100)
        return false;

    // The head is written only after every check has passed, so a false return leaves it as it
    // was. The header lines are not touched.
    head.status_line = std::string(line);
    head.icy = icy;
    head.status_code = code;
    return true;
}

ResponseHeadParser::ResponseHeadParser(std::size_t max_bytes) : max_bytes_(max_bytes) {}

ResponseHeadParser::State ResponseHeadParser::feed(const std::uint8_t* data, std::size_t size, std::size_t& consumed)
{
    // Set before the early return, so that feeding a finished parser reports 0.
    consumed = 0;
    if (state_ != State::NeedMore)
        return state_;

    for (std::size_t i = 0; i < size; ++i) {
        // Tested before the byte is counted: a head of exactly max_bytes, its closing empty line
        // included, still completes. The byte that goes over is not consumed.
        if (seen_ >= max_bytes_) {
            state_ = State::TooLarge;
            consumed = i;
            return state_;
        }
        ++seen_;
        const char c = static_cast<char>(data[i]);
        if (c != '\n') {
            line_.push_back(c);
            // Checking at every byte refuses a foreign body early instead of collecting it up to
            // the limit: "<html>" is Malformed at its first byte, with consumed at 1.
            if (!have_status_ && !could_be_status_line(line_)) {
                state_ = State::Malformed;
                consumed = i + 1;
                return state_;
            }
            continue;
        }

        // A CR waits in line_ until its LF comes, so a CRLF split between two pieces is handled
        // like any other.
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        if (!have_status_) {
            if (!parse_status_line(line_, head_)) {
                state_ = State::Malformed;
                consumed = i + 1;
                return state_;
            }
            // An empty line ends the head only once the status line is in; before it, an empty
            // line fails to parse and gives Malformed.
            have_status_ = true;
        } else if (line_.empty()) {
            state_ = State::Complete;
            consumed = i + 1;
            line_.clear();
            line_.shrink_to_fit();
            return state_;
        } else {
            // The lines become zero-terminated tag entries later; a NUL or a
            // lone CR inside one would cut or garble it, so both turn blank.
            for (char& ch : line_) {
                if (ch == '\0' || ch == '\r')
                    ch = ' ';
            }
            head_.lines.push_back(line_);
        }
        line_.clear();
    }
    // An unfinished line stays in line_ for the next call, so the whole piece counts as consumed.
    consumed = size;
    return state_;
}

// The returned view points into the strings of `lines`, so it must not outlive them or any change
// to them.
std::optional<std::string_view> header_value(const std::vector<std::string>& lines, std::string_view name)
{
    for (const std::string& line : lines) {
        const std::string_view view(line);
        const std::size_t colon = view.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (detail::iequals(detail::trim_blanks(view.substr(0, colon)), name))
            return detail::trim_blanks(view.substr(colon + 1));
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_metaint(std::string_view value)
{
    // The bound is 1048576. Just before the check below, n is at most 1048576 * 10 + 9, far under
    // the 32-bit limit.
    constexpr std::uint32_t kMax = 1u << 20;
    value = detail::trim_blanks(value);
    if (value.empty())
        return std::nullopt;
    std::uint32_t n = 0;
    for (char c : value) {
        if (!is_digit(c))
            return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked at every digit, so the number never gets near overflow.
        if (n > kMax)
            return std::nullopt;
    }
    // Zeros alone reach this point. Refusing them lets a caller tell a usable interval from none,
    // since IcyMetadataCutter takes 0 to mean a stream without metadata.
    if (n == 0)
        return std::nullopt;
    return n;
}

}  // namespace koriva::protocol
