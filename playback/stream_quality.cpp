// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream_quality.h"

namespace koriva::playback {

namespace {

constexpr int kAacSlot = 1;
constexpr StreamQuality kAac{"AAC+ 64 Kbit/s", 64, -1};
constexpr StreamQuality kMp3{"MP3 128 Kbit/s", 128, kAacSlot};

}  // namespace

StreamQuality QualityOfSlot(int slot)
{
    // Slots 0, 1 and 3 hold the AAC+ stream, 2 and 4 the MP3 one (see the
    // station table); the spare in 5 has no known quality.
    switch (slot) {
    case 0:
    case 1:
    case 3:
        return kAac;
    case 2:
    case 4:
        return kMp3;
    default:
        return {};
    }
}

}  // namespace koriva::playback
