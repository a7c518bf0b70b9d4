// SPDX-License-Identifier: GPL-3.0-or-later
// Playlist bodies as stations write them, and as hostile servers do.
#include "protocol/playlist.h"

#include <gtest/gtest.h>

#include <chrono>

namespace koriva::protocol {
namespace {

using Entries = std::vector<std::string>;

// Gives parse_playlist small hand-written bodies and compares the returned entry list exactly,
// order included, then probes its limits with generated bodies. The table rows travel through
// ParseTable, one test per row, and use the default entry limit. The later tests build M3U and PLS
// bodies in loops to check the entry cap, the length limit and inputs of 10 MB, the last of which
// also go through detect_playlist. No state is shared between tests.
struct ParseCase {
    const char* name;
    PlaylistKind kind;
    std::string body;
    Entries entries;
};

// GoogleTest finds this function through the namespace of ParseCase, so the two must stay
// together. It prints the name alone, which keeps a failure report readable.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Parses)
{
    const ParseCase& c = GetParam();
    EXPECT_EQ(parse_playlist(c.kind, c.body), c.entries);
}

// Each row's name becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores. In pls_bad_keys_ignored, one key has no number, one has a letter, one has an
// empty value and one has a number too big for 32 bits, which leaves File2 alone.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseTable,
    testing::Values(
        ParseCase{"m3u_extended",
                  PlaylistKind::M3U,
                  "#EXTM3U\n#EXTINF:-1,Koriva FM\nhttp://h:8000/aac\n#EXTINF:-1,Backup\nhttp://b/aac\n",
                  {"http://h:8000/aac", "http://b/aac"}},
        ParseCase{"m3u_crlf_blanks_and_bom",
                  PlaylistKind::M3U,
                  "\xEF\xBB\xBF\r\n\r\n  http://h/1  \r\n\t\r\n# comment\r\nhttp://h/2\r\n\r\n",
                  {"http://h/1", "http://h/2"}},
        ParseCase{"m3u_bare_cr", PlaylistKind::M3U, "http://h/1\rhttp://h/2\r", {"http://h/1", "http://h/2"}},
        ParseCase{"m3u_relative_and_foreign_kept_for_the_caller",
                  PlaylistKind::M3U,
                  "stream.mp3\n../up/x\nfile:///etc/passwd\n",
                  {"stream.mp3", "../up/x", "file:///etc/passwd"}},
        ParseCase{"m3u_no_final_newline", PlaylistKind::M3U, "http://h/only", {"http://h/only"}},
        ParseCase{"m3u_only_comments", PlaylistKind::M3U, "#EXTM3U\n#EXTINF:-1,x\n# nothing\n", {}},
        ParseCase{"empty", PlaylistKind::M3U, "", {}},
        ParseCase{"pls_ordered_by_number",
                  PlaylistKind::PLS,
                  "[playlist]\nFile3=http://h/3\nTitle3=Three\nfile1=http://h/1\nFILE2 = http://h/2 \nLength1=-1\n"
                  "NumberOfEntries=3\nVersion=2\n",
                  {"http://h/1", "http://h/2", "http://h/3"}},
        ParseCase{"pls_number_of_entries_lies",
                  PlaylistKind::PLS,
                  "[playlist]\r\nNumberOfEntries=99\r\nFile1=http://h/1\r\nFile2=http://h/2\r\n",
                  {"http://h/1", "http://h/2"}},
        ParseCase{"pls_number_of_entries_too_small",
                  PlaylistKind::PLS,
                  "[playlist]\nNumberOfEntries=1\nFile1=http://h/1\nFile2=http://h/2\n",
                  {"http://h/1", "http://h/2"}},
        ParseCase{"pls_duplicate_number_keeps_first",
                  PlaylistKind::PLS,
                  "[playlist]\nFile1=http://h/a\nFile1=http://h/b\n",
                  {"http://h/a"}},
        ParseCase{
            "pls_bad_keys_ignored",
            PlaylistKind::PLS,
            "[playlist]\nFile=http://h/x\nFilex=http://h/y\nFile1=\nFile99999999999=http://h/z\nFile2=http://h/2\n",
            {"http://h/2"}},
        ParseCase{"pls_bom_crlf", PlaylistKind::PLS, "\xEF\xBB\xBF[playlist]\r\nFile1=http://h/1\r\n", {"http://h/1"}},
        ParseCase{"hls_gives_nothing", PlaylistKind::HLS, "#EXTM3U\n#EXT-X-VERSION:3\nseg.ts\n", {}},
        ParseCase{"none_gives_nothing", PlaylistKind::None, "http://h/1\n", {}}),
    [](const testing::TestParamInfo<ParseCase>& param_info) { return std::string(param_info.param.name); });

TEST(ParsePlaylist, MaxEntriesCapsTheResult)
{
    std::string m3u;
    std::string pls = "[playlist]\n";
    for (int i = 100; i >= 1; --i) {
        m3u += "http://h/" + std::to_string(101 - i) + "\n";
        pls += "File" + std::to_string(i) + "=http://h/" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(parse_playlist(PlaylistKind::M3U, m3u, 3), (Entries{"http://h/1", "http://h/2", "http://h/3"}));
    // The lowest numbers win even when they come last.
    EXPECT_EQ(parse_playlist(PlaylistKind::PLS, pls, 3), (Entries{"http://h/1", "http://h/2", "http://h/3"}));
    // With no third argument the cap is 64, and both bodies hold 100 entries.
    EXPECT_EQ(parse_playlist(PlaylistKind::M3U, m3u).size(), 64u);
    EXPECT_EQ(parse_playlist(PlaylistKind::PLS, pls).size(), 64u);
    // A cap of zero means no entries, not an unlimited number.
    EXPECT_TRUE(parse_playlist(PlaylistKind::M3U, m3u, 0).empty());
}

TEST(ParsePlaylist, OverlongEntriesAreDropped)
{
    const std::string longest = "http://h/" + std::string(kMaxPlaylistEntryLength - 9, 'a');
    const std::string too_long = longest + "a";
    // The overlong entry comes first, to show that it is dropped whole and that parsing goes on
    // behind it.
    EXPECT_EQ(parse_playlist(PlaylistKind::M3U, too_long + "\n" + longest + "\n"), (Entries{longest}));
    EXPECT_EQ(parse_playlist(PlaylistKind::PLS, "File1=" + too_long + "\nFile2=" + longest + "\n"), (Entries{longest}));
}

TEST(ParsePlaylist, TenMegabyteBodiesStayBounded)
{
    // Time is printed, not asserted: the bound that matters is the output.
    const std::string line = "http://h/entry/0123456789abcdef0123456789abcdef0123456789\n";
    std::string m3u;
    while (m3u.size() < 10 * 1024 * 1024)
        m3u += line;
    std::string pls = "[playlist]\n";
    int pls_lines = 0;
    // Numbers count down, so each new line beats those before it. A line takes at least 22 bytes,
    // which allows fewer than 480,000 lines, and the numbers stay well above zero.
    for (; pls.size() < 10 * 1024 * 1024; ++pls_lines)
        pls += "File" + std::to_string(1000000 - pls_lines) + "=http://h/" + std::to_string(pls_lines) + "\n";
    const std::string one_line(10 * 1024 * 1024, 'x');

    // The clock starts after the bodies are built, so that only the parsing is timed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(parse_playlist(PlaylistKind::M3U, m3u).size(), 64u);
    const Entries pls_entries = parse_playlist(PlaylistKind::PLS, pls);
    // This has to be an ASSERT, because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(pls_entries.size(), 64u);
    // Ordered by number: the last line has the lowest.
    EXPECT_EQ(pls_entries.front(), "http://h/" + std::to_string(pls_lines - 1));
    // The 64 lowest numbers stand on the last 64 lines, so the highest of them belongs to line
    // pls_lines - 64, counted from zero.
    EXPECT_EQ(pls_entries.back(), "http://h/" + std::to_string(pls_lines - 64));
    EXPECT_TRUE(parse_playlist(PlaylistKind::M3U, one_line).empty());
    EXPECT_EQ(detect_playlist("", "http://h/x", one_line), PlaylistKind::None);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("three 10 MB bodies parsed in %lld ms\n", static_cast<long long>(ms.count()));
}

}  // namespace
}  // namespace koriva::protocol
