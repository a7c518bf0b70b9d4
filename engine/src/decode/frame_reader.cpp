// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/frame_reader.h"

#include <algorithm>

namespace koriva::audio {
namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

FrameReader::FrameReader(Decoder::Reader reader, HeaderReader read_header, std::size_t header_size)
    : reader_(std::move(reader)), read_header_(read_header), header_size_(header_size)
{
}

bool FrameReader::ensure(std::size_t count)
{
    while (buffer_.size() - read_position_ < count) {
        if (ended_)
            return false;
        // What is unread moves to the front before the buffer grows.
        if (read_position_ > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_position_));
            read_position_ = 0;
        }
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + kReadChunk);
        const int n = reader_(buffer_.data() + old_size, static_cast<int>(kReadChunk));
        buffer_.resize(old_size + static_cast<std::size_t>(std::max(n, 0)));
        ended_ = n <= 0;
    }
    return true;
}

void FrameReader::consume(std::size_t count)
{
    read_position_ += count;
    offset_ += count;
}

bool FrameReader::starts_chain(std::size_t at, const protocol::FrameHeader& header)
{
    at += header.length;
    for (int i = 1; i < kChainLength; ++i) {
        // The last frames of the data have no others after them.
        if (!ensure(at + header_size_))
            return true;
        const std::optional<protocol::FrameHeader> following = read_header_(buffer_.data() + read_position_ + at);
        if (!following || following->kind != header.kind)
            return false;
        at += following->length;
    }
    return true;
}

bool FrameReader::is_whole(const protocol::FrameHeader& header)
{
    // The last frame of the data has nothing after it.
    if (!ensure(header.length + std::max(header_size_, protocol::kId3HeaderSize)))
        return true;
    // The buffer may move as a chain is looked for, so nothing here holds a
    // pointer into it.
    const auto frame = [this](std::size_t at) { return buffer_.data() + read_position_ + at; };
    if (read_header_(frame(header.length)) || protocol::id3v2_tag_length(frame(header.length)) > 0)
        return true;
    // Junk after a whole frame, or a frame cut short: then the frames that
    // follow start within its length, even within its header.
    for (std::size_t at = 1; at < header.length; ++at) {
        if (const auto inner = read_header_(frame(at)); inner && starts_chain(at, *inner))
            return false;
    }
    return true;
}

std::optional<FrameReader::Frame> FrameReader::next()
{
    consume(last_length_);
    last_length_ = 0;
    for (;;) {
        if (!ensure(header_size_))
            return std::nullopt;
        if (ensure(protocol::kId3HeaderSize)) {
            if (std::size_t tag = protocol::id3v2_tag_length(buffer_.data() + read_position_); tag > 0) {
                // Skipped as it comes, without holding a large tag whole.
                while (tag > 0 && ensure(1)) {
                    const std::size_t n = std::min(tag, buffer_.size() - read_position_);
                    consume(n);
                    tag -= n;
                }
                in_step_kind_.reset();
                continue;
            }
        }
        const std::optional<protocol::FrameHeader> header = read_header_(buffer_.data() + read_position_);
        const bool joins = !header || header->kind != in_step_kind_;
        const bool counts = header && (joins ? starts_chain(0, *header) : is_whole(*header));
        if (!counts) {
            consume(1);
            in_step_kind_.reset();
            continue;
        }
        if (!ensure(header->length))
            return std::nullopt;
        in_step_kind_ = header->kind;
        last_length_ = header->length;
        return Frame{buffer_.data() + read_position_, header->length, header->kind, offset_, joins};
    }
}

}  // namespace koriva::audio
