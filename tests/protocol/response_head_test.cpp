// SPDX-License-Identifier: GPL-3.0-or-later
// The response head parser must give the same answer however the bytes are
// cut into pieces, and must refuse junk and oversized heads.
#include "protocol/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koriva::protocol {
namespace {

using State = ResponseHeadParser::State;

// Drives ResponseHeadParser with whole and cut-up responses, and tests the helpers
// parse_status_line, header_value and parse_metaint on their own. Bytes go through feed_cut, which
// feeds one fresh parser piece by piece and gathers its final state, head and byte count in an
// Outcome. HeadTable checks the uncut Outcome against the expected row, then uses it as the
// reference for the other ways of cutting. Further tests cover the size limit and feeding a parser
// that has already finished.
struct Outcome {
    State state = State::NeedMore;
    ResponseHead head;
    std::size_t head_bytes = 0;  // bytes consumed in all, up to Complete
};

// Feeds `bytes` cut at the given positions.
Outcome feed_cut(std::string_view bytes, const std::vector<std::size_t>& cuts, std::size_t max_bytes = 64 * 1024)
{
    ResponseHeadParser parser(max_bytes);
    Outcome out;
    std::size_t begin = 0;
    // Cuts must ascend and stay within the input, since end - begin is unsigned and would wrap
    // around. The input size is added as the last end, so that the tail is fed too.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (std::size_t end : ends) {
        // The sum below relies on feed reporting the bytes of the current piece only, not a
        // running total.
        std::size_t consumed = 0;
        out.state = parser.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()) + begin, end - begin, consumed);
        out.head_bytes += consumed;
        begin = end;
        // Any state but NeedMore is final. Stopping here keeps later pieces, which belong to the
        // body, out of the parser.
        if (out.state != State::NeedMore)
            break;
    }
    // The head is copied in whatever state the loop ended, so that unfinished and refused heads
    // can be compared as well.
    out.head = parser.head();
    return out;
}

// Cuts after every byte but the last, as feed_cut adds the final end itself. An empty input gives
// no cuts and is fed as one empty piece.
Outcome feed_bytewise(std::string_view bytes, std::size_t max_bytes = 64 * 1024)
{
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < bytes.size(); ++i)
        cuts.push_back(i);
    return feed_cut(bytes, cuts, max_bytes);
}

// The head fields must agree even for refused input, so a parser may not leave different remains
// behind depending on the cuts. The byte count is compared for Complete alone, where it marks the
// start of the body.
void expect_same(const Outcome& a, const Outcome& b, const std::string& how)
{
    EXPECT_EQ(a.state, b.state) << how;
    EXPECT_EQ(a.head.status_line, b.head.status_line) << how;
    EXPECT_EQ(a.head.status_code, b.head.status_code) << how;
    EXPECT_EQ(a.head.icy, b.head.icy) << how;
    EXPECT_EQ(a.head.lines, b.head.lines) << how;
    if (a.state == State::Complete) {
        EXPECT_EQ(a.head_bytes, b.head_bytes) << how;
    }
}

struct HeadCase {
    const char* name;
    std::string bytes;
    State state;
    // Code, icy and lines are compared for Complete and NeedMore only, so their values in the
    // Malformed rows have no effect.
    int code;
    bool icy;
    std::vector<std::string> lines;
    std::size_t head_size;  // where the body starts, for Complete
};

