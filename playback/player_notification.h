// SPDX-License-Identifier: GPL-3.0-or-later
// The player notification: the one way the worker and the engine's callbacks
// report to the main window. Sent synchronously with SendMessageW to `win`;
// a text payload belongs to the sender and is valid only while the send lasts.
#pragma once

#include "notification_codes.h"
#include "win_api.h"

inline constexpr koriva::winapi::UINT WM_INFO_UPDATE = koriva::winapi::WM_USER + 101;

namespace koriva::playback {

// Sends one notification to `win` and waits until the window has handled it.
void Notify(NotificationCode code, koriva::winapi::LPARAM payload);
void NotifyText(NotificationCode code, const char* text);

}  // namespace koriva::playback
