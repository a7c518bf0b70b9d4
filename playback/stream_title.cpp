// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream_title.h"

namespace koriva::playback {

std::optional<std::string> ReadStreamTitle(std::string_view meta)
{
    constexpr std::string_view kField = "StreamTitle=";
    const std::size_t field = meta.find(kField);
    if (field == std::string_view::npos)
        return std::nullopt;
    std::string_view value = meta.substr(field + kField.size());

    if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
        const char quote = value.front();
        value.remove_prefix(1);
        // The quote must be followed by a semicolon, so 'It's; ok';StreamUrl=''; gives It's; ok.
        // The trailing NUL is there because find takes a C string.
        const char closing[] = {quote, ';', '\0'};
        const std::size_t end = value.find(closing);
        if (end != std::string_view::npos)
            return std::string(value.substr(0, end));
        // Reached when no quote-semicolon pair exists. A lone opening quote leaves value empty,
        // where back() would be undefined.
        if (!value.empty() && value.back() == quote)
            value.remove_suffix(1);
        return std::string(value);
    }
    // Without a semicolon find returns npos, which substr takes as the rest.
    return std::string(value.substr(0, value.find(';')));
}

}  // namespace koriva::playback
