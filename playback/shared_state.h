// SPDX-License-Identifier: GPL-3.0-or-later
// The words that the UI thread, the connection worker and the engine's
// callback threads share. Each is one lock-free atomic word; who writes it is
// said at its declaration, and nobody else does.
#pragma once

#include "koriva_audio.h"
#include "win_api.h"

#include <atomic>
#include <cstdint>

namespace koriva::playback {

// The current stream, 0 before the first connection and after a failed one.
// Written only by the connection worker, once per run; read by the stop,
// volume and level-meter handlers and by the title reader. Nothing resets it
// when the stream stops or ends: it then names a freed stream, and calls on
// it fail harmlessly.
extern std::atomic<KorivaStream> chan;

// The running connection worker, 0 when none runs. Set by the play command
// on the UI thread, cleared by the worker as its last act.
extern std::atomic<std::uint32_t> cthread;

// The main window, target of every player notification. Written once by
// StartEngine, on the UI thread before the engine is touched; read by
// everyone else.
extern std::atomic<koriva::winapi::HWND> win;

// The volume slider's value (0.0 to 1.0). Written by TrackBar1Change on the
// UI thread; read by the worker, which gives each new stream this volume
// right before playback starts.
extern std::atomic<float> volume;

}  // namespace koriva::playback

// The window's code, its tests and the worker's entry points use the words
// by these names, as given.
using koriva::playback::chan;
using koriva::playback::cthread;
using koriva::playback::volume;
using koriva::playback::win;

static_assert(std::atomic<KorivaStream>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<koriva::winapi::HWND>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);
