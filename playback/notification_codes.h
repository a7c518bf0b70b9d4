// SPDX-License-Identifier: GPL-3.0-or-later
// What a player notification says: its code (the message's wParam). Plain
// numbers with nothing else attached, so the pure parsers that produce them
// need neither the window layer nor the toolkit under it.
#pragma once

#include <cstdint>

namespace koriva::playback {

// wParam values; the payload of each is given beside it.
enum NotificationCode : std::uint32_t {
    kConnecting = 0,        // 0
    kConnectionFailed = 1,  // the engine's error code (signed)
    kBuffering = 2,         // fill percentage
    kStationName = 3,       // text
    kBitrate = 4,           // text
    kReconnecting = 5,      // the attempt's number (0 as the connection drops)
    kReconnected = 6,       // 0; the station name and bitrate follow
    kTitle = 7,             // text
    kServerStatus = 8,      // text
    // 9 is none: the window ignores it, as any code it doesn't know.
    kRebuffering = 10,  // fill percentage, while a playing stream waits for the network
    kQualityMove = 11,  // text: why the lighter stream plays; empty: the chosen one plays again
};

}  // namespace koriva::playback
