// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/icy_metadata_cutter.h"

#include <algorithm>

namespace koriva::protocol {
namespace {
// One length byte counts 16-byte units: 255 * 16 is the most a block holds.
constexpr std::size_t kMaxBlock = 255 * 16;
}  // namespace

IcyMetadataCutter::IcyMetadataCutter(std::uint32_t metaint) : metaint_(metaint), audio_left_(metaint) {}

void IcyMetadataCutter::feed(const std::uint8_t* data, std::size_t size, const AudioSink& audio, const MetaSink& meta)
{
    // Returning here keeps the sinks from being called with an empty piece when metaint is 0.
    if (size == 0)
        return;
    if (metaint_ == 0) {
        audio(data, size);
        return;
    }

    // The position in the cycle lives in the members, so a piece may end inside audio, before a
    // length byte or inside a block, and the next call goes on from there.
    std::size_t pos = 0;
    while (pos < size) {
        if (want_length_) {
            // A length byte of 2 announces 32 bytes of text and padding; 0 means no block, so
            // audio restarts at once.
            meta_left_ = static_cast<std::size_t>(data[pos]) * 16;
            ++pos;
            want_length_ = false;
            if (meta_left_ == 0) {
                audio_left_ = metaint_;
            } else {
                in_meta_ = true;
                block_.clear();
                block_.reserve(kMaxBlock);
            }
            continue;
        }

        if (in_meta_) {
            const std::size_t take = std::min(meta_left_, size - pos);
            block_.append(reinterpret_cast<const char*>(data + pos), take);
            pos += take;
            meta_left_ -= take;
            if (meta_left_ == 0) {
                in_meta_ = false;
                audio_left_ = metaint_;
                // The text ends at its first NUL; what follows is padding.
                const std::size_t end = block_.find('\0');
                // The view points into block_, which the next non-empty block clears, so the sink
                // must copy what it wants to keep.
                const std::string_view text(block_.data(), end == std::string::npos ? block_.size() : end);
                if (!text.empty())
                    meta(text);
            }
            continue;
        }

        // The piece is cut at the end of the audio run. As take never exceeds audio_left_, the
        // narrowing cast below loses nothing.
        const std::size_t take = std::min<std::size_t>(audio_left_, size - pos);
        if (take > 0)
            audio(data + pos, take);
        pos += take;
        audio_left_ -= static_cast<std::uint32_t>(take);
        if (audio_left_ == 0)
            want_length_ = true;
    }
}

}  // namespace koriva::protocol
