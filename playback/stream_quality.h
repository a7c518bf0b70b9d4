// SPDX-License-Identifier: GPL-3.0-or-later
// The station's streams as qualities: what each slot of the station table
// is called, what it needs of the line, and which slot holds its lighter
// sibling. Fixed texts, never changed.
#pragma once

#include <cstdint>

namespace koriva::playback {

struct StreamQuality {
    const char* name = nullptr;  // as the listener is told: "MP3 128 Kbit/s"
    std::uint32_t kbps = 0;      // 0: unknown, and never moved from
    int lighterSlot = -1;        // -1: none
};

// The quality of the stream in `slot`; an empty one for a slot outside the
// table or without a known quality.
StreamQuality QualityOfSlot(int slot);

}  // namespace koriva::playback
