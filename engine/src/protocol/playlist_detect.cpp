// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/playlist.h"

#include "text_util.h"

namespace koriva::protocol {
namespace {

using detail::iequals;
using detail::istarts_with;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A byte order mark left in front would make the "#EXTM3U" and "[playlist]" prefix tests fail.
std::string_view strip_bom(std::string_view s)
{
    if (s.starts_with(kUtf8Bom))
        s.remove_prefix(kUtf8Bom.size());
    return s;
}

// "audio/x-mpegurl; charset=utf-8" -> "audio/x-mpegurl".
std::string_view media_type(std::string_view content_type)
{
    const std::size_t semi = content_type.find(';');
    if (semi != std::string_view::npos)
        content_type = content_type.substr(0, semi);
    // Trimming comes after the cut, so blanks before the semicolon go too: "audio/x-scpls ;
    // charset=utf-8" gives "audio/x-scpls".
    return detail::trim_space(content_type);
}

// None has two meanings here, told apart by is_media: set, the type names sound or video; clear,
// the type decides nothing and the caller looks further. The playlist types must be compared
// before the "audio/" prefix, because "audio/x-mpegurl" begins with it as well.
PlaylistKind kind_from_content_type(std::string_view type, bool& is_media)
{
    is_media = false;
    static constexpr std::string_view kM3uTypes[] = {
        "audio/x-mpegurl",
        "audio/mpegurl",
        "application/x-mpegurl",
        "application/mpegurl",
        "application/vnd.apple.mpegurl",
        "application/vnd.apple.mpegurl.audio",
    };
    static constexpr std::string_view kPlsTypes[] = {"audio/x-scpls", "audio/scpls", "application/pls+xml",
                                                     "application/pls"};
    for (std::string_view t : kM3uTypes) {
        if (iequals(type, t))
            return PlaylistKind::M3U;
    }
    for (std::string_view t : kPlsTypes) {
        if (iequals(type, t))
            return PlaylistKind::PLS;
    }
    // The server says it sends sound: believe it, whatever the address says.
    if (istarts_with(type, "audio/") || istarts_with(type, "video/") || iequals(type, "application/ogg"))
        is_media = true;
    return PlaylistKind::None;
}

// The address's path, without scheme, host, query and fragment: a host
// named "radio.pls" says nothing about what it serves.
std::string_view url_path(std::string_view url)
{
    const std::size_t end = url.find_first_of("?#");
    if (end != std::string_view::npos)
        url = url.substr(0, end);
    const std::size_t authority = url.find("//");
    if (authority != std::string_view::npos) {
        const std::size_t path = url.find('/', authority + 2);
        // An address that ends with its host has an empty path, which matches no extension.
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    }
    return url;
}

PlaylistKind kind_from_extension(std::string_view url)
{
    const std::string_view path = url_path(url);
    if (detail::iends_with(path, ".m3u") || detail::iends_with(path, ".m3u8"))
        return PlaylistKind::M3U;
    if (detail::iends_with(path, ".pls"))
        return PlaylistKind::PLS;
    return PlaylistKind::None;
}

bool has_hls_tags(std::string_view body)
{
    bool hls = false;
    detail::for_each_line(body, [&hls](std::string_view line) {
        // One tag settles it, so false ends the walk over the lines; true asks for the next one.
        if (detail::trim_blanks(line).starts_with("#EXT-X-")) {
            hls = true;
            return false;
        }
        return true;
    });
    return hls;
}

bool looks_binary(std::string_view body)
{
    return body.find('\0') != std::string_view::npos;
}

// A bare list of addresses: the first line that is neither blank nor a
// comment is an http(s) address.
bool is_address_list(std::string_view body)
{
    bool found = false;
    detail::for_each_line(body, [&found](std::string_view line) {
        line = detail::trim_blanks(line);
        if (line.empty() || line.front() == '#')
            return true;
        found = istarts_with(line, "http://") || istarts_with(line, "https://");
        return false;
    });
    return found;
}

PlaylistKind kind_from_content(std::string_view body)
{
    // This must come before the text tests: a body holding a NUL is not taken for a playlist even
    // if it starts like one.
    if (looks_binary(body))
        return PlaylistKind::None;
    // Leading blank lines are trimmed away, so the markers may follow them. "#EXTM3U" must match
    // in case, "[playlist]" need not.
    const std::string_view text = detail::trim_space(body);
    if (text.starts_with("#EXTM3U"))
        return PlaylistKind::M3U;
    if (istarts_with(text, "[playlist]"))
        return PlaylistKind::PLS;
    if (is_address_list(text))
        return PlaylistKind::M3U;
    return PlaylistKind::None;
}

}  // namespace

PlaylistKind detect_playlist(std::string_view content_type, std::string_view url, std::string_view first_bytes)
{
    const std::string_view body = strip_bom(first_bytes);

    bool is_media = false;
    // The sources are asked in order of weight: content type, then address, then body. A later one
    // is consulted only while kind is still None, so a media type ends the search before the
    // extension can object.
    PlaylistKind kind = kind_from_content_type(media_type(content_type), is_media);
    if (is_media)
        return PlaylistKind::None;
    if (kind == PlaylistKind::None)
        kind = kind_from_extension(url);
    if (kind == PlaylistKind::None)
        kind = kind_from_content(body);
    // This runs whichever source said M3U, as HLS shares its content types and extension. Only the
    // bytes passed in are searched, so the caller must supply enough of the body to include a tag.
    if (kind == PlaylistKind::M3U && has_hls_tags(body))
        return PlaylistKind::HLS;
    return kind;
}

}  // namespace koriva::protocol
