// SPDX-License-Identifier: GPL-3.0-or-later
// The station table: playlist addresses on the station's stream host,
// indexed by the play button's tag. Fixed texts, never changed.
#pragma once

inline constexpr int kStationSlots = 6;

// Defined by whichever station table the program is linked with: the real
// station's (station_table.cpp built with KORIVA_STREAM_HOST) or a test
// station's.
extern const char* const urls[kStationSlots];

// The address in `slot`, or null for a slot outside the table.
inline const char* StationUrl(int slot)
{
    return slot >= 0 && slot < kStationSlots ? urls[slot] : nullptr;
}
