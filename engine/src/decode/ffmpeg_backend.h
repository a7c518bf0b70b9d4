// SPDX-License-Identifier: GPL-3.0-or-later
// Ogg (Vorbis, Opus, FLAC) and native FLAC go through FFmpeg's demuxers and
// decoders. They live in a library of their own beside the engine, loaded
// the first time a stream needs them: the station's MP3 and AAC never pay
// for the hundred-odd libraries Debian's FFmpeg brings into a process.
#pragma once

#include "decode/backend.h"
#include "protocol/format_sniff.h"

#include <memory>

namespace koriva::audio {

inline constexpr const char* kFfmpegBackendLibrary = "libkoriva-audio-ffmpeg.so";
inline constexpr const char* kFfmpegBackendEntry = "koriva_audio_make_ffmpeg_backend";
// The library's one entry: a backend the caller owns, or null.
using MakeFfmpegBackend = DecoderBackend* (*)(protocol::Container container, Decoder::Reader reader, int out_rate);

// A backend from the library beside the engine; null when that library is
// missing or the container is none of its.
std::unique_ptr<DecoderBackend> make_ffmpeg_backend(protocol::Container container, Decoder::Reader reader,
                                                    int out_rate);

}  // namespace koriva::audio
