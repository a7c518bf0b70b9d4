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

// Decides from the content type (may be empty), the address's path and the
// first bytes of the body. HLS (an M3U with "#EXT-X-" tags) is reported as
// HLS so the caller can refuse it.
PlaylistKind detect_playlist(std::string_view content_type, std::string_view url, std::string_view first_bytes);

// The entries in order, trimmed, comments and blank lines dropped. For PLS
// the FileN= entries ordered by N. At most max_entries are returned.
std::vector<std::string> parse_playlist(PlaylistKind kind, std::string_view body, std::size_t max_entries = 64);

// Resolves `ref` against the absolute address `base` (RFC 3986, section 5).
// nullopt when base is not absolute or the result is not a valid address.
std::optional<std::string> resolve_url(std::string_view base, std::string_view ref);

// True for absolute http:// and https:// addresses (scheme case-insensitive).
bool is_http_url(std::string_view url);

}  // namespace koriva::protocol
