// SPDX-License-Identifier: GPL-3.0-or-later
// DoMeta runs on the connection worker once per stream and afterwards on
// whichever engine thread delivers the metadata sync.
#include "title_tracking.h"

#include "player_notification.h"
#include "shared_state.h"
#include "stream_title.h"

#include <cstring>

void DoMeta()
{
    const char* meta = BASS_ChannelGetTags(chan.load(), BASS_TAG_META);
    if (meta == nullptr)
        return;
    const auto title = koriva::playback::ReadStreamTitle(std::string_view(meta, std::strlen(meta)));
    if (title)
        koriva::playback::NotifyText(koriva::playback::kTitle, title->c_str());
}

void MetaSync(KorivaSync /*handle*/, KorivaStream /*channel*/, std::uint32_t /*data*/, void* /*user*/)
{
    DoMeta();
}

namespace koriva::playback {

void StartTitleTracking(KorivaStream stream)
{
    DoMeta();
    BASS_ChannelSetSync(stream, BASS_SYNC_META, 0, &MetaSync, nullptr);
}

}  // namespace koriva::playback
