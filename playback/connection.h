// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the station's stream: the play and stop commands and the
// connection worker they start.
#pragma once

#include "koriva_audio.h"

#include <cstdint>

namespace koriva::playback {

// The play command for the play button with tag `slot`. Beeps when a worker
// already runs; with `directConnection` it only clears the engine's proxy;
// otherwise it starts a worker for the slot's station address, the
// listener's choice of quality from then on. UI thread.
void PlayCommand(int slot, bool directConnection);

// The stop command: stops the stream in `chan`, nothing else. UI thread.
void StopCommand();

// `stream` ran dry. The stream that plays on while its successor is opened
// and buffered has then nothing more to give, and connecting anew it would
// only take the line from its successor: it is stopped, and true returned.
// Any thread.
bool OutgoingRanDry(KorivaStream stream);

// Starts a connection worker for `url` and records it in `cthread`, as the
// play command does once it has chosen the address. `url` must stay valid
// for the life of the process. UI thread.
void StartConnectionWorker(const char* url);

}  // namespace koriva::playback

// The worker's body: opens `url`, pre-buffers, reads the headers and the
// first title, starts playback and clears `cthread`. Always returns 0.
std::int32_t OpenURL(const char* url);

// The engine's download callback: the server's status text (len 0) becomes
// a server-status notification, for the stream opened last only (`user` is
// its open's number); data blocks are ignored.
void StatusProc(const void* buffer, std::uint32_t len, void* user);
