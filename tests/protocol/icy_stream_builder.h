// SPDX-License-Identifier: GPL-3.0-or-later
// Builds an ICY stream body byte by byte, as a server sends it: metaint
// audio bytes, one length byte, the metadata block, and again. The audio is
// a counting pattern, so a lost, doubled or leaked byte shows at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koriva::test {

class IcyStreamBuilder {
public:
    explicit IcyStreamBuilder(std::uint32_t metaint) : metaint_(metaint) {}

    // metaint audio bytes followed by a block holding `text`, NUL-padded to
    // a multiple of 16. An empty text sends the length byte 0.
    IcyStreamBuilder& interval(std::string_view text)
    {
        const std::size_t units = (text.size() + 15) / 16;
        std::string block(text);
        block.resize(units * 16, '\0');
        return interval_raw(block);
    }

    // metaint audio bytes followed by `block` exactly as given; its size
    // must be a multiple of 16 and at most 255 * 16.
    IcyStreamBuilder& interval_raw(std::string_view block)
    {
        add_audio(metaint_);
        wire_.push_back(static_cast<std::uint8_t>(block.size() / 16));
        wire_.insert(wire_.end(), block.begin(), block.end());
        return *this;
    }

    // Audio that ends the stream before the next block.
    IcyStreamBuilder& tail(std::size_t n)
    {
        add_audio(n);
        return *this;
    }

    [[nodiscard]] const std::vector<std::uint8_t>& wire() const { return wire_; }
    [[nodiscard]] const std::vector<std::uint8_t>& audio() const { return audio_; }

private:
    void add_audio(std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = audio_.size();
            // Not a multiple of 16 or of any metaint used, so no two
            // intervals carry the same bytes.
            const auto byte = static_cast<std::uint8_t>((k * 7 + k / 251) & 0xFF);
            audio_.push_back(byte);
            wire_.push_back(byte);
        }
    }

    std::uint32_t metaint_;
    std::vector<std::uint8_t> wire_;
    std::vector<std::uint8_t> audio_;
};

}  // namespace koriva::test
