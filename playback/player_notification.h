// The player notification: the one way the worker and the engine's callbacks
// report to the main window. Sent synchronously with SendMessageW to `win`;
// a text payload belongs to the sender and is valid only while the send lasts.
#pragma once

#include "win_api.h"

#include <cstdint>

inline constexpr koriva::winapi::UINT WM_INFO_UPDATE = koriva::winapi::WM_USER + 101;

namespace koriva::playback {

// wParam values; the payload of each is given beside it.
enum NotificationCode : std::uint32_t {
    kConnecting = 0,       // 0
    kConnectionFailed = 1, // the engine's error code (signed)
    kBuffering = 2,        // fill percentage
    kStationName = 3,      // text
    kBitrate = 4,          // text
    kReconnecting = 5,     // the attempt's number (0 as the connection drops)
    kReconnected = 6,      // 0; the station name and bitrate follow
    kTitle = 7,            // text
    kServerStatus = 8,     // text
};

// Sends one notification to `win` and waits until the window has handled it.
void Notify(NotificationCode code, koriva::winapi::LPARAM payload);
void NotifyText(NotificationCode code, const char* text);

} // namespace koriva::playback
