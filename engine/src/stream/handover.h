// SPDX-License-Identifier: GPL-3.0-or-later
// A stream played while another crossfading stream plays takes over from it
// where the two carry the same programme (the station's other quality): the
// successor is held silent, the thread "koriva-align" looks for its start in
// what the predecessor played (stream/programme_align.h), has the successor
// drop what comes before the frame that continues the predecessor's sound,
// and tells the audio callback at which of the predecessor's frames to
// crossfade. Where the successor starts later in the programme than the
// predecessor plays now, the predecessor plays on until it gets there.
// Where nothing lines up clearly within a few seconds, the crossfade comes
// at the successor's start, as a plain crossfade would.
//
// The predecessor's free waits until it has handed over (or its successor
// went), a bounded time, and never for a lock or a callback.
#pragma once

#include <memory>

namespace koriva::audio {

class Stream;

// From BASS_ChannelPlay of `successor` while `predecessor` plays: plays the
// successor held and starts the handover thread. False (nothing held) when the
// thread could not be started.
bool start_handover(const std::shared_ptr<Stream>& predecessor, const std::shared_ptr<Stream>& successor);

// From the predecessor's free: returns once it has handed over, its
// successor is gone, or the handover's time is up.
void wait_for_handover(const Stream& predecessor);

}  // namespace koriva::audio