void PrintTo(const HeadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The body ends in a blank line of its own. A parser that ran on past the end of the head would
// find that one and report too many bytes.
const std::string kBody = "\xFF\xFB\x90\x64 body bytes\r\n\r\n";

std::vector<HeadCase> head_cases()
{
    const std::string icecast = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Koriva Test MP3\r\n"
                                "icy-metaint: 16000\r\n\r\n";
    const std::string shoutcast = "ICY 200 OK\nicy-name:Koriva\nicy-br:128\n\n";
    const std::string mixed = "ICY 200 OK\r\nicy-name: A\nicy-br: 64\r\n\n";
    const std::string no_colon = "ICY 200 OK\r\nthis line has no colon\r\nicy-name: X\r\n\r\n";
    // An array keeps the text behind the embedded NUL, where a string built from a plain pointer
    // would stop at "a". The length below takes one off sizeof to leave out the terminating NUL.
    static constexpr char kWithNul[] = "HTTP/1.1 200 OK\r\nicy-name: a\0b\r\n\r\n";
    const std::string with_nul(kWithNul, sizeof kWithNul - 1);
    const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n";
    // Sizes come from the head strings without kBody, and "ICY 404" with its two line ends makes 7
    // + 4 = 11. In no_blank_line_yet, the status and the finished lines can already be read while
    // the state is still NeedMore. A blank line ahead of the status line is refused, not skipped.
    return {
        {"icecast_crlf",
         icecast + kBody,
         State::Complete,
         200,
         false,
         {"Content-Type: audio/mpeg", "icy-name: Koriva Test MP3", "icy-metaint: 16000"},
         icecast.size()},
        {"shoutcast_bare_lf",
         shoutcast + kBody,
         State::Complete,
         200,
         true,
         {"icy-name:Koriva", "icy-br:128"},
         shoutcast.size()},
        {"mixed_line_ends", mixed + kBody, State::Complete, 200, true, {"icy-name: A", "icy-br: 64"}, mixed.size()},
        {"line_without_colon",
         no_colon,
         State::Complete,
         200,
         true,
         {"this line has no colon", "icy-name: X"},
         no_colon.size()},
        {"nul_in_line_becomes_blank", with_nul, State::Complete, 200, false, {"icy-name: a b"}, with_nul.size()},
        {"redirect", redirect + kBody, State::Complete, 302, false, {"Location: /x"}, redirect.size()},
        {"icy_404_no_reason", "ICY 404\r\n\r\n", State::Complete, 404, true, {}, 11},
        {"no_blank_line_yet", "ICY 200 OK\r\nicy-name: x\r\n", State::NeedMore, 200, true, {"icy-name: x"}, 0},
        {"binary_junk", std::string("\x00\x01\xFF\xFE\x7F junk\r\n\r\n", 13), State::Malformed, 0, false, {}, 0},
        {"status_2000", "HTTP/1.1 2000 OK\r\n\r\n", State::Malformed, 0, false, {}, 0},
        {"missing_code", "HTTP/1.1 OK\r\n\r\n", State::Malformed, 0, false, {}, 0},
        {"icy_missing_code", "ICY \r\n\r\n", State::Malformed, 0, false, {}, 0},
        {"html_instead", "<html><body>Not a server</body></html>\r\n\r\n", State::Malformed, 0, false, {}, 0},
        {"empty_first_line", "\r\nICY 200 OK\r\n\r\n", State::Malformed, 0, false, {}, 0},
    };
}

class HeadTable : public testing::TestWithParam<HeadCase> {};

TEST_P(HeadTable, OnePieceGivesTheExpectedHead)
{
    const HeadCase& c = GetParam();
    // An empty cut list feeds everything in one piece.
    const Outcome out = feed_cut(c.bytes, {});
    EXPECT_EQ(out.state, c.state);
    if (c.state == State::Complete || c.state == State::NeedMore) {
        EXPECT_EQ(out.head.status_code, c.code);
        EXPECT_EQ(out.head.icy, c.icy);
        EXPECT_EQ(out.head.lines, c.lines);
    }
    if (c.state == State::Complete) {
        EXPECT_EQ(out.head_bytes, c.head_size);
    }
}

TEST_P(HeadTable, EveryCutGivesTheSameHead)
{
    const HeadCase& c = GetParam();
    const Outcome whole = feed_cut(c.bytes, {});
    expect_same(whole, feed_bytewise(c.bytes), "byte by byte");
    // Both ends are included, so the 11 bytes of "ICY 404\r\n\r\n" give 12 cuts, 0 to 11. Cut 0
    // makes the first piece empty, which must not change the result, and others fall between a
    // carriage return and its line feed.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
        expect_same(whole, feed_cut(c.bytes, {cut}), "cut at " + std::to_string(cut));
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadTable, testing::ValuesIn(head_cases()),
                         [](const testing::TestParamInfo<HeadCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(ResponseHeadParser, FeedingAfterTheEndConsumesNothing)
{
    const std::string bytes = "ICY 200 OK\r\n\r\nbody";
    ResponseHeadParser parser;
    std::size_t consumed = 0;
    ASSERT_EQ(parser.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), consumed),
              State::Complete);
    // The status line has 10 characters, and the two line ends add 4. The word "body" is left to
    // the caller.
    EXPECT_EQ(consumed, 14u);
    // The variable still holds 14 at this point, so the zero expected next shows that feed sets it
    // even when it takes nothing.
    EXPECT_EQ(parser.feed(reinterpret_cast<const std::uint8_t*>("more"), 4, consumed), State::Complete);
    EXPECT_EQ(consumed, 0u);

    ResponseHeadParser junk;
    // Three bytes without a line end are enough for a refusal, because no accepted status line
    // starts this way.
    ASSERT_EQ(junk.feed(reinterpret_cast<const std::uint8_t*>("XYZ"), 3, consumed), State::Malformed);
    // A refusal is final: even a valid head cannot bring the parser back, so a new response needs
    // a new parser.
    EXPECT_EQ(junk.feed(reinterpret_cast<const std::uint8_t*>("ICY 200 OK\r\n\r\n"), 14, consumed), State::Malformed);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(junk.state(), State::Malformed);
}

TEST(ResponseHeadParser, HeadOverTheLimitIsTooLarge)
{
    std::string big = "ICY 200 OK\r\n";
    // The loop goes to at least 71,680 bytes, past the limit of 65,536 that feed_cut sets by
    // default.
    while (big.size() < 70 * 1024)
        big += "x-filler: 0123456789abcdef0123456789abcdef\r\n";
    big += "\r\n";
    EXPECT_EQ(feed_cut(big, {}).state, State::TooLarge);
    // The last three cuts end a piece one byte before the limit, on it and one byte after it, so
    // the count must carry over from piece to piece.
    EXPECT_EQ(feed_cut(big, {100, 40000, 65535, 65536, 65537}).state, State::TooLarge);

    // Also a single endless line, never ended by a line feed.
    const std::string endless = "ICY 200 OK\r\nicy-name: " + std::string(100 * 1024, 'a');
    // The limit has to cover bytes still waiting for their line end, or such a line could make the
    // parser hold any amount of data.
    EXPECT_EQ(feed_cut(endless, {}).state, State::TooLarge);
}

TEST(ResponseHeadParser, LimitCountsTheWholeHeadExactly)
{
    // These are 12 + 13 + 2 = 27 bytes, line ends and the blank line included. A limit of 27 is
    // enough, even with body bytes in the same piece, and 26 is not.
    const std::string head = "ICY 200 OK\r\nicy-br: 128\r\n\r\n";
    EXPECT_EQ(feed_cut(head + "body", {}, head.size()).state, State::Complete);
    EXPECT_EQ(feed_bytewise(head + "body", head.size()).state, State::Complete);
    EXPECT_EQ(feed_cut(head, {}, head.size() - 1).state, State::TooLarge);
    EXPECT_EQ(feed_bytewise(head, head.size() - 1).state, State::TooLarge);
}

// The code and icy fields count only where ok is true, as a refused line is expected to leave the
// status code at 0.
struct StatusCase {
    std::string line;
    bool ok;
    int code;
    bool icy;
};

class StatusTable : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusTable, Parses)
{
    const StatusCase& c = GetParam();
    ResponseHead head;
    EXPECT_EQ(parse_status_line(c.line, head), c.ok) << c.line;
    if (c.ok) {
        EXPECT_EQ(head.status_code, c.code);
        EXPECT_EQ(head.icy, c.icy);
        // The stored line must have lost its line end, which matters for the row that passes one
        // in.
        EXPECT_EQ(head.status_line.find_first_of("\r\n"), std::string::npos);
    } else {
        EXPECT_EQ(head.status_code, 0);
    }
}

