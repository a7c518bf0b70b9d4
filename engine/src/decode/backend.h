// SPDX-License-Identifier: GPL-3.0-or-later
// One way of turning a container's bytes into sound: the decoder picks one
// by container and leaves the rest to it.
#pragma once

#include "decode/decoder.h"

#include <cstdint>

namespace koriva::audio {

// Frames or packets in a row that do not decode before a backend gives up:
// the stream has turned into something else, or into noise.
inline constexpr int kMaxBadFramesInARow = 200;

class DecoderBackend {
public:
    DecoderBackend() = default;
    virtual ~DecoderBackend() = default;
    DecoderBackend(const DecoderBackend&) = delete;
    DecoderBackend& operator=(const DecoderBackend&) = delete;

    // As Decoder's own.
    virtual bool open() = 0;
    virtual bool step(const Decoder::FrameSink& sink) = 0;
    virtual void flush(const Decoder::FrameSink& sink) = 0;
    [[nodiscard]] virtual std::int64_t packet_position() const = 0;
};

}  // namespace koriva::audio
