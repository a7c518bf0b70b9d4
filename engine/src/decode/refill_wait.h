// SPDX-License-Identifier: GPL-3.0-or-later
// The decode thread's side of a pause for want of sound (output/voice_flow.h):
// while the voice has run dry or holds stale sound, the decoder reads
// nothing; it waits until the download buffer holds as much as a start does,
// reporting the fill, and then lets the voice play again. For a stream that
// keeps to the live edge, sound already behind the station is not waited
// for: the network thread drops it and joins the station anew first.
#pragma once

namespace koriva::audio {

class Stream;

// Decode thread, before it reads the download buffer. Returns at once while
// the voice plays; otherwise once it may play again, or the stream is aborted.
void wait_for_refill(Stream& stream);

// Decode thread: whether the frames still to be pushed are stale and go.
[[nodiscard]] bool pushing_stale(const Stream& stream);

}  // namespace koriva::audio