// The code must be exactly three digits followed by a blank or the end: "2000" may not be read as
// 200, and 099 is refused although 999 passes. The protocol name is matched by case, unlike header
// names. Control characters refuse the line, so a NUL is fatal here while HeadTable expects it to
// become a blank in a header line.
INSTANTIATE_TEST_SUITE_P(
    StatusLines, StatusTable,
    testing::Values(StatusCase{"ICY 200 OK", true, 200, true}, StatusCase{"ICY 200 OK\r\n", true, 200, true},
                    StatusCase{"ICY 404", true, 404, true}, StatusCase{"HTTP/1.0 200 OK", true, 200, false},
                    StatusCase{"HTTP/1.1 302 Found", true, 302, false},
                    StatusCase{"HTTP/1.1 999 Whatever", true, 999, false}, StatusCase{"HTTP/2 200", true, 200, false},
                    StatusCase{"HTTP/1.1 2000", false, 0, false}, StatusCase{"HTTP/1.1 2000 OK", false, 0, false},
                    StatusCase{"HTTP/1.1 20", false, 0, false}, StatusCase{"HTTP/1.1 099 Low", false, 0, false},
                    StatusCase{"HTTP/1.1 OK", false, 0, false}, StatusCase{"HTTP/1.1", false, 0, false},
                    StatusCase{"HTTP/x.1 200 OK", false, 0, false}, StatusCase{"HTTP/1.1200 OK", false, 0, false},
                    StatusCase{"http/1.1 200 OK", false, 0, false}, StatusCase{"ICY", false, 0, false},
                    StatusCase{"ICY OK 200", false, 0, false}, StatusCase{"SHOUT 200 OK", false, 0, false},
                    StatusCase{"", false, 0, false}, StatusCase{std::string("ICY 200 O\0K", 11), false, 0, false},
                    StatusCase{"ICY 200 \x1b[31mred", false, 0, false}));

