// SPDX-License-Identifier: GPL-3.0-or-later
// Detection decides whether the engine reads a body as a playlist or hands
// it to the decoder: a wrong "None" plays nothing, a wrong "M3U" reads audio
// as addresses.
#include "protocol/playlist.h"

#include <gtest/gtest.h>

namespace koriva::protocol {
namespace {

// One response as the detector sees it, with the kind expected. The body is a std::string because
// some rows contain NUL bytes.
struct DetectCase {
    const char* content_type;
    const char* url;
    std::string body;
    PlaylistKind kind;
};

// Used for the message of a failed check. The body is cut to 40 characters to keep that message
// short.
std::ostream& operator<<(std::ostream& os, const DetectCase& c)
{
    return os << "type '" << c.content_type << "' url '" << c.url << "' body '" << c.body.substr(0, 40) << "'";
}

const std::string kM3u = "#EXTM3U\n#EXTINF:-1,Koriva\nhttp://127.0.0.1:18000/mp3\n";
// It opens with the same line as the plain list above, so only the "#EXT-X-" lines can tell the
// two apart.
const std::string kHls = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\nseg1.ts\n";
const std::string kPls = "[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:18000/mp3\n";
// The explicit length keeps the four zero bytes at the end; without it the string would stop after
// the fourth byte.
const std::string kMp3Frames = std::string("\xFF\xFB\x90\x64\x00\x00\x00\x00", 8);

class DetectTable : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectTable, Detects)
{
    const DetectCase& c = GetParam();
    // The table types are all read by this one check, so a new rule needs only a new row in the
    // group it belongs to.
    EXPECT_EQ(detect_playlist(c.content_type, c.url, c.body), c.kind) << c;
}

// A playlist type is enough even with an empty body, whatever its letter case and with parameters
// after ";". The Apple type does not mean HLS by itself: with a plain list as the body the answer
// is M3U. The sound rows pair the type with a contradicting address, and one also with a real
// playlist body, to show that the type wins.
INSTANTIATE_TEST_SUITE_P(
    ByContentType, DetectTable,
    testing::Values(DetectCase{"audio/x-mpegurl", "http://h/listen", "", PlaylistKind::M3U},
                    DetectCase{"audio/mpegurl", "http://h/listen", "", PlaylistKind::M3U},
                    DetectCase{"Audio/X-MpegURL; charset=utf-8", "http://h/x", "", PlaylistKind::M3U},
                    DetectCase{"application/vnd.apple.mpegurl", "http://h/x", kM3u, PlaylistKind::M3U},
                    DetectCase{"audio/x-scpls", "http://h/listen", "", PlaylistKind::PLS},
                    DetectCase{"application/pls+xml", "http://h/listen", "", PlaylistKind::PLS},
                    // The server says sound: no address or body makes it a playlist.
                    DetectCase{"audio/mpeg", "http://h/stream", kMp3Frames, PlaylistKind::None},
                    DetectCase{"audio/mpeg", "http://h/list.m3u", kM3u, PlaylistKind::None},
                    DetectCase{"audio/aac", "http://h/list.pls", "", PlaylistKind::None},
                    DetectCase{"application/ogg", "http://h/x.m3u", "", PlaylistKind::None}));

// With no type, or one as general as text/plain, the end of the path decides. The query and
// fragment are cut off first, so "x.pls?format=.mp3" is PLS while "stream?file=x.m3u" is nothing.
// Only the last extension counts, letter case does not, and a host such as "radio.pls" is not a
// path. A relative address works as well.
INSTANTIATE_TEST_SUITE_P(ByExtension, DetectTable,
                         testing::Values(DetectCase{"", "http://h/a/b.m3u", "", PlaylistKind::M3U},
                                         DetectCase{"", "http://h/a/b.M3U8", "", PlaylistKind::M3U},
                                         DetectCase{"text/plain", "http://h/a/b.pls", "", PlaylistKind::PLS},
                                         DetectCase{"application/octet-stream", "http://h/x.m3u?sid=1&x=y", "",
                                                    PlaylistKind::M3U},
                                         DetectCase{"", "http://h/x.pls?format=.mp3", "", PlaylistKind::PLS},
                                         DetectCase{"", "http://h/x.pls#frag", "", PlaylistKind::PLS},
                                         DetectCase{"", "http://h/app.php/shoutcast/public/playlist/download/29287.m3u",
                                                    "", PlaylistKind::M3U},
                                         DetectCase{"", "http://h/list.m3u.mp3", "", PlaylistKind::None},
                                         DetectCase{"", "http://h/stream?file=x.m3u", "", PlaylistKind::None},
                                         DetectCase{"", "http://radio.pls", "", PlaylistKind::None},
                                         DetectCase{"", "http://radio.m3u:8000?x", "", PlaylistKind::None},
                                         DetectCase{"", "/relative/list.m3u", "", PlaylistKind::M3U}));

// The address gives no hint here, so the body must. A byte order mark, blank lines and comments
// may come before the first telling line, and a bare list of http or https addresses counts as
// M3U. The near misses matter as much: a file: address is not accepted, and an address followed by
// NUL bytes is treated as binary.
INSTANTIATE_TEST_SUITE_P(
    ByContent, DetectTable,
    testing::Values(DetectCase{"", "http://h/x", kM3u, PlaylistKind::M3U},
                    DetectCase{"text/plain", "http://h/x", "\xEF\xBB\xBF#EXTM3U\r\nhttp://a/b\r\n", PlaylistKind::M3U},
                    DetectCase{"", "http://h/x", kPls, PlaylistKind::PLS},
                    DetectCase{"", "http://h/x", "\r\n  [Playlist]\r\nFile1=http://a/\r\n", PlaylistKind::PLS},
                    DetectCase{"", "http://h/x", "http://a.example/1\nhttp://a.example/2\n", PlaylistKind::M3U},
                    DetectCase{"", "http://h/x", "# a comment\n\nHTTPS://a.example/1\n", PlaylistKind::M3U},
                    DetectCase{"", "http://h/x", kMp3Frames, PlaylistKind::None},
                    DetectCase{"", "http://h/x", "<html><body>hello</body></html>", PlaylistKind::None},
                    DetectCase{"", "http://h/x", "file:///etc/passwd\n", PlaylistKind::None},
                    DetectCase{"", "http://h/x", std::string("http://a/\0\0\0", 12), PlaylistKind::None},
                    DetectCase{"", "http://h/x", "", PlaylistKind::None}));

// HLS has to win over the M3U answer that the type or the extension alone would give, and it must
// also be found with neither. The last row has no "#EXT-X-TARGETDURATION", only a stream entry, so
// a rule that looked for the first tag alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Hls, DetectTable,
    testing::Values(DetectCase{"application/vnd.apple.mpegurl", "http://h/live.m3u8", kHls, PlaylistKind::HLS},
                    DetectCase{"", "http://h/live.m3u8", kHls, PlaylistKind::HLS},
                    DetectCase{"", "http://h/x", kHls, PlaylistKind::HLS},
                    DetectCase{"audio/x-mpegurl", "http://h/x", "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\nv.m3u8",
                               PlaylistKind::HLS}));

}  // namespace
}  // namespace koriva::protocol
