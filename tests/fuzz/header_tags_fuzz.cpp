// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the header pass over a tag list made from any bytes (the
// input's NUL bytes end its entries; two more close the list, as the engine
// hands it over). Each entry gives at most one notice; the name is the
// entry's own rest and the bitrate text is "Bitrate: " and the entry's rest.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "header_tags.h"

using koriva::fuzz::check;
using koriva::playback::NotificationCode;

namespace {

bool startsNoCase(const std::string& s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char> list(data, data + size);
    list.push_back('\0');
    list.push_back('\0');

    // The entries the walk must see: everything up to the first empty one.
    std::vector<std::string> entries;
    for (const char* e = list.data(); *e != '\0'; e += std::strlen(e) + 1)
        entries.emplace_back(e);

    std::size_t next = 0;
    koriva::playback::WalkHeaderTags(list.data(), [&](NotificationCode code, const char* text) {
        check(text != nullptr, "null text");
        const std::string got(text);
        // Find the entry this notice came from: notices come in entry order.
        while (next < entries.size()) {
            const std::string& entry = entries[next++];
            if (code == koriva::playback::kStationName && startsNoCase(entry, "icy-name:") && got == entry.substr(9))
                return;
            if (code == koriva::playback::kBitrate && startsNoCase(entry, "icy-br:") &&
                got == "Bitrate: " + entry.substr(7))
                return;
        }
        koriva::fuzz::fail("a notice that no entry gives, or out of order");
    });
    koriva::playback::WalkHeaderTags(
        nullptr, [](NotificationCode, const char*) { koriva::fuzz::fail("a notice from a null list"); });
    return 0;
}
