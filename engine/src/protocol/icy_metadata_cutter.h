// SPDX-License-Identifier: GPL-3.0-or-later
// Cuts ICY metadata blocks out of a stream body.
//
// With "icy-metaint: N" the server sends N audio bytes, then one length byte
// L, then L * 16 bytes of metadata, then N audio bytes again, and so on. The
// pieces that reach us may split any of these anywhere. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace koriva::protocol {

class IcyMetadataCutter {
public:
    using AudioSink = std::function<void(const std::uint8_t* data, std::size_t size)>;
    // A non-empty block's text, up to its first NUL byte (padding removed).
    // Blocks of length 0 are not reported; nor are blocks whose text is empty.
    using MetaSink = std::function<void(std::string_view text)>;

    // metaint 0 means the stream carries no metadata: everything is audio.
    explicit IcyMetadataCutter(std::uint32_t metaint);

    // Splits the piece; audio bytes go to `audio` (in order, possibly in
    // several calls), complete metadata blocks to `meta`.
    void feed(const std::uint8_t* data, std::size_t size, const AudioSink& audio, const MetaSink& meta);

private:
    std::uint32_t metaint_;
    std::uint32_t audio_left_;
    std::size_t meta_left_ = 0;
    bool in_meta_ = false;
    bool want_length_ = false;
    std::string block_;
};

}  // namespace koriva::protocol
