// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the title reader on any metadata text. Whatever the text, the
// title is a piece of it that starts right after the first "StreamTitle="
// (and its quote, when there is one), and a quoted title never runs past the
// first place where its quote is followed by ";".
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "stream_title.h"

using koriva::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view meta(reinterpret_cast<const char*>(data), size);
    const auto title = koriva::playback::ReadStreamTitle(meta);

    constexpr std::string_view kField = "StreamTitle=";
    const std::size_t field = meta.find(kField);
    if (field == std::string_view::npos) {
        check(!title.has_value(), "a title without the field");
        return 0;
    }
    check(title.has_value(), "no title although the field is there");

    std::size_t start = field + kField.size();
    const bool quoted = start < meta.size() && (meta[start] == '\'' || meta[start] == '"');
    if (quoted)
        ++start;
    check(title->size() <= meta.size() - start, "title longer than what follows the field");
    check(meta.substr(start, title->size()) == *title, "title is not the text after the field");

    if (quoted) {
        const char quote = meta[start - 1];
        const std::string end = std::string(1, quote) + ";";
        check(title->find(end) == std::string::npos, "quoted title runs past its closing quote");
    } else {
        check(title->find(';') == std::string::npos, "unquoted title runs past the next ';'");
    }
    return 0;
}
