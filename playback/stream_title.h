// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting the title out of an ICY metadata text: pure, so it can be tested
// and fuzzed without an engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace koriva::playback {

// Nothing when the text holds no "StreamTitle=" (letter case as written).
// Otherwise the title: when the field's value starts with a quote (' or "),
// what follows it up to the first place where that quote is followed by ";",
// else up to a closing quote that ends the text, else to the end; an
// unquoted value runs to the next ";" or to the end. A ";" or an apostrophe
// inside a quoted title is kept. The title may be empty.
std::optional<std::string> ReadStreamTitle(std::string_view meta);

}  // namespace koriva::playback
