// SPDX-License-Identifier: GPL-3.0-or-later
#include "header_tags.h"

#include <cstring>
#include <string>

namespace koriva::playback {

namespace {

// Header names are case-insensitive; compare as ASCII, never by locale.
bool startsWithNoCase(const char* entry, const char* prefix)
{
    for (; *prefix != '\0'; ++entry, ++prefix) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        // An entry shorter than the prefix fails at its terminating zero, so nothing past it is
        // read.
        if (*entry == '\0' || lower(*entry) != lower(*prefix))
            return false;
    }
    return true;
}

constexpr char kNamePrefix[] = "icy-name:";
constexpr char kBitratePrefix[] = "icy-br:";

}  // namespace

void WalkHeaderTags(const char* list, const HeaderSink& sink)
{
    if (list == nullptr)
        return;
    // Steps over each entry and its zero; without the closing empty entry the walk would run past
    // the list.
    for (const char* icy = list; *icy != '\0'; icy += std::strlen(icy) + 1) {
        if (startsWithNoCase(icy, kNamePrefix)) {
            // sizeof counts the terminating zero, so 10 - 1 skips the nine characters of
            // "icy-name:"; a space after the colon stays in the text.
            sink(kStationName, icy + sizeof kNamePrefix - 1);
        } else if (startsWithNoCase(icy, kBitratePrefix)) {
            // "icy-br:128" becomes "Bitrate: 128", held in a local that outlives the sink call.
            const std::string text = std::string("Bitrate: ") + (icy + sizeof kBitratePrefix - 1);
            sink(kBitrate, text.c_str());
        }
    }
}

}  // namespace koriva::playback
