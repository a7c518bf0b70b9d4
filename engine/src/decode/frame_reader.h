// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the whole frames of a framed format (MPEG audio, ADTS) among the
// reader's bytes, skipping junk and ID3v2 tags between them. Out of step (at
// the start, after junk, or where the frames change their kind) a frame
// counts only when the next frames follow it as its header says: a sync word
// turns up every few kilobytes of noise or of another format, a chain of
// three consistent headers practically never does. In step, each frame right
// after the last counts on its own header.
#pragma once

#include "decode/decoder.h"
#include "protocol/format_sniff.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace koriva::audio {

class FrameReader {
public:
    using HeaderReader = std::optional<protocol::FrameHeader> (*)(const std::uint8_t*);

    struct Frame {
        const std::uint8_t* data;  // valid until the next call of next()
        std::size_t length;
        std::uint32_t kind;
        std::uint64_t position;  // of its first byte among the reader's bytes
        bool joins;              // the first after the start, junk, a tag or frames of another kind
    };

    FrameReader(Decoder::Reader reader, HeaderReader read_header, std::size_t header_size);

    // The next frame; nothing at the end of the data.
    std::optional<Frame> next();

private:
    static constexpr int kChainLength = 3;

    // Makes `count` bytes from the read position readable; false when the
    // data ends first.
    bool ensure(std::size_t count);
    void consume(std::size_t count);
    // Whether the frame `at` bytes from the read position, of `header`,
    // starts a chain.
    bool starts_chain(std::size_t at, const protocol::FrameHeader& header);
    // Whether the frame at the read position, of `header`, is whole. Where a
    // connection dropped, the first part of a frame may be followed by the
    // frames of a later point: handed to the codec, that mixture would
    // decode as a frame of silence.
    bool is_whole(const protocol::FrameHeader& header);

    Decoder::Reader reader_;
    HeaderReader read_header_;
    std::size_t header_size_;
    std::vector<std::uint8_t> buffer_;  // bytes read, the unread ones from read_position_ on
    std::size_t read_position_ = 0;
    std::uint64_t offset_ = 0;                   // of buffer_[read_position_] among the reader's bytes
    std::size_t last_length_ = 0;                // of the frame handed out last, consumed at the next call
    std::optional<std::uint32_t> in_step_kind_;  // of the last frame, while the next is expected right after it
    bool ended_ = false;
};

}  // namespace koriva::audio
