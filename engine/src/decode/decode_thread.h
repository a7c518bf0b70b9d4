// Thread "koriva-decode" (one per stream, started by the network thread once
// the format is known): reads the download buffer through FFmpeg, resamples
// to the device's 44100 Hz stereo float and keeps a short lead of decoded
// sound in the voice's ring, so that play is audible at once. When the
// server has closed and everything has been played, it tells the event
// thread that the stream has ended. It never runs user code.
#pragma once

#include <memory>

namespace koriva::audio {

class Stream;

bool start_decode_thread(std::shared_ptr<Stream> stream);

}  // namespace koriva::audio
