// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: playlist detection, parsing of the body as every kind, and
// resolution of each entry against the playlist's address.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "protocol/playlist.h"

using koriva::fuzz::check;
using namespace koriva::protocol;

namespace {

// One input byte picks a content type from this table, and the bytes after it become an entry
// limit, an address and a body. The body is parsed as each kind in turn, but just the entries of
// the kind that detection chose are resolved, against the input's own address and a fixed one. No
// expected values are known here, so the checks hold properties that must be true of whatever
// comes out.
constexpr std::string_view kContentTypes[] = {
    "",
    "audio/x-mpegurl",
    "audio/mpegurl",
    "application/vnd.apple.mpegurl",
    "audio/x-scpls",
    "application/pls+xml",
    "audio/mpeg",
    "text/plain; charset=utf-8",
    "text/html",
    "application/octet-stream",
};

bool clean(std::string_view s)
{
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
        // cast lets them pass, UTF-8 included.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

void check_resolved(std::string_view base, std::string_view entry)
{
    const auto url = resolve_url(base, entry);
    // A refused entry is a valid outcome: the rules below bind just the addresses that are given.
    if (!url)
        return;
    check(url->size() <= kMaxUrlLength, "resolved address over its limit");
    check(clean(*url), "resolved address holds control bytes");
    check(url->find('#') == std::string::npos, "fragment kept");
    if (is_http_url(*url)) {
        check(url->size() > 7, "http address too short");
        // An absolute http address resolves to itself, against any base.
        const auto again = resolve_url("http://other.example/dir/x.pls", *url);
        check(again && *again == *url, "resolving an absolute address changed it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    koriva::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.byte();
    const std::string_view content_type = kContentTypes[selector % std::size(kContentTypes)];
    // Gives 1 to 80, never 0: a byte of 79 allows 80 entries, a byte of 80 just one.
    const std::size_t max_entries = 1 + in.byte() % 80;
    // The length byte is taken before the text it measures. An input that ends early gives a
    // shorter address and leaves the body empty.
    const std::string_view url = in.text(in.byte());
    const std::string_view body = in.text(in.rest_size());

    const PlaylistKind kind = detect_playlist(content_type, url, body);
    check(kind == detect_playlist(content_type, url, body), "detection not repeatable");

    for (PlaylistKind k : {PlaylistKind::M3U, PlaylistKind::PLS, PlaylistKind::HLS, PlaylistKind::None}) {
        const auto entries = parse_playlist(k, body, max_entries);
        check(entries.size() <= max_entries, "more entries than allowed");
        if (k == PlaylistKind::HLS || k == PlaylistKind::None)
            check(entries.empty(), "entries from a kind that has none");
        for (const std::string& entry : entries) {
            check(!entry.empty() && entry.size() <= kMaxPlaylistEntryLength, "entry size");
            check(entry.find_first_of("\r\n") == std::string::npos, "entry holds a line end");
            if (k == kind) {
                check_resolved(url, entry);
                check_resolved("http://stream.example:8000/app.php/playlist/download/29287.m3u", entry);
            }
        }
    }

    // The fields as addresses of their own.
    check_resolved(url, body.substr(0, 512));
    (void)is_http_url(url);
    (void)is_http_url(body.substr(0, 512));
    return 0;
}
