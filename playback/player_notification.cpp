// SPDX-License-Identifier: GPL-3.0-or-later
#include "player_notification.h"

#include "shared_state.h"

namespace koriva::playback {

void Notify(NotificationCode code, koriva::winapi::LPARAM payload)
{
    // From another thread this blocks until the UI thread handles the message, so the caller must
    // hold no lock the UI thread may need.
    koriva::winapi::SendMessageW(win.load(), WM_INFO_UPDATE, code, payload);
}

void NotifyText(NotificationCode code, const char* text)
{
    Notify(code, reinterpret_cast<koriva::winapi::LPARAM>(text));
}

}  // namespace koriva::playback
