// SPDX-License-Identifier: GPL-3.0-or-later
// Texts from servers (headers, metadata) arrive as 8-bit bytes in whatever
// encoding the station used.
#pragma once

#include <QString>

#include <cstddef>

namespace koriva::app {

// Longest server text shown; anything beyond is cut off.
inline constexpr std::size_t kMaxShownTextBytes = 8192;

// The bytes up to the first zero (at most kMaxShownTextBytes), decoded as
// UTF-8 when they are valid UTF-8 and as Windows-1252 otherwise: many
// stations still send Latin-1 titles. Each run of control codes (line
// breaks, tabs, escapes) becomes one blank. A null text gives the empty text.
QString DecodeServerText(const char* text);

}  // namespace koriva::app
