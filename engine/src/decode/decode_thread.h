// SPDX-License-Identifier: GPL-3.0-or-later
// The body of thread "koriva-decode" (one per stream, started once the
// format is known; lifecycle/stream_threads.h): reads the download buffer through FFmpeg, resamples
// to the device's 44100 Hz stereo float and keeps a short lead of decoded
// sound in the voice's ring, so that play is audible at once. When the
// server has closed and everything has been played, it tells the event
// thread that the stream has ended. It never runs user code.
#pragma once

namespace koriva::audio {

class Stream;

// Returns once the stream has ended or is aborted.
void run_decode(Stream& stream);

}  // namespace koriva::audio
