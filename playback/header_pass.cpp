// SPDX-License-Identifier: GPL-3.0-or-later
#include "header_pass.h"

#include "header_tags.h"
#include "player_notification.h"

namespace koriva::playback {

void HeaderPass(KorivaStream stream)
{
    const char* icy = BASS_ChannelGetTags(stream, BASS_TAG_ICY);
    // With neither list, the walk gets null and notifies nothing.
    if (icy == nullptr)
        icy = BASS_ChannelGetTags(stream, BASS_TAG_HTTP);
    // NotifyText waits for the window, so a text valid only during this call is enough.
    WalkHeaderTags(icy, [](NotificationCode code, const char* text) { NotifyText(code, text); });
}

}  // namespace koriva::playback
