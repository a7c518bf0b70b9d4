// SPDX-License-Identifier: GPL-3.0-or-later
// Playlist entries are resolved against the playlist's own address, and only
// http(s) results may ever be opened.
#include "protocol/playlist.h"

#include <gtest/gtest.h>

namespace koriva::protocol {
namespace {

// Checks the two steps that turn a playlist entry into an address: resolve_url joins it to a base,
// and is_http_url decides whether the result is acceptable. The tables run through ResolveTable,
// which compares the exact text or expects nullopt for a refusal. Resolving alone does not filter
// schemes, so a file address comes out unchanged, and the last test therefore runs both functions
// in sequence.
struct ResolveCase {
    std::string base;
    std::string ref;
    std::optional<std::string> result;
};

// GoogleTest also uses this operator to print the table parameter. It shows both inputs, because
// the base is needed to understand a wrong result.
std::ostream& operator<<(std::ostream& os, const ResolveCase& c)
{
    return os << "base '" << c.base << "' ref '" << c.ref << "'";
}

class ResolveTable : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTable, Resolves)
{
    const ResolveCase& c = GetParam();
    EXPECT_EQ(resolve_url(c.base, c.ref), c.result) << c;
}

// RFC 3986, 5.4, with the fragments dropped from the expected results.
ResolveCase rfc(const char* ref, const char* result)
{
    return {"http://a/b/c/d;p?q", ref, std::string(result)};
}

// What survives of the base depends on the reference: an empty one or a bare fragment keeps path
// and query, "?y" keeps only the path, and "g" loses the file name and the query.
INSTANTIATE_TEST_SUITE_P(
    RfcNormal, ResolveTable,
    testing::Values(rfc("g:h", "g:h"), rfc("g", "http://a/b/c/g"), rfc("./g", "http://a/b/c/g"),
                    rfc("g/", "http://a/b/c/g/"), rfc("/g", "http://a/g"), rfc("//g", "http://g"),
                    rfc("?y", "http://a/b/c/d;p?y"), rfc("g?y", "http://a/b/c/g?y"), rfc("#s", "http://a/b/c/d;p?q"),
                    rfc("g#s", "http://a/b/c/g"), rfc("g?y#s", "http://a/b/c/g?y"), rfc(";x", "http://a/b/c/;x"),
                    rfc("g;x", "http://a/b/c/g;x"), rfc("g;x?y#s", "http://a/b/c/g;x?y"), rfc("", "http://a/b/c/d;p?q"),
                    rfc(".", "http://a/b/c/"), rfc("./", "http://a/b/c/"), rfc("..", "http://a/b/"),
                    rfc("../", "http://a/b/"), rfc("../g", "http://a/b/g"), rfc("../..", "http://a/"),
                    rfc("../../", "http://a/"), rfc("../../g", "http://a/g")));

// Steps above the root are ignored: from /b/c/, the third ".." in "../../../g" has nothing left to
// remove. Dots count only as whole path segments, so "g.." is a name and "y/../x" inside a query
// stays as it is. "http:g" is not merged with the base although the schemes match.
INSTANTIATE_TEST_SUITE_P(
    RfcAbnormal, ResolveTable,
    testing::Values(rfc("../../../g", "http://a/g"), rfc("../../../../g", "http://a/g"), rfc("/./g", "http://a/g"),
                    rfc("/../g", "http://a/g"), rfc("g.", "http://a/b/c/g."), rfc(".g", "http://a/b/c/.g"),
                    rfc("g..", "http://a/b/c/g.."), rfc("..g", "http://a/b/c/..g"), rfc("./../g", "http://a/b/g"),
                    rfc("./g/.", "http://a/b/c/g/"), rfc("g/./h", "http://a/b/c/g/h"), rfc("g/../h", "http://a/b/c/h"),
                    rfc("g;x=1/./y", "http://a/b/c/g;x=1/y"), rfc("g;x=1/../y", "http://a/b/c/y"),
                    rfc("g?y/./x", "http://a/b/c/g?y/./x"), rfc("g?y/../x", "http://a/b/c/g?y/../x"),
                    rfc("g#s/./x", "http://a/b/c/g"), rfc("g#s/../x", "http://a/b/c/g"), rfc("http:g", "http:g")));

const std::string kPlaylist = "http://stream.example:8000/app.php/shoutcast/public/playlist/download/29287.m3u?x=1";

INSTANTIATE_TEST_SUITE_P(
    Stations, ResolveTable,
    testing::Values(
        ResolveCase{kPlaylist, "/stream", "http://stream.example:8000/stream"},
        ResolveCase{kPlaylist, "aac", "http://stream.example:8000/app.php/shoutcast/public/playlist/download/aac"},
        ResolveCase{kPlaylist, "?sid=2",
                    "http://stream.example:8000/app.php/shoutcast/public/playlist/download/29287.m3u?sid=2"},
        ResolveCase{kPlaylist, "//other.example:9000/x?y=1#top", "http://other.example:9000/x?y=1"},
        ResolveCase{kPlaylist, "HTTPS://h2.example/z", "HTTPS://h2.example/z"},
        ResolveCase{kPlaylist, "file:///etc/passwd", "file:///etc/passwd"},
        ResolveCase{"http://h:8000", "mp3", "http://h:8000/mp3"}, ResolveCase{"http://h:8000?q", "", "http://h:8000?q"},
        ResolveCase{"http://h/a/../b/./c?q", "", "http://h/b/c?q"},
        ResolveCase{"http://h/a/../b/./c?q", "#f", "http://h/b/c?q"},
        ResolveCase{"http://h/dir/list.pls", "  My Stream.mp3\t", "http://h/dir/My%20Stream.mp3"},
        ResolveCase{"http://h/", "caf\xC3\xA9?n=\xC3\xA9", "http://h/caf%C3%A9?n=%C3%A9"},
        ResolveCase{"http://h/", "a\nb", std::nullopt}, ResolveCase{"http://h/", std::string("a\0b", 3), std::nullopt},
        ResolveCase{"http://h/", "//bad host/x", std::nullopt}, ResolveCase{"/relative/base", "x", std::nullopt},
        ResolveCase{"//h/x", "y", std::nullopt}, ResolveCase{"", "http://h/x", std::nullopt},
        ResolveCase{"1http://h/", "x", std::nullopt},
        ResolveCase{"http://h/", "http://h/" + std::string(kMaxUrlLength, 'a'), std::nullopt}));

TEST(IsHttpUrl, OnlyAbsoluteHttpAndHttpsWithAHost)
{
    struct Case {
        const char* url;
        bool ok;
    };
    // Nothing is trimmed or repaired here, so a leading blank is enough for a refusal, although
    // resolve_url accepts one around an entry. The scheme may be in any case but must match as a
    // whole, which rules out "httpx". A port needs a host before it and must be a number that fits
    // the port range, and an opening bracket needs its closing one.
    const Case cases[] = {
        {"http://h/x", true},
        {"https://h/x", true},
        {"HTTP://H/X", true},
        {"HtTpS://h:8443", true},
        {"http://h", true},
        {"http://user:pw@h:8000/x?y#z", true},
        {"http://[::1]:8000/mp3", true},
        {"http://127.0.0.1:18000/mp3", true},
        {"file:///etc/passwd", false},
        {"ftp://h/x", false},
        {"smb://h/share", false},
        {"javascript:alert(1)", false},
        {"data:audio/mpeg;base64,AAAA", false},
        {"/relative/path", false},
        {"relative", false},
        {"//h/x", false},
        {"http:/x", false},
        {"http//x", false},
        {"http:x", false},
        {"http://", false},
        {"http:///x", false},
        {"http://:80/x", false},
        {"http://h:port/x", false},
        {"http://h:99999/x", false},
        {"http://h x/", false},
        {"http://h/x y", false},
        {"http://h/\n", false},
        {" http://h/x", false},
        {"http://[::1/x", false},
        {"http://h]/x", false},
        {"httpx://h/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_http_url(c.url), c.ok) << c.url;
}

TEST(ResolveAndCheck, ForeignSchemesNeverComeOutAsHttp)
{
    // What the engine does with each playlist entry.
    const char* entries[] = {"file:///etc/passwd", "ftp://h/x", "javascript:x", "smb://h/s", "data:,x", "http:g"};
    for (const char* entry : entries) {
        const auto url = resolve_url("http://h/list.m3u", entry);
        // Either step may do the refusing: nullopt from resolve_url or false from is_http_url. The
        // pointer test comes first so that an empty result is not dereferenced. "http:g" has the
        // right scheme and resolves to itself, so the missing host must stop it here.
        EXPECT_FALSE(url && is_http_url(*url)) << entry;
    }
}

}  // namespace
}  // namespace koriva::protocol
