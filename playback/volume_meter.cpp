#include "volume_meter.h"

#include "koriva_audio.h"
#include "shared_state.h"

namespace koriva::playback {

float VolumeForPosition(int position)
{
    return static_cast<float>(position / 100.0);
}

void ApplyVolume(int position)
{
    const float value = VolumeForPosition(position);
    volume.store(value);
    BASS_ChannelSetAttribute(chan.load(), BASS_ATTRIB_VOL, value);
}

void KeepVolume(int position)
{
    volume.store(VolumeForPosition(position));
}

LevelBars BarsForLevel(std::uint32_t level)
{
    if ((level & 0xFFFFu) == 0xFFFFu)
        return {};
    return {static_cast<int>(level & 0xFFFFu), static_cast<int>(level >> 16)};
}

LevelBars CurrentLevelBars()
{
    return BarsForLevel(BASS_ChannelGetLevel(chan.load()));
}

} // namespace koriva::playback
