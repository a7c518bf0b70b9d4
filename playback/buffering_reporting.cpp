// SPDX-License-Identifier: GPL-3.0-or-later
// BufferingSync runs on the engine's event thread of the stream.
#include "buffering_reporting.h"

#include "connection.h"
#include "header_tags.h"
#include "player_notification.h"
#include "quality_watch.h"
#include "shared_state.h"

void BufferingSync(KorivaSync /*handle*/, KorivaStream channel, std::uint32_t data, void* /*user*/)
{
    using namespace koriva::playback;
    if (data != KORIVA_BUFFERING_RESUMED && OutgoingRanDry(channel))
        return;
    if (channel != chan.load())
        return;
    QualityBufferingReport(channel, data == KORIVA_BUFFERING_RESUMED);
    if (data != KORIVA_BUFFERING_RESUMED) {
        Notify(kRebuffering, static_cast<koriva::winapi::LPARAM>(data));
        return;
    }
    const char* tags = BASS_ChannelGetTags(channel, BASS_TAG_ICY);
    if (tags == nullptr)
        tags = BASS_ChannelGetTags(channel, BASS_TAG_HTTP);
    // Only the status line changed; the bitrate line still says what it said.
    WalkHeaderTags(tags, [](NotificationCode code, const char* text) {
        if (code == kStationName)
            NotifyText(code, text);
    });
}

namespace koriva::playback {

void StartBufferingReporting(KorivaStream stream)
{
    BASS_ChannelSetSync(stream, KORIVA_SYNC_BUFFERING, 0, &BufferingSync, nullptr);
}

}  // namespace koriva::playback
