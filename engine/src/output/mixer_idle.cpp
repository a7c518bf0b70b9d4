// SPDX-License-Identifier: GPL-3.0-or-later
// No stream at the server while nothing plays (KORIVA_CONFIG_DEVICE_IDLE).
//
// A stream that plays silence keeps the sink running: it never suspends, the
// server wakes for it all the time, and a headset can't hand over to another
// device. So while no voice plays the mixer holds no playback stream (the
// context stays), and a play makes a new one. A new stream's first sound is
// at the head of its queue, however long the queue: the server mixes a new
// stream in at once, where a corked one that is started again waits behind
// what the sink has already mixed ahead (up to 150 ms measured on the null
// sink, against 5 ms for a new stream).
#include "output/mixer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace koriva::audio {

bool Mixer::any_voice_playing() const
{
    return std::any_of(voices_.begin(), voices_.end(),
                       [](const std::shared_ptr<Voice>& voice) { return voice->playing.load(); });
}

void Mixer::apply_idle_policy()
{
    if (!options_.idle || context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY)
        return;
    const bool wanted = any_voice_playing();
    if (wanted && stream_ == nullptr) {
        if (!connect_stream()) {
            drop_stream();
            if (options_.recover)
                server_lost();
        }
    } else if (!wanted && stream_ != nullptr) {
        drop_stream();
    }
}

}  // namespace koriva::audio
