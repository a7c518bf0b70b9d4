// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/live_rejoin.h"

#include "stream/stream.h"

namespace koriva::audio {

bool join_fresh(Stream& stream)
{
    const std::uint32_t asked = stream.rejoin_asked.load();
    if (asked == stream.rejoin_done.load())
        return false;
    // The decode thread waits for the answer, so it reads nothing meanwhile
    // and its count of bytes moves on by exactly what is dropped.
    stream.dropped_bytes.store(stream.dropped_bytes.load() + stream.download.clear());
    stream.rejoin_done.store(asked);
    return true;
}

}  // namespace koriva::audio
