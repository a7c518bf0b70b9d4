// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume_meter.h"

#include "koriva_audio.h"
#include "shared_state.h"

namespace koriva::playback {

void ApplyVolume(int position)
{
    // Converted once, so the shared volume and the current stream get the same value.
    const float value = VolumeForPosition(position);
    volume.store(value);
    BASS_ChannelSetAttribute(chan.load(), BASS_ATTRIB_VOL, value);
}

void KeepVolume(int position)
{
    volume.store(VolumeForPosition(position));
}

LevelBars CurrentLevelBars()
{
    // Loads chan on each call, so the bars follow a change of stream.
    return BarsForLevel(BASS_ChannelGetLevel(chan.load()));
}

}  // namespace koriva::playback
