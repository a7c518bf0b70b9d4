// SPDX-License-Identifier: GPL-3.0-or-later
// Joining the station anew, for a stream whose buffered sound has fallen
// behind the live edge (decode/refill_wait.h asks for it): the connection
// is dropped, and the next one starts the buffer afresh instead of
// continuing the old bytes.
#pragma once

namespace koriva::audio {

class Stream;

// Network thread, as a new connection is about to stream: when a rejoin is
// asked for, drops what the download buffer holds, answers the request and
// returns true (the new bytes then join at a frame boundary, not after a
// repeat of the old).
bool join_fresh(Stream& stream);

}  // namespace koriva::audio
