// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's global state: whether it is initialised, the output mixer,
// and the table of streams by handle (the handles of streams and syncs are
// issued here too). It knows a stream only from outside: it registers,
// finds and frees streams; a stream never calls back into it.
//
// Lock order: lifecycle (Init/Free only) -> registry -> the output mainloop's lock.
// No lock here is ever held while user code runs.
#pragma once

#include "koriva_audio.h"

#include <cstdint>
#include <memory>

namespace koriva::audio {

class Stream;

// BASS_Init / BASS_Free. Return the error code (KORIVA_OK on success).
std::int32_t engine_init(int rate);
std::int32_t engine_free();

// Opening streams: registered (and freeable) from the start of the open,
// visible to channel calls only once promoted.
KorivaStream next_stream_handle();
KorivaSync next_sync_handle();
std::int32_t register_opening(const std::shared_ptr<Stream>& stream);
// False when the stream was freed meanwhile (or the engine was freed).
bool promote_stream(const std::shared_ptr<Stream>& stream);

// A stream that has been promoted; null for 0, unknown, freed or opening.
std::shared_ptr<Stream> find_stream(KorivaStream handle);

// A playing crossfading stream other than `successor` that is neither
// handing over nor taking over; null when there is none.
std::shared_ptr<Stream> find_playing_predecessor(const Stream& successor);

// A stream started or stopped playing: the output may start or go idle.
void output_voices_changed();

// Removes the stream (opening or open), stops its sound and aborts its
// threads without waiting for them. False when there is no such stream.
bool free_stream(KorivaStream handle);

}  // namespace koriva::audio
