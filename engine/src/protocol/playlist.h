// SPDX-License-Identifier: GPL-3.0-or-later
// Playlists that radio stations hand out instead of a stream: M3U/M3U8 and
// PLS. Pure code: detection, parsing and address resolution.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koriva::protocol {

enum class PlaylistKind { None, M3U, PLS, HLS };

// Entries longer than this are dropped, so that one endless line cannot make
// an entry of any size.
inline constexpr std::size_t kMaxPlaylistEntryLength = 4096;

// Addresses (base, reference or result) longer than this are not resolved.
inline constexpr std::size_t kMaxUrlLength = 8192;

// Decides from the content type (may be empty), the address's path and the
// first bytes of the body. HLS (an M3U with "#EXT-X-" tags) is reported as
// HLS so the caller can refuse it.
PlaylistKind detect_playlist(std::string_view content_type, std::string_view url, std::string_view first_bytes);

// The entries in order, trimmed, comments and blank lines dropped. For PLS
// the FileN= entries ordered by N. At most max_entries are returned.
// HLS and None give no entries: the caller never opens HLS segments.
std::vector<std::string> parse_playlist(PlaylistKind kind, std::string_view body, std::size_t max_entries = 64);

// Resolves `ref` against the absolute address `base` (RFC 3986, section 5).
// nullopt when base is not absolute or the result is not a valid address.
// The reference's fragment is dropped (it never goes to a server); blanks
// around `ref` are ignored, blanks and 8-bit bytes inside the path and query
// are percent-encoded, control bytes anywhere make it invalid.
std::optional<std::string> resolve_url(std::string_view base, std::string_view ref);

// True for absolute http:// and https:// addresses (scheme case-insensitive)
// with a host, a numeric port if any, and no blanks or control bytes.
bool is_http_url(std::string_view url);

}  // namespace koriva::protocol