TEST(HeaderValue, MatchesNamesInAnyCaseAndTrimsTheValue)
{
    // The order matters, as the first of two equal names wins. "icy-url" has further colons in its
    // value, so only the first one may split the line, and "icy-br " has a blank before its colon
    // that must not hide the name.
    const std::vector<std::string> lines = {
        "no colon here",
        "Content-Type:audio/mpeg",
        "ICY-NAME: \t Koriva FM \t",
        "icy-name: second",
        "icy-url: http://example.invalid:8000/x",
        "icy-genre:",
        "icy-br :128",
    };
    struct Expect {
        const char* name;
        std::optional<std::string_view> value;
    };
    // A header with nothing behind its colon gives an empty string, while a missing one gives
    // nullopt. "icy" must not match as the beginning of longer names, and a line without a colon
    // is not found even by its full text.
    const Expect expects[] = {
        {"icy-name", "Koriva FM"},
        {"Icy-Name", "Koriva FM"},
        {"content-type", "audio/mpeg"},
        {"icy-url", "http://example.invalid:8000/x"},
        {"icy-genre", ""},
        {"icy-br", "128"},
        {"no colon here", std::nullopt},
        {"icy-description", std::nullopt},
        {"icy", std::nullopt},
    };
    for (const Expect& e : expects)
        EXPECT_EQ(header_value(lines, e.name), e.value) << e.name;
}

TEST(ParseMetaint, AcceptsOnlyPlainNumbersInRange)
{
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // The accepted range is 1 to 1048576, both included. 4294967296 would wrap to 0 in 32 bits, so
    // overflow has to be noticed and not just cut off. Blanks around the number are allowed but
    // not inside it, and leading zeros do not make it octal: "008192" is 8192.
    const Case cases[] = {
        {"0", std::nullopt},
        {"1", 1u},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"4294967296", std::nullopt},
        {"4294967295", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"8192abc", std::nullopt},
        {"8 192", std::nullopt},
        {"0x2000", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"8192", 8192u},
        {" 8192 ", 8192u},
        {"16000", 16000u},
        {"008192", 8192u},
        {"1048576", 1048576u},
        {"1048577", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_metaint(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace koriva::protocol
