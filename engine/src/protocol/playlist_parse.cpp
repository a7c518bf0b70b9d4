// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/playlist.h"

#include <cstdint>
#include <iterator>
#include <map>

#include "text_util.h"

namespace koriva::protocol {
namespace {

std::string_view strip_bom(std::string_view s)
{
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (s.starts_with(kUtf8Bom))
        s.remove_prefix(kUtf8Bom.size());
    return s;
}

std::vector<std::string> parse_m3u(std::string_view body, std::size_t max_entries)
{
    std::vector<std::string> entries;
    detail::for_each_line(body, [&](std::string_view line) {
        line = detail::trim_blanks(line);
        // An overlong line is skipped whole, not shortened, and does not use up one of the
        // max_entries places.
        if (line.empty() || line.front() == '#' || line.size() > kMaxPlaylistEntryLength)
            return true;
        entries.emplace_back(line);
        // The count is checked after adding, so a limit of 0 would still let one entry in;
        // parse_playlist returns before that can happen.
        return entries.size() < max_entries;
    });
    return entries;
}

// "File12" -> 12; nullopt for any other key.
std::optional<std::uint32_t> pls_file_number(std::string_view key)
{
    if (!detail::istarts_with(key, "file"))
        return std::nullopt;
    key.remove_prefix(4);
    // Nine digits give at most 999999999, which fits in 32 bits, so the loop below cannot
    // overflow. A bare "File" has no number and is refused.
    if (key.empty() || key.size() > 9)
        return std::nullopt;
    std::uint32_t n = 0;
    for (char c : key) {
        if (!detail::is_digit(c))
            return std::nullopt;
        // Leading zeros do not count: "File07" and "File7" both give 7 and so compete for the same
        // place.
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n;
}

std::vector<std::string> parse_pls(std::string_view body, std::size_t max_entries)
{
    // Ordered by N and never larger than max_entries: when a new entry comes
    // in over the limit, the one with the highest number goes. The entry
    // count the file claims (NumberOfEntries) is not trusted.
    std::map<std::uint32_t, std::string> by_number;
    detail::for_each_line(body, [&](std::string_view line) {
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return true;
        // Keys such as Title1 or Length1 give no number and are passed over below.
        const auto number = pls_file_number(detail::trim_blanks(line.substr(0, eq)));
        const std::string_view value = detail::trim_blanks(line.substr(eq + 1));
        if (!number || value.empty() || value.size() > kMaxPlaylistEntryLength)
            return true;
        // With a limit of 2 and entries 1 and 5 held, 7 is skipped here, while 3 is inserted and
        // pushes 5 out. Reading rbegin() needs a non-empty map, which a limit of at least 1
        // guarantees once the size has reached it.
        if (by_number.size() >= max_entries && by_number.rbegin()->first <= *number)
            return true;
        // A number given twice keeps its first address.
        if (by_number.emplace(*number, std::string(value)).second && by_number.size() > max_entries)
            by_number.erase(std::prev(by_number.end()));
        return true;
    });

    std::vector<std::string> entries;
    entries.reserve(by_number.size());
    // The map iterates in ascending key order, so the entries come out sorted by N with gaps
    // closed: File2 and File9 become the first and second entry.
    for (auto& [number, value] : by_number)
        entries.push_back(std::move(value));
    return entries;
}

}  // namespace

std::vector<std::string> parse_playlist(PlaylistKind kind, std::string_view body, std::size_t max_entries)
{
    // Both parsers rely on a limit of at least 1.
    if (max_entries == 0)
        return {};
    body = strip_bom(body);
    switch (kind) {
    case PlaylistKind::M3U:
        return parse_m3u(body, max_entries);
    case PlaylistKind::PLS:
        return parse_pls(body, max_entries);
    case PlaylistKind::HLS:
    case PlaylistKind::None:
        break;
    }
    return {};
}

}  // namespace koriva::protocol
