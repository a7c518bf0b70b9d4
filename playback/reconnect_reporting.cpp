// SPDX-License-Identifier: GPL-3.0-or-later
// ReconnectSync runs on the engine's event thread of the stream.
#include "reconnect_reporting.h"

#include "header_pass.h"
#include "player_notification.h"
#include "shared_state.h"

void ReconnectSync(KorivaSync /*handle*/, KorivaStream channel, std::uint32_t data, void* /*user*/)
{
    using namespace koriva::playback;
    if (channel != chan.load())
        return;
    switch (data) {
    case KORIVA_RECONNECT_GAVE_UP:
        // Only a stop ends reconnecting, and the stop itself is what shows.
        return;
    case KORIVA_RECONNECT_RESUMED:
        Notify(kReconnected, 0);
        HeaderPass(channel);
        return;
    default:
        Notify(kReconnecting, static_cast<koriva::winapi::LPARAM>(data));
        return;
    }
}

namespace koriva::playback {

void StartReconnectReporting(KorivaStream stream)
{
    BASS_ChannelSetSync(stream, KORIVA_SYNC_RECONNECT, 0, &ReconnectSync, nullptr);
}

}  // namespace koriva::playback
