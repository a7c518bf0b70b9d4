// SPDX-License-Identifier: GPL-3.0-or-later
// Built once per station host: KORIVA_STATION_HOST is "host" or "host:port".
#include "station_table.h"

#ifndef KORIVA_STATION_HOST
#error "KORIVA_STATION_HOST must name the station's stream host"
#endif

namespace {

constexpr const char kAac[] = "http://" KORIVA_STATION_HOST "/app.php/shoutcast/public/playlist/download/29287.m3u";
constexpr const char kMp3[] = "http://" KORIVA_STATION_HOST "/app.php/shoutcast/public/playlist/download/29359.m3u";
constexpr const char kSpare[] = "http://" KORIVA_STATION_HOST "/app.php/shoutcast/public/playlist/download/22469.m3u";

}  // namespace

// Slots 0, 1 and 3 share one text, and so do 2 and 4; only 1 (AAC+) and
// 2 (MP3) have buttons.
const char* const urls[kStationSlots] = {kAac, kAac, kMp3, kAac, kMp3, kSpare};
